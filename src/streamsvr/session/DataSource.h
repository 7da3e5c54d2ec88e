// The sending side of a media session: a data source produces the frames the
// session sends on its tracks. Live sources are shared by every session that
// names the same source id; a recorded-media (VOD) source belongs to one.
#ifndef ORVANE_STREAMSVR_SESSION_DATASOURCE_H
#define ORVANE_STREAMSVR_SESSION_DATASOURCE_H

#include <cstdint>
#include <map>
#include <string>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "infra/RecursiveMutex.h"
#include "infra/Signal.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/format/MediaTrackInfo.h"
#include "streamsvr/format/Transformat.h"
#include "streamsvr/session/MediaParameter.h"

namespace Orvane {
namespace NetFramework {
class CMediaStreamSender;
}
namespace StreamSvr {

class ILiveStreamSource;
class IVodStream;

enum DataSourceType { dataSourceLive = 0, dataSourceVod = 1 };

// Events raised to the event procedures, with a media parameter.
typedef Infra::TFunction2<void, int, const MediaParameter&> DataSourceEventProc;
// Frames to a consumer: (media index, frame).
typedef Infra::TFunction2<void, int, CMediaFrame&> DataSourceDataProc;
// (source packet type, destination packet type) -> a transformat or null.
typedef Infra::TFunction2<ITransformat*, int, int> TransformatCreateProc;
typedef Infra::TFunction1<ILiveStreamSource*, const char*> LiveStreamCreateProc;
typedef Infra::TFunction1<IVodStream*, const char*> VodStreamCreateProc;

// Calendar time of the clock-time play requests; year 0 leaves that end open.
struct DataSourceTime
{
    std::int32_t year, month, day, hour, minute, second;
};

class CDataSource
{
public:
    enum { eventSlots = 256 };

    // Type 0 a live source, 1 a VOD source; null for any other type.
    static CDataSource* create(int type, const char* sourceId);

    virtual ~CDataSource();

    virtual int registerEventProc(const DataSourceEventProc& proc);
    virtual int unRegisterEventProc(const DataSourceEventProc& proc);
    virtual int init(const LiveStreamCreateProc& proc);
    virtual int init(const VodStreamCreateProc& proc);
    virtual int start(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender) = 0;
    virtual int stop(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender) = 0;
    virtual int getTrackInfo(MediaTrackInfo* info, int mediaIndex, int packetType) = 0;
    virtual int refreshTrackInfo(int mediaIndex);
    virtual int setPacketAttr(int dstPacketType, int mediaIndex, std::uint8_t interleavedChannel,
                              const TransformatCreateProc& proc, int packetSize);
    virtual int enableMedia(int mediaIndex) = 0;
    virtual int disableMedia(int mediaIndex) = 0;
    // The VOD operations; -1 here.
    virtual int playByRange(std::int32_t index, std::int32_t unused, float speed);
    virtual int playByByte(const std::int64_t* begin, const std::int64_t* end, float speed, std::uint8_t iFrameOnly);
    virtual int playByClock(const DataSourceTime* begin, const DataSourceTime* end, float speed,
                            std::uint8_t iFrameOnly);
    // Microseconds from the start of the recording, -1 open.
    virtual int playByNpt(std::int64_t beginUs, std::int64_t endUs, float speed, std::uint8_t iFrameOnly);
    virtual int getByteRange(std::int64_t* begin, std::int64_t* end);
    // Seven words each: year, month, day, hour, minute, second, 0.
    virtual int getClockRange(std::uint32_t* begin, std::uint32_t* end);
    virtual int getCurTime(std::int64_t* current, std::int64_t* end, int flag);
    virtual int pause();
    virtual int setMediaAdapter(MediaAdapterPtr adapter);
    // The channel's frame-sent notice; nothing here.
    virtual void onFrameSent(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    virtual int getTransformatChannel(int dstPacketType, std::int64_t* out);
    virtual int updateMedia(const MediaParameter& parameter);
    virtual int destroy() = 0;
    // The frame's send level from its header record.
    virtual int setFrameLevel(CMediaFrame& frame);
    virtual long addRef();
    virtual long release();
    virtual long getRefCount();

    const char* getSourceId() const { return m_sourceId.c_str(); }

protected:
    explicit CDataSource(const char* sourceId);

    void notifyEvent(int event, const MediaParameter& parameter);
    ITransformat* createTransformat(int srcPacketType, int dstPacketType);

    std::string m_sourceId;
    Infra::TSignal2<int, const MediaParameter&> m_eventSignal;
    TransformatCreateProc m_userCreateProc;
    MediaParameter m_parameter;

private:
    CDataSource(const CDataSource&) = delete;
    CDataSource& operator=(const CDataSource&) = delete;
};

// The process-wide table of data sources in use.
class CDataSourceManager
{
public:
    // Test seam: when set, called in place of CDataSource::create for every
    // new source (a fake data source may be returned); an empty proc restores it.
    typedef Infra::TFunction2<CDataSource*, int, const char*> CreateProc;

    static CDataSourceManager* instance();

    CDataSource* createDataSource(int type, const char* sourceId);
    // userId is the releasing session's identity (pointer-sized).
    int releaseDataSource(int type, CDataSource* source, std::uintptr_t userId);
    int destroyDataSource(int type, CDataSource* source, std::uintptr_t userId);

    void setCreateProc(const CreateProc& proc);
    // Read-outs.
    std::size_t liveCount();
    std::size_t parkedCount();

private:
    CDataSourceManager();
    ~CDataSourceManager();
    CDataSource* make(int type, const char* sourceId);

    Infra::CMutex m_liveMutex;
    Infra::CRecursiveMutex m_parkedMutex;
    std::map<std::string, CDataSource*> m_live;
    std::multimap<std::uintptr_t, CDataSource*> m_parked;
    CreateProc m_createProc;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
