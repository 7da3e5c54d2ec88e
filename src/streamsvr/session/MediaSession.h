// The media half of one RTSP session: binds the session's transport channel,
// a data source (frames to send), a data sink (received packets into frames),
// one RTCP parser per media with a 5-second report timer, optional SRTP
// components and the observer that hears about events. It has no thread of
// its own: control calls come from the RTSP session, received packets from
// the channel's network thread, frames from the data source's thread and
// reports from the session timer.
#ifndef ORVANE_STREAMSVR_SESSION_MEDIASESSION_H
#define ORVANE_STREAMSVR_SESSION_MEDIASESSION_H

#include <cstdint>

#include "component/Unknown.h"
#include "infra/Function.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/format/MediaTrackInfo.h"
#include "streamsvr/format/Transformat.h"
#include "streamsvr/session/DataSource.h"
#include "streamsvr/session/MediaEventObserver.h"
#include "streamsvr/session/MediaParameter.h"

namespace Orvane {
namespace NetFramework {
class CMediaStreamSender;
}
namespace StreamSvr {

class CTransportChannel;
class CMediaSessionImpl;

// Keys of CMediaSession::setOption.
enum MediaSessionOption
{
    MEDIA_SESSION_SINK_OPTION = 0,     // u32, the data sink's option 0
    MEDIA_SESSION_SEND_STATISTICS = 1, // u8, count the bytes sent
    MEDIA_SESSION_FRAME_STATE = 2,     // u32, the frame state's flags
    MEDIA_SESSION_TIME_ZONE = 3,       // i32 0..32, the RTCP parsers' zone
    MEDIA_SESSION_RTP_NONSTANDARD = 4  // u8, length exactly 1
};

// Data attribute bits.
enum { mediaDataIn = 1, mediaDataOut = 2 };
// Source types; 2 is a session without a data source.
enum { mediaSourceLive = 0, mediaSourceVod = 1, mediaSourceNone = 2 };
// Direction bits of a media.
enum { mediaDirectionReceive = 1, mediaDirectionSend = 2 };
// Range types of a play request.
enum { mediaRangeNpt = 0, mediaRangeClock = 1, mediaRangeByte = 2, mediaRangeIndex = 4 };

// Events raised to IMediaEventObserver::onSessionEvent.
enum MediaSessionEvent
{
    mediaEventConnectReset = 4,  // the data source lost its stream
    mediaEventRtcpBye = 5,
    mediaEventRtcpSent = 6,      // RTCP on a media that is not received
    mediaEventRtcpReceived = 7,  // RTCP on a received media
    mediaEventPacket = 10,       // any packet from the channel
    mediaEventSource = 16        // the data source's event 16
};

struct MediaDataAttr
{
    std::uint32_t attr = 0;                 // mediaDataIn, mediaDataOut
    std::int32_t src_type = mediaSourceNone;
    const char* sourceId = nullptr;         // live sources of one id are shared
    LiveStreamCreateProc liveCreateProc;
    VodStreamCreateProc vodCreateProc;
};

// One media, configured after its SETUP answer.
struct MediaConfigInfo
{
    std::int32_t mediaIndex = -1;          // 0..7
    std::uint32_t dataDirection = 0;       // mediaDirectionReceive, mediaDirectionSend
    std::int32_t rtp_channel = -1;
    std::int32_t rtcp_channel = -1;        // -1: the media has no RTCP channel
    std::int32_t pkttype = -1;             // one for the whole session
    std::uint32_t maxPacketSize = 1460;    // for the data source
    TransformatCreateProc sendTransformatProc;
    TransformatCreateProc dataSinkTransformatProc;
    MediaParameter trackDesc;              // for the data sink, unchanged
    std::uint8_t need_rtcp = 1;
};

struct MediaConfigResult
{
    std::int32_t mediaIndex = -1;
    std::uint32_t ssrc = 0;  // 0 when the media is not sent
};

// Calendar time of a clock range; year 0 means no time.
struct MediaClockTime
{
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int32_t reserved = 0;  // 0 in answers
};

// The range of a play request or answer; the members of the range type count.
struct MediaPlayRange
{
    double nptStart = 0.0;  // seconds
    double nptEnd = 0.0;    // 0.0 in a request: open
    MediaClockTime clockStart, clockEnd;
    std::uint64_t byteStart = 0, byteEnd = 0;
    std::uint32_t first = 0, second = 0;  // range type 4, handed on unchanged
};

struct MediaPlayInfo
{
    std::int32_t mediaIndex = -1;  // -1 every media
    double speed = 1.0;
    std::int32_t rangeType = -1;   // mediaRange*; another value: no range
    MediaPlayRange range;
    std::uint8_t IFrameOnly = 0;
};

struct MediaPlayResponseInfo
{
    enum { maxTracks = 8 };
    std::int32_t mediaIndex = -1;
    std::int32_t rangeType = -1;
    MediaPlayRange range;
    MediaTrackInfo tracks[maxTracks] = {};
};

struct MediaStopInfo
{
    std::int32_t mediaIndex = -1;  // -1 every media
};

// Parameter of an SRTP component; its meaning is the component's. The key
// material is the caller's and is never logged.
struct SrtpParameter
{
    const char* cryptoSuite = nullptr;
    const std::uint8_t* masterKey = nullptr;
    std::uint32_t masterKeyLength = 0;
    std::uint32_t ssrc = 0;
};

// SRTP protection of one media ("ISrtpStream", class "Local"). The library
// ships none: without one a media stays unprotected.
class ISrtpStream : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual ISrtpStream* create() = 0;
    };

    // Negative on failure.
    virtual int init(const SrtpParameter& parameter) = 0;
    // Protects one RTP or RTCP packet into out; *outLength is the room on
    // entry and the protected length on return. Negative on failure.
    virtual int protect(const std::uint8_t* in, std::uint32_t inLength, std::uint8_t* out,
                        std::uint32_t* outLength) = 0;
};

class CMediaSession
{
public:
    enum { maxMedia = 8 };
    typedef Infra::TFunction2<void, int, CMediaFrame&> DataProc;
    typedef Infra::TFunction2<void, int, CMediaFrame&> StreamProc;

    // The observer is not owned; its address is the user id under which the
    // data-source manager parks the session's released live source.
    static CMediaSession* create(IMediaEventObserver* observer);
    // Destroys the data sink, then the session. Stop the media and the
    // transport channel first: no data path may run any more.
    void destroy();

    // Binds the transport channel (once); the media send buffer may be null.
    virtual int init(CTransportChannel* channel, NetFramework::CMediaStreamSender* sender);
    // Creates the data source (dataOut) and the data sink (dataIn).
    virtual int initData(const MediaDataAttr& attr);
    virtual int configMedia(const MediaConfigInfo& info, MediaConfigResult& result);
    virtual int playMedia(const MediaPlayInfo& info, MediaPlayResponseInfo& response);
    virtual int pauseMedia();
    // Safe against the data paths on other threads: once it returns, no
    // path sends on the forgotten channel.
    virtual int stopMedia(const MediaStopInfo& info);
    // Received packets converted to the packet type go to proc (media index, frame).
    virtual int attachDataProc(int packetType, const DataProc& proc);
    virtual int detachDataProc(int packetType);
    // proc hears every frame sent; the data source's start answer.
    virtual int startStreaming(const StreamProc& proc);
    virtual int getPlayResponseInfo(const MediaPlayInfo& info, MediaPlayResponseInfo& response);
    virtual int setOption(int key, const void* value, int length);
    // The source type, and the bytes sent since the last call (then zeroed).
    virtual void getSendStatistics(std::uint32_t* type, std::uint64_t* bytes, std::uint32_t unused);
    virtual int setMediaAdapter(MediaAdapterPtr adapter);
    // The data source's transformat channel for the session's packet type.
    virtual int getInfo(std::int64_t* value);
    virtual int updateMedia(const MediaParameter& parameter);
    virtual int createSrtpEncrypt(const SrtpParameter& parameter, int mediaIndex);

protected:
    explicit CMediaSession(IMediaEventObserver* observer);
    virtual ~CMediaSession();

private:
    CMediaSession(const CMediaSession&) = delete;
    CMediaSession& operator=(const CMediaSession&) = delete;

    CMediaSessionImpl* m_impl;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
