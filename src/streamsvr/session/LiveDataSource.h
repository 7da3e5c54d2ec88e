// The data source of live media: asks a stream-create procedure for a live
// stream, converts every frame of it once per destination packet type and
// hands the result to the consumers of that type. Shared by every media
// session naming the same source id.
#ifndef ORVANE_STREAMSVR_SESSION_LIVEDATASOURCE_H
#define ORVANE_STREAMSVR_SESSION_LIVEDATASOURCE_H

#include <atomic>
#include <cstdint>
#include <list>
#include <map>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "infra/RecursiveMutex.h"
#include "streamsvr/session/DataSource.h"

namespace Orvane {
namespace StreamSvr {

class CTransformatChannel;

// What a live stream passes with its events.
struct LiveStreamInfo
{
    enum { textSize = 5120 };

    std::uint32_t type;
    char text[textSize];  // the stream's SDP, NUL-terminated
    std::uint32_t words[3];
    std::int64_t value;

    // The empty record: type 0, no text, words 0, value -1.
    void clear();
    MediaParameter toMediaParameter() const;
};

// What every live stream implements.
class ILiveStreamSource
{
public:
    typedef Infra::TFunction2<void, int, const LiveStreamInfo&> EventProc;
    typedef Infra::TFunction2<void, int, CMediaFrame&> DataProc;

    // Must raise event 0 with its record before the source's start can
    // succeed (may do so inside this call).
    virtual int init(EventProc proc) = 0;
    virtual int start(DataProc proc) = 0;
    virtual int stop() = 0;
    virtual int setIFrame() { return -1; }
    virtual int getPacketType() = 0;
    // Fills up to *count (8) per-track values and sets *count to how many.
    virtual int getTrackValues(std::uint32_t* values, std::uint32_t* count)
    {
        (void)values;
        if (count)
            *count = 0;
        return 0;
    }
    virtual int enableMedia(int mediaIndex) = 0;
    virtual int disableMedia(int mediaIndex) = 0;
    // Deletes the stream.
    virtual void destroy() = 0;

    // Reserved: last error 0x10030010 and false.
    virtual bool reserved1();
    virtual bool reserved2();
    virtual bool reserved3();
    virtual bool reserved4();
    virtual bool reserved5();
    virtual bool reserved6();
    virtual bool reserved7();
    virtual bool reserved8();
    virtual bool reserved9();
    virtual bool reserved10();
    virtual bool reserved11();
    virtual bool reserved12();

protected:
    virtual ~ILiveStreamSource() {}
};

class CLiveDataSource : public CDataSource
{
public:
    explicit CLiveDataSource(const char* sourceId);
    ~CLiveDataSource() override;

    int registerEventProc(const DataSourceEventProc& proc) override;
    int unRegisterEventProc(const DataSourceEventProc& proc) override;
    using CDataSource::init;
    int init(const LiveStreamCreateProc& proc) override;
    int start(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender) override;
    int stop(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender) override;
    int getTrackInfo(MediaTrackInfo* info, int mediaIndex, int packetType) override;
    int setPacketAttr(int dstPacketType, int mediaIndex, std::uint8_t interleavedChannel,
                      const TransformatCreateProc& proc, int packetSize) override;
    int enableMedia(int mediaIndex) override;
    int disableMedia(int mediaIndex) override;
    int setMediaAdapter(MediaAdapterPtr adapter) override;
    int getTransformatChannel(int dstPacketType, std::int64_t* out) override;
    int destroy() override;
    long addRef() override;
    long release() override;
    long getRefCount() override;

    // Read-outs.
    int status();
    bool streamStarted();
    long stopRefCount() const { return m_stopref.load(); }
    std::size_t channelCount();

private:
    void onStreamEvent(int event, const LiveStreamInfo& info);
    void onStreamData(int mediaIndex, CMediaFrame& frame);

    std::atomic<bool> m_start_flag;
    std::atomic<ILiveStreamSource*> m_live_stream;
    std::map<int, CTransformatChannel*> m_channel_map;
    Infra::CMutex m_mapMutex;
    Infra::CMutex m_runMutex;  // the stream's start and stop
    int m_status;
    std::list<DataSourceEventProc> m_late;
    int m_lastEvent;
    Infra::CRecursiveMutex m_stateMutex;
    std::atomic<std::int32_t> m_ref;
    std::atomic<std::int32_t> m_stopref;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
