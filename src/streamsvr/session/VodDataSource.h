// The data source of a recorded stream (video on demand): opens the recording
// through a stream object that a create procedure supplies, plays a byte,
// time or index range at a speed, and converts the frames for the session.
#ifndef ORVANE_STREAMSVR_SESSION_VODDATASOURCE_H
#define ORVANE_STREAMSVR_SESSION_VODDATASOURCE_H

#include <cstdint>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "infra/Time.h"
#include "streamsvr/session/DataSource.h"

namespace Orvane {
namespace StreamSvr {

// Only pointers to it are used here, so a forward declaration is enough.
class CTransformatChannel;

// What a recorded stream implements. Results: 0 (or a documented value) for
// success, negative for failure.
class IVodStream
{
public:
    // CVodDataSource hands these numbers on unchanged through notifyEvent(), so its listeners
    // depend on the values too.
    enum { eventReady = 0, eventSdpChange = 2, eventPlayComplete = 3 };

    typedef Infra::TFunction2<void, int, const MediaParameter&> EventProc;
    // The frame is passed by non-const reference because the receiver sets its level before
    // conversion.
    typedef Infra::TFunction2<void, int, CMediaFrame&> DataProc;

    virtual int init(const EventProc& proc) = 0;
    virtual int start(const DataProc& proc) = 0;
    virtual int stop() = 0;
    virtual int enableMedia(int mediaIndex) = 0;
    virtual int disableMedia(int mediaIndex) = 0;
    // Deletes the stream.
    virtual void destroy() = 0;
    virtual int getTrackInfo(int mediaIndex, MediaTrackInfo& out) = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    // A negative speed means backward play; playByByte() and playTime() then seek to the end of
    // their window.
    virtual int setSpeed(float speed) = 0;
    virtual int getCurTime(Infra::CTime& out) = 0;
    virtual int getCurPos(std::int64_t& out) = 0;
    virtual int getFileByteRange(std::int64_t& begin, std::int64_t& end) = 0;
    virtual int getFileTimeRange(Infra::CTime& begin, Infra::CTime& end) = 0;
    // 1 when playing again from the start.
    virtual int playRepeat() = 0;
    virtual int seekByByte(std::int64_t position) = 0;
    virtual int seekByTime(const Infra::CTime& time) = 0;
    virtual int seekByIndex(int index) = 0;
    // The end of play.
    virtual int limitByByte(std::int64_t end) = 0;
    virtual int limitByTime(const Infra::CTime& end) = 0;
    // The form in which frames are delivered; setPacketAttr() compares it with the wanted form to
    // decide on a conversion.
    virtual int getPacketType() = 0;
    virtual void transportNotice(std::uint32_t a, std::uint32_t b, std::uint32_t c) = 0;

protected:
    // Protected, so that users cannot delete a stream through this interface and have to call
    // destroy().
    virtual ~IVodStream() {}
};

// Ties one recorded stream to one conversion channel and owns both until destroy(). Play calls may
// come before or after start(): the state tells them whether a missing side of the window means
// the current place or the file's edge.
class CVodDataSource : public CDataSource
{
public:
    // A first start() leads from created to started. From there pause() leads to paused and the
    // stream's completion event to play complete, and start() leads back from both. A stopped
    // source can no longer be started.
    enum { stateCreated = 0, stateStarted = 1, statePaused = 2, stateStopped = 3, statePlayComplete = 4 };
    // The time calls, playByClock() and playByNpt(), leave the mode as it is. Only the byte mode
    // changes which file range a ready event fetches.
    enum { playModeNone = 0, playModeByte = 2, playModeIndex = 4 };

    explicit CVodDataSource(const char* sourceId);
    ~CVodDataSource() override;

    using CDataSource::init;
    int init(const VodStreamCreateProc& proc) override;
    int start(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender) override;
    int stop(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender) override;
    int getTrackInfo(MediaTrackInfo* info, int mediaIndex, int packetType) override;
    int refreshTrackInfo(int mediaIndex) override;
    int setPacketAttr(int dstPacketType, int mediaIndex, std::uint8_t interleavedChannel,
                      const TransformatCreateProc& proc, int packetSize) override;
    int enableMedia(int mediaIndex) override;
    int disableMedia(int mediaIndex) override;
    int playByRange(std::int32_t index, std::int32_t unused, float speed) override;
    int playByByte(const std::int64_t* begin, const std::int64_t* end, float speed, std::uint8_t iFrameOnly) override;
    int playByClock(const DataSourceTime* begin, const DataSourceTime* end, float speed,
                    std::uint8_t iFrameOnly) override;
    int playByNpt(std::int64_t beginUs, std::int64_t endUs, float speed, std::uint8_t iFrameOnly) override;
    int getByteRange(std::int64_t* begin, std::int64_t* end) override;
    int getClockRange(std::uint32_t* begin, std::uint32_t* end) override;
    int getCurTime(std::int64_t* current, std::int64_t* end, int flag) override;
    int pause() override;
    void onFrameSent(std::uint32_t a, std::uint32_t b, std::uint32_t c) override;
    int updateMedia(const MediaParameter& parameter) override;
    int destroy() override;

    // Read-outs.
    int state();
    // Read without the mutex, unlike state().
    int playMode() const { return m_playMode; }
    // Stays owned by this object: null until setPacketAttr() succeeds and no longer valid after
    // destroy().
    CTransformatChannel* transformatChannel() const { return m_transformat_channel; }

private:
    // The limits of the recording, refreshed by ready events. Such an event fills either the times
    // or the positions, and the other pair keeps its values.
    struct FileInfo
    {
        Infra::CTime fileBeginTime;
        Infra::CTime fileEndTime;
        std::int64_t fileBeginPos;
        std::int64_t fileEndPos;
    };
    // The window being played, its state and the lock. playByByte() writes the positions and
    // playTime() the times, so the two pairs do not follow each other.
    struct PlayInfo
    {
        Infra::CTime playBeginTime;
        Infra::CTime playEndTime;
        std::int64_t beginPos;
        std::int64_t endPos;
        std::uint32_t state;
        // Guards the file limits and m_parameter as well as the fields above.
        Infra::CMutex mutex;
    };

    void onData(int mediaIndex, CMediaFrame& frame);
    void onEvent(int event, const MediaParameter& parameter);
    // A null begin or end means not given. Takes the mutex itself, so a caller must not hold it.
    int playTime(const Infra::CTime* begin, const Infra::CTime* end, float speed, std::uint8_t iFrameOnly);

    // Owned and released through its destroy(). Null before init(), which is why the methods using
    // it test it first.
    IVodStream* m_vod_stream;
    CTransformatChannel* m_transformat_channel;
    FileInfo m_file_info;
    PlayInfo m_play_info;
    int m_playMode;
    // Written by the byte and time play calls and read by onData(); playByRange() leaves it
    // unchanged.
    bool m_iFrameOnly;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
