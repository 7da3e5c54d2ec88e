/*
 * Runs one client's media session: source frames go out through a transport channel, incoming
 * packets go to a data sink or an RTCP parser, and an observer hears of events. CMediaSession is a
 * thin shell over CMediaSessionImpl, which holds the state. initData creates the source or sink,
 * configMedia ties a media index to its channels, playMedia makes the RTCP parsers and positions a
 * VOD source, startStreaming lets frames flow, and stopMedia takes it all down. Callbacks arrive
 * on several threads, so per-media fields are atomic, m_send_mutex covers sending and SRTP, and
 * m_rtcp_mutex covers the parsers; the two are not held together.
 */
#include "streamsvr/session/MediaSession.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "component/ComPtr.h"
#include "component/ComponentHelper.h"
#include "infra/Mutex.h"
#include "netframework/MediaStreamSender.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamRandom.h"
#include "streamsvr/session/DataSink.h"
#include "streamsvr/session/FrameState.h"
#include "streamsvr/session/RtcpParser.h"
#include "streamsvr/session/SessionTimer.h"
#include "streamsvr/session/TransportChannel.h"

namespace Orvane {
namespace StreamSvr {

// Pastes the bare level name onto CStreamLog, so call sites write levelInfo rather than the
// qualified name.
#define MS_LOG(level, ...) STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::level, __VA_ARGS__)

namespace {

const int kMaxMedia = CMediaSession::maxMedia;
// Includes the interleave header, which leaves 1496 bytes for the RTCP packet itself.
const std::uint32_t kReportFrameSize = 1500;
// The header is '$', one channel byte and a big-endian 16-bit length that does not count the
// header.
const std::uint32_t kInterleaveHeader = 4;
// Spare room shared by all packets of one frame for the bytes that protection adds. With a 10-byte
// authentication tag per packet it would cover 409 packets.
const std::uint32_t kSrtpSlack = 4096;
// Longer RTCP packets are still parsed, but not handed to the observer.
const std::uint32_t kMaxRtcpToObserver = 1024;
const char kEndOfStream[] = "End of Stream";

bool validIndex(int i) { return i >= 0 && i < kMaxMedia; }

// Reads a big-endian length: the bytes 0x01 0x2C give 300.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Seconds of normal play time in microseconds; values outside the 64-bit
// range are clamped (NaN is the start).
std::int64_t nptMicros(double seconds)
{
    // NaN is tested first because it fails the range comparisons below, and converting it to an
    // integer is undefined.
    if (std::isnan(seconds))
        return 0;
    const double us = seconds * 1000000.0;
    // As a double this constant rounds up to 2^63, one more than the largest 64-bit value, so >=
    // is needed to keep 2^63 itself away from the cast. In range, 1.5 seconds gives 1500000.
    if (us >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (us <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(us);
}

// Clamps instead of casting, so an offset above the signed range becomes the largest position and
// not a negative one.
std::int64_t signedOffset(std::uint64_t v)
{
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
}

DataSourceTime sourceTime(const MediaClockTime& t)
{
    // The initialiser is positional, so its order must follow the field order of DataSourceTime.
    DataSourceTime s = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    return s;
}

// w must hold at least six words, in the order year, month, day, hour, minute, second.
void readClock(const std::uint32_t* w, MediaClockTime& t)
{
    t.year = static_cast<std::int32_t>(w[0]);
    t.month = static_cast<std::int32_t>(w[1]);
    t.day = static_cast<std::int32_t>(w[2]);
    t.hour = static_cast<std::int32_t>(w[3]);
    t.minute = static_cast<std::int32_t>(w[4]);
    t.second = static_cast<std::int32_t>(w[5]);
    t.reserved = 0;
}

// The frame's description carried over to its protected copy. A report
// frame has no media header to read a type from (reading one logs).
void copyFrameAttributes(const CMediaFrame& from, CMediaFrame& to, bool typed = true)
{
    if (typed)
        to.setType(from.getType());
    to.setLevel(from.getLevel());
    to.setSequence(from.getSequence());
    to.setAuxWord(from.getAuxWord(0), 0);
    // The setter takes each 64-bit stamp as two halves, low word first: 0x100000002 is passed as 2
    // and 1.
    for (int i = 0; i < 6; ++i) {
        std::uint64_t t = from.getTimeStamp(i);
        to.setTimeStamp(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32), i);
    }
}

}  // namespace

// The working half of a session. CMediaSession reads and writes its members directly in init,
// initData and setOption, while the source, the transport and the RTCP timer enter through the
// callbacks below.
class CMediaSessionImpl
{
public:
    explicit CMediaSessionImpl(IMediaEventObserver* observer);
    ~CMediaSessionImpl();

    struct MediaInfo
    {
        // The gate for all data paths. configMedia stores it last with release order, so a thread
        // that reads it as set with acquire order also sees the channels and direction written
        // before it.
        std::atomic<std::uint8_t> configured{0};
        // Holds all ones until configMedia stores the direction bits.
        std::atomic<std::uint32_t> data_direction{0xFFFFFFFFu};
        std::atomic<std::int32_t> rtp_channel{-1};
        // A negative value means that no report is sent for this media.
        std::atomic<std::int32_t> rtcp_channel{-1};
        // Set by enableLoop and read by stopMedia, which disables at the source only media marked
        // here.
        std::atomic<std::uint8_t> enabled{0};
    };

    struct DataInfo
    {
        // Obtained from CDataSourceManager and handed back to it; the session does not delete it.
        CDataSource* data_src = nullptr;
        // Belongs to the session; CMediaSession::destroy destroys it.
        CDataSink* data_sink = nullptr;
        std::atomic<std::int32_t> src_type{mediaSourceNone};
        std::atomic<std::uint8_t> need_rtcp{1};
        // One packet type serves the whole session; -1 until the first configMedia chooses it.
        std::atomic<std::int32_t> pkt_type{-1};
        std::uint32_t attr = 0;
        CMediaSession::StreamProc stream_proc;  // under m_send_mutex
        MediaInfo media_info[kMaxMedia];
    };

    // Data paths.
    void onSourceFrame(int index, CMediaFrame& frame);
    void onTransportData(int channel, CMediaFrame& packet);
    void onFrameSent(int queued, CMediaFrame& frame, int value);
    void onDataSourceEvent(int event, const MediaParameter& parameter);
    void onRtcpTimer();
    // A timed report never waits for this session's sends or socket: the
    // timer thread is shared by every session.
    void sendRtcpReport(int index, bool bye, bool timed = false);
    int srtpEncrypt(int index, const CMediaFrame& in, CMediaFrame& out);
    int createSrtpEncrypt(const SrtpParameter& parameter, int index);

    // Control.
    int configMedia(const MediaConfigInfo& info, MediaConfigResult& result);
    int playMedia(const MediaPlayInfo& info, MediaPlayResponseInfo& response);
    int getPlayResponseInfo(const MediaPlayInfo& info, MediaPlayResponseInfo& response);
    int pauseMedia();
    int stopMedia(const MediaStopInfo& info);
    int startStreaming(const CMediaSession::StreamProc& proc);
    void fillPlayRange(const MediaPlayInfo& info, MediaPlayResponseInfo& response);
    int enableLoop(const MediaPlayInfo& info, MediaPlayResponseInfo& response, bool enable, bool trackRecords);
    void forgetTransport();
    void stopTimer();
    void cleanup();
    bool anyConfigured() const;

    // Built anew at each use. The procedure given to the source's stop must compare equal to the
    // one given to start, so both calls take it from here.
    DataSourceDataProc sendProc() { return DataSourceDataProc(&CMediaSessionImpl::onSourceFrame, this); }
    DataSourceEventProc eventProc() { return DataSourceEventProc(&CMediaSessionImpl::onDataSourceEvent, this); }
    // Identifies this session to the data source manager by its observer's address.
    std::uintptr_t userId() const { return reinterpret_cast<std::uintptr_t>(m_observer); }
    // Not null as soon as createSrtpEncrypt has made the component, even if its init failed, so a
    // non-null result means the media must be protected, not that it can be.
    ISrtpStream* srtp(int index) const { return m_srtp_ptr[index].load(std::memory_order_acquire); }

    IMediaEventObserver* m_observer;
    // Written under m_send_mutex; the senders read it under the same lock,
    // so once stopMedia has forgotten it no path still sends on it.
    std::atomic<CTransportChannel*> m_transport;
    DataInfo m_data_info;
    CSessionTimer* m_rtcp_timer;
    bool m_timer_running;
    std::atomic<CRtcpParser*> m_rtcp_parser[kMaxMedia];
    // One flag for the whole session: a key frame of any configured media opens the gate in
    // onSourceFrame for all of them.
    std::atomic<std::uint8_t> m_key_frame_seen;
    // Set by pauseMedia and cleared by playMedia, which uses it to tell a resume from a first
    // play.
    std::uint8_t m_paused;
    // Owned here and lent to the transport channel and, in startStreaming, to the media buffer.
    CFrameState* m_frame_state;
    // Read by initData when it creates the sink; a value set after that does not reach the
    // existing sink.
    std::uint32_t m_sink_option;
    // Not owned. When present, RTCP reports are appended to it instead of going to the transport
    // channel.
    NetFramework::CMediaStreamSender* m_media_buffer;
    struct
    {
        std::atomic<bool> on{false};
        std::atomic<std::uint64_t> bytes{0};
    } m_send_stat;
    std::int32_t m_time_zone;
    std::uint8_t m_rtp_nonstandard;
    // These hold the references that keep the components alive; m_srtp_ptr mirrors them as plain
    // pointers that can be read atomically.
    Component::TComPtr<ISrtpStream> m_srtp[kMaxMedia];
    std::atomic<ISrtpStream*> m_srtp_ptr[kMaxMedia];
    std::atomic<std::uint32_t> m_unmatched_count;
    // The data source was handed back by clean-up (once); our event
    // procedure is registered with it.
    bool m_source_released;
    bool m_event_registered;

    // Sends (media and reports), the SRTP components and the stream
    // procedure; never held while a callback of the owner runs.
    Infra::CMutex m_send_mutex;
    // The RTCP parsers: reports on the timer thread, parsing on the
    // receive thread.
    Infra::CMutex m_rtcp_mutex;
};

CMediaSessionImpl::CMediaSessionImpl(IMediaEventObserver* observer)
    : m_observer(observer),
      m_transport(nullptr),
      m_rtcp_timer(nullptr),
      m_timer_running(false),
      m_key_frame_seen(0),
      m_paused(0),
      m_frame_state(new CFrameState(observer)),
      m_sink_option(0),
      m_media_buffer(nullptr),
      m_time_zone(CRtcpParser::defaultZone),
      m_rtp_nonstandard(0),
      m_unmatched_count(0),
      m_source_released(false),
      m_event_registered(false)
{
    // Set explicitly because, before C++20, a default-constructed std::atomic has no defined
    // value.
    for (int i = 0; i < kMaxMedia; ++i) {
        m_rtcp_parser[i] = nullptr;
        m_srtp_ptr[i] = nullptr;
    }
}

CMediaSessionImpl::~CMediaSessionImpl()
{
    // Destroyed without stopMedia: the source is handed back first, or a
    // live one would stay in the manager's table for good.
    if (m_data_info.data_src && !m_source_released && (m_data_info.attr & mediaDataOut))
        cleanup();
    if (m_rtcp_timer) {
        // A report that runs now finishes before the parsers go.
        stopTimer();
        m_rtcp_timer->destroy();
        m_rtcp_timer = nullptr;
    }
    // Deleted only after the timer has stopped, since the timer callback builds its reports with
    // these parsers.
    for (int i = 0; i < kMaxMedia; ++i)
        delete m_rtcp_parser[i].exchange(nullptr);
    // A receiving session never had a source: nothing to hand back.
    if (m_data_info.data_src)
        CDataSourceManager::instance()->destroyDataSource(m_data_info.src_type, m_data_info.data_src, userId());
    m_data_info.data_src = nullptr;
    delete m_frame_state;
    m_frame_state = nullptr;
    // The plain pointers are cleared before the references behind them are dropped, so they do not
    // point at a released component.
    for (int i = 0; i < kMaxMedia; ++i) {
        m_srtp_ptr[i] = nullptr;
        m_srtp[i] = Component::TComPtr<ISrtpStream>();
    }
}

bool CMediaSessionImpl::anyConfigured() const
{
    for (int i = 0; i < kMaxMedia; ++i)
        if (m_data_info.media_info[i].configured.load())
            return true;
    return false;
}

// ---------------------------------------------------------------- frames out

void CMediaSessionImpl::onSourceFrame(int index, CMediaFrame& frame)
{
    if (!validIndex(index)) {
        MS_LOG(levelWarn, "invalid media index:%d from data source, frame dropped\n", index);
        return;
    }
    MediaInfo& media = m_data_info.media_info[index];
    // Frames of a media that is not configured, or that stopMedia has just cleared, are dropped
    // silently.
    if (!media.configured.load(std::memory_order_acquire))
        return;
    // Until a frame of type 'I', 'J' or 1 has been seen, only type 'A' frames and those of index 4
    // pass, so a client does not start with pictures it cannot decode. A type 'P' frame on index 0
    // is dropped before the first 'I' and sent after it.
    if (!m_key_frame_seen.load(std::memory_order_relaxed)) {
        int type = frame.getType();
        if (type == 'I' || type == 'J' || type == 1)
            m_key_frame_seen.store(1, std::memory_order_relaxed);
        else if (type != 'A' && index != 4)
            return;
    }
    // An invalid frame is treated as the source's sign that its connection was reset: the observer
    // gets an event with the text, whose length leaves out the NUL, and nothing is sent.
    if (!frame.valid()) {
        if (m_observer) {
            static const char text[] = "connect was reset";
            MediaEventInfo info = {static_cast<std::uint32_t>(index), sizeof text - 1, text, 0};
            m_observer->onSessionEvent(mediaEventConnectReset, &info);
        }
        return;
    }
    // Declared outside the locked block because out may point at it until the final send.
    CMediaFrame protectedFrame;
    CMediaFrame* out = &frame;
    CMediaSession::StreamProc proc;
    {
        // The first hold covers encryption and the copy of the stream procedure. It ends before
        // the procedure runs, so the owner may call back into the session, even to replace the
        // procedure or stop.
        Infra::CGuard guard(m_send_mutex);
        if (srtp(index)) {
            // On failure the frame is dropped; sending the plain one instead would put unprotected
            // media on the wire.
            if (srtpEncrypt(index, frame, protectedFrame) < 0) {
                MS_LOG(levelError, "rtp srtp encrypt failed!\n");
                return;
            }
            copyFrameAttributes(frame, protectedFrame);
            out = &protectedFrame;
        }
        proc = m_data_info.stream_proc;
    }
    if (!proc.empty())
        proc(index, *out);
    // Counts the size actually handed on, after protection, and counts it whether or not the
    // transport send succeeds.
    if (m_send_stat.on.load(std::memory_order_relaxed))
        m_send_stat.bytes.fetch_add(out->size(), std::memory_order_relaxed);
    // The lock was free while the procedure ran, so stopMedia may have cleared the transport
    // meanwhile; it is therefore read only now. The send may wait for the socket with the lock
    // held, which is why timed reports merely try for this lock.
    Infra::CGuard guard(m_send_mutex);
    CTransportChannel* transport = m_transport.load(std::memory_order_relaxed);
    if (transport && transport->sendMedia(*out, media.rtp_channel.load(), CTransportChannel::sendMayWait) < 0)
        MS_LOG(levelError, "send media data failed, media index=%d \n", index);
}

// ---------------------------------------------------------------- packets in

void CMediaSessionImpl::onTransportData(int channel, CMediaFrame& packet)
{
    // Raised for each packet before it is matched to a media, so the observer hears of packets on
    // unknown channels too.
    if (m_observer)
        m_observer->onSessionEvent(mediaEventPacket, nullptr);
    // The first configured media whose RTP or RTCP channel equals this one takes the packet, so
    // channel numbers must be distinct within a session.
    for (int i = 0; i < kMaxMedia; ++i) {
        MediaInfo& media = m_data_info.media_info[i];
        if (!media.configured.load(std::memory_order_acquire))
            continue;
        if (media.rtp_channel.load(std::memory_order_relaxed) == channel) {
            CDataSink* sink = m_data_info.data_sink;
            if (sink && sink->putPacket(i, packet) < 0)
                MS_LOG(levelError, "put packet failed, media index=%d \n", i);
            return;
        }
        if (media.rtcp_channel.load(std::memory_order_relaxed) != channel)
            continue;
        // playMedia creates the parser; RTCP that arrives earlier is dropped.
        CRtcpParser* parser = m_rtcp_parser[i].load(std::memory_order_acquire);
        if (parser == nullptr)
            return;
        const std::uint8_t* data = packet.getBuffer();
        std::uint32_t length = packet.size();
        if (data == nullptr || length == 0)
            return;
        // The packet may come with or without its interleave header. The two cannot be confused:
        // an RTCP packet of version 2 starts with a byte from 0x80 to 0xBF, and '$' is 0x24.
        if (data[0] == '$') {
            if (length < kInterleaveHeader) {
                MS_LOG(levelWarn, "malformed rtcp packet, length:%u, media index=%d \n", length, i);
                return;
            }
            data += kInterleaveHeader;
            length -= kInterleaveHeader;
        }
        std::uint8_t bye = 0;
        {
            // Released right after parsing, so the observer is not called with the parser lock
            // held.
            Infra::CGuard guard(m_rtcp_mutex);
            parser->parseData(data, length, &bye, true);
        }
        // A BYE is reported as its own event with a text; the raw packet is not passed on as well.
        if (bye) {
            MS_LOG(levelInfo, "receive rtcp BYE, notify to upper .\n");
            if (m_observer) {
                static const char text[] = "receive rtcp bye packet";
                MediaEventInfo info = {static_cast<std::uint32_t>(i), sizeof text - 1, text, 0};
                m_observer->onSessionEvent(mediaEventRtcpBye, &info);
            }
            return;
        }
        if (m_observer == nullptr || length > kMaxRtcpToObserver) {
            MS_LOG(levelWarn, "m_observer:%p is null or datalen:%lu is too long \n", static_cast<void*>(m_observer),
                   static_cast<unsigned long>(length));
            return;
        }
        // data points into the received packet, without the interleave header, so the observer may
        // use it only during the call.
        MediaEventInfo info = {static_cast<std::uint32_t>(i), length, data, 0};
        bool received = (media.data_direction.load(std::memory_order_relaxed) & mediaDirectionReceive) != 0;
        // The event tells which way the media flows: one kind for media this session receives, the
        // other for media it sends.
        m_observer->onSessionEvent(received ? mediaEventRtcpReceived : mediaEventRtcpSent, &info);
        return;
    }
    // fetch_add returns the count before the increase, so the first unmatched packet is logged,
    // then the 256th and the 511th, which keeps a stray channel from flooding the log.
    std::uint32_t count = m_unmatched_count.fetch_add(1, std::memory_order_relaxed);
    if (count % 255 == 0)
        MS_LOG(levelWarn, "recv Channel:%d, frame leak!\n", channel);
}

void CMediaSessionImpl::onFrameSent(int queued, CMediaFrame& frame, int value)
{
    // Passes the sending state back to the source. init hooks this up only for a VOD source, and
    // it falls silent once forgetTransport has cleared the channel.
    CDataSource* source = m_data_info.data_src;
    if (source && m_transport.load())
        source->onFrameSent(static_cast<std::uint32_t>(queued), frame.getSequence(), static_cast<std::uint32_t>(value));
}

void CMediaSessionImpl::onDataSourceEvent(int event, const MediaParameter& parameter)
{
    switch (event) {
    // For events 0, 2 and 8 the observer's value is the type from the source's parameter; for the
    // others passed to onEvent it is 0.
    case 0:
    case 2:
    case 8:
        if (m_observer)
            m_observer->onEvent(event, static_cast<std::uint32_t>(parameter.type));
        return;
    // On events 4 and 11 the BYE reports go out before the observer is told, because the observer
    // may stop the session in response and the transport would then be gone. Media that are not
    // configured are skipped inside sendRtcpReport.
    case 4:
    case 11:
        if (m_data_info.need_rtcp.load() && m_data_info.pkt_type.load() != packetRtpOwnFrames)
            for (int i = 0; i < kMaxMedia; ++i)
                sendRtcpReport(i, true);
        if (m_observer)
            m_observer->onEvent(event, 0);
        return;
    // Event 16 reaches the observer as a session event, not as a source event.
    case 16:
        if (m_observer)
            m_observer->onSessionEvent(mediaEventSource, nullptr);
        return;
    default:
        if (m_observer)
            m_observer->onEvent(event, 0);
    }
}

// ---------------------------------------------------------------- RTCP

void CMediaSessionImpl::onRtcpTimer()
{
    // Also called directly by startStreaming, so the same no-wait rule applies to the first
    // report.
    for (int i = 0; i < kMaxMedia; ++i)
        sendRtcpReport(i, false, true);
}

void CMediaSessionImpl::sendRtcpReport(int index, bool bye, bool timed)
{
    // Builds one report in a frame of its own: an interleave header, then a sender or receiver
    // report or a BYE written by the parser. Only the last step needs the send lock, so nothing
    // slow is computed while holding it.
    CMediaFrame frame(kReportFrameSize, CMediaFrame::memPacket);
    if (!frame.valid() || frame.getBuffer() == nullptr) {
        MS_LOG(levelError, "msg is invalid, insufficient memory frame \n");
        return;
    }
    MediaInfo& media = m_data_info.media_info[index];
    CRtcpParser* parser = m_rtcp_parser[index].load(std::memory_order_acquire);
    // Both are needed: configMedia sets the flag, but the parser exists only after playMedia.
    if (!media.configured.load(std::memory_order_acquire) || parser == nullptr)
        return;
    // A media without an RTCP channel (multicast) sends no report.
    const std::int32_t rtcpChannel = media.rtcp_channel.load();
    if (rtcpChannel < 0)
        return;
    frame.resize(0);
    std::uint8_t* buffer = frame.getBuffer();
    // Goes in as the space after the header and comes back as the length the parser wrote.
    std::uint32_t room = kReportFrameSize - kInterleaveHeader;
    const std::uint32_t direction = media.data_direction.load();
    MediaTrackInfo track;
    std::memset(&track, 0, sizeof track);
    std::uint8_t* built = nullptr;
    // The receive bit is tested first, so a media with both bits set sends a receiver report based
    // on the sink's statistics.
    if (direction & mediaDirectionReceive) {
        CDataSink* sink = m_data_info.data_sink;
        if (sink == nullptr || sink->getTrackInfo(index, &track) < 0)
            return;
        RtcpReportBlock block = {track.ssrc, track.lostSinceLastRead, track.lostTotal, track.lastSequence};
        // Reset, fill and build must be one step, because onTransportData uses the same parser on
        // the receive thread.
        Infra::CGuard guard(m_rtcp_mutex);
        parser->reset();
        parser->setReceiverInfo(&block);
        built = bye ? parser->makeBye(buffer + kInterleaveHeader, &room, kEndOfStream, sizeof kEndOfStream - 1)
                    : parser->makeRrSdes(buffer + kInterleaveHeader, &room);
    } else if (direction & mediaDirectionSend) {
        // The source is asked before the parser lock is taken, so its own locks are not nested
        // inside this one.
        CDataSource* source = m_data_info.data_src;
        if (source == nullptr || source->getTrackInfo(&track, index, m_data_info.pkt_type.load()) < 0)
            return;
        RtcpSenderInfo sender = {track.packetsSent, track.octetsSent, track.rtpTimestamp};
        Infra::CGuard guard(m_rtcp_mutex);
        parser->reset();
        parser->setSenderInfo(&sender);
        built = bye ? parser->makeBye(buffer + kInterleaveHeader, &room, kEndOfStream, sizeof kEndOfStream - 1)
                    : parser->makeSrSdes(buffer + kInterleaveHeader, &room);
    } else {
        MS_LOG(levelError, "invalid m_data_info.media_info[%d].data_direction: %d\n", index, static_cast<int>(direction));
        return;
    }
    if (built == nullptr)
        return;
    // The header can be written only now that the length is known. A 300-byte report gives the
    // length bytes 0x01 0x2C and a frame of 304 bytes.
    buffer[0] = '$';
    buffer[1] = static_cast<std::uint8_t>(rtcpChannel);
    buffer[2] = static_cast<std::uint8_t>(room >> 8);
    buffer[3] = static_cast<std::uint8_t>(room);
    frame.resize(room + kInterleaveHeader);
    frame.setLevel(1);

    // A media send of this session may wait for its socket with the lock
    // held: a timed report is then left to the next period.
    Infra::CGuardIfFree guard(m_send_mutex, !timed);
    if (!guard.owns())
        return;
    CMediaFrame protectedFrame;
    CMediaFrame* out = &frame;
    // Checked under the send lock, the one createSrtpEncrypt holds, so a report cannot slip out
    // unprotected while the component is being set up.
    if (srtp(index)) {
        if (srtpEncrypt(index, frame, protectedFrame) < 0) {
            MS_LOG(levelError, "rtcp srtp encrypt failed\n");
            return;
        }
        copyFrameAttributes(frame, protectedFrame, false);
        out = &protectedFrame;
    }
    // With a media buffer the report leaves through the same sender as the media and must not also
    // go to the transport.
    if (m_media_buffer) {
        m_media_buffer->AppendHeader(reinterpret_cast<const char*>(out->getBuffer()), static_cast<int>(out->size()));
        return;
    }
    // The timer thread uses the no-wait mode, so a slow client cannot delay the reports of other
    // sessions.
    if (CTransportChannel* transport = m_transport.load(std::memory_order_relaxed))
        transport->sendMedia(*out, rtcpChannel, timed ? CTransportChannel::sendNoWait : CTransportChannel::sendMayWait);
}

// ---------------------------------------------------------------- SRTP

int CMediaSessionImpl::srtpEncrypt(int index, const CMediaFrame& in, CMediaFrame& out)
{
    // Treats the frame as a chain of interleaved packets, each a 4-byte header and its payload. It
    // protects the payloads one by one and rebuilds the headers with the new lengths. The caller
    // must hold m_send_mutex.
    const std::uint8_t* src = in.valid() ? in.getBuffer() : nullptr;
    const std::uint32_t inSize = src ? in.size() : 0;
    if (!validIndex(index) || src == nullptr || inSize == 0) {
        MS_LOG(levelError, "args invalid, mediaIndex:%d, frame valid: %d, frame size: %u!\n", index,
               in.valid() ? 1 : 0, inSize);
        return -1;
    }
    ISrtpStream* stream = srtp(index);
    if (stream == nullptr)
        return -1;
    const std::uint32_t room = inSize + kSrtpSlack;
    out = CMediaFrame(room, CMediaFrame::memPacket);
    std::uint8_t* dst = out.getBuffer();
    if (!out.valid() || dst == nullptr) {
        MS_LOG(levelError, "msg is invalid, insufficient memory frame \n");
        return -1;
    }
    // Keeps the output empty until everything has succeeded, so an error return does not leave a
    // half-protected frame with a size.
    out.resize(0);
    // Two offsets are needed because protected packets may be longer than their sources. If a
    // 100-byte payload grows to 110, inOff moves by 104 and outOff by 114.
    std::uint32_t inOff = 0;
    std::uint32_t outOff = 0;
    while (inOff < inSize) {
        // A rest shorter than a header means the chain is broken. Passing this test also ensures
        // that the subtraction in the payload check below cannot wrap.
        if (inSize - inOff < kInterleaveHeader) {
            MS_LOG(levelError, "srtp encrypt failed, interleave header cut at %u of %u!\n", inOff, inSize);
            return -1;
        }
        const std::uint32_t payload = be16(src + inOff + 2);
        // The length comes from the frame itself, so it is compared with what is left before the
        // payload is read. With 50 bytes left, at most 46 are accepted.
        if (payload > inSize - inOff - kInterleaveHeader) {
            MS_LOG(levelError, "srtp encrypt failed, packet length %u beyond the frame (%u of %u)!\n", payload, inOff,
                   inSize);
            return -1;
        }
        if (room - outOff < kInterleaveHeader) {
            MS_LOG(levelError, "srtp encrypt failed out_size(%u) not enough!\n", room);
            return -1;
        }
        // Passed in as the room left for this packet, returned as the length written.
        std::uint32_t protectedLength = room - outOff - kInterleaveHeader;
        if (stream->protect(src + inOff + kInterleaveHeader, payload, dst + outOff + kInterleaveHeader,
                            &protectedLength) < 0) {
            MS_LOG(levelError, "srtp encrypt failed !\n");
            return -1;
        }
        // The component must stay inside the room it was given, and the
        // result must fit the 16-bit length of the interleave header.
        if (protectedLength > room - outOff - kInterleaveHeader || protectedLength > 0xFFFF) {
            MS_LOG(levelError, "srtp encrypt failed out_size(%u) not enough!\n", room);
            return -1;
        }
        // '$' and the channel byte are kept; only the length is written anew.
        std::memcpy(dst + outOff, src + inOff, 2);
        dst[outOff + 2] = static_cast<std::uint8_t>(protectedLength >> 8);
        dst[outOff + 3] = static_cast<std::uint8_t>(protectedLength);
        outOff += kInterleaveHeader + protectedLength;
        inOff += kInterleaveHeader + payload;
    }
    out.resize(outOff);
    return 0;
}

int CMediaSessionImpl::createSrtpEncrypt(const SrtpParameter& parameter, int index)
{
    if (!validIndex(index)) {
        MS_LOG(levelError, "createSrtpEncrypt failed, mediaIndex[%d] is out of range!\n", index);
        return -1;
    }
    Infra::CGuard guard(m_send_mutex);
    // A second call for the same index succeeds without effect: the first component and its
    // parameters stay.
    if (m_srtp[index]) {
        MS_LOG(levelWarn, "srtpEncrypt have been created!\n");
        return 0;
    }
    m_srtp[index] = Component::createComponentObject<ISrtpStream>("ISrtpStream", "Local");
    if (!m_srtp[index]) {
        MS_LOG(levelError, "createComponentObject<Local.SrtpStream>  failed! mediaIndex:%d\n", index);
        return -1;
    }
    // Published before init, under the lock the senders take: a component
    // whose init fails stays in place, so the media is not sent in the
    // clear (its frames fail to protect and are dropped).
    m_srtp_ptr[index].store(m_srtp[index].get(), std::memory_order_release);
    if (m_srtp[index]->init(parameter) < 0) {
        MS_LOG(levelError, "srtp init failed! mediaIndex:%d\n", index);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- control

int CMediaSessionImpl::configMedia(const MediaConfigInfo& info, MediaConfigResult& result)
{
    MS_LOG(levelInfo, "configMedia command, mediaIndex=%d \n", info.mediaIndex);
    if (!validIndex(info.mediaIndex)) {
        MS_LOG(levelError, "config info invalid for session(%p).\n", static_cast<void*>(this));
        return -1;
    }
    // The first call fixes the packet type of the session and later calls must name the same one;
    // -1 is refused because it stands for no type chosen.
    const int type = m_data_info.pkt_type.load();
    if ((type != -1 && type != info.pkttype) || info.pkttype == -1) {
        MS_LOG(levelError, "packet type = %d, config type = %d\n", type, info.pkttype);
        return -1;
    }
    const int index = info.mediaIndex;
    MediaInfo& media = m_data_info.media_info[index];
    m_data_info.pkt_type = info.pkttype;
    media.rtp_channel = info.rtp_channel;
    media.rtcp_channel = info.rtcp_channel;
    media.data_direction = info.dataDirection;
    m_data_info.need_rtcp = info.need_rtcp;
    // Publishes the fields stored above to the data paths.
    media.configured.store(1, std::memory_order_release);
    MS_LOG(levelDebug, "config media, configInfo.dataDirection=%d,config.pkttype=%d, dataSinkTransformatProc=%d\n",
           static_cast<int>(info.dataDirection), info.pkttype, info.dataSinkTransformatProc.empty() ? 1 : 0);
    if (info.dataDirection & mediaDirectionReceive) {
        MS_LOG(levelDebug, "data_sink->init, dataSinkTransformatProc=%d\n", info.dataSinkTransformatProc.empty() ? 1 : 0);
        // The sink exists only if initData was called with mediaDataIn; without it a receiving
        // media cannot be configured.
        CDataSink* sink = m_data_info.data_sink;
        if (sink == nullptr ||
            sink->init(info.pkttype, info.trackDesc, info.dataSinkTransformatProc, info.need_rtcp != 0) < 0) {
            MS_LOG(levelError, "data sink init failed.\n");
            return -1;
        }
    }
    CDataSource* source = m_data_info.data_src;
    // Tested apart from the receive bit, so a media with both bits set needs a source as well as a
    // sink. The RTP channel is narrowed because the interleave header has one byte for it.
    if (info.dataDirection & mediaDirectionSend) {
        if (source == nullptr ||
            source->setPacketAttr(info.pkttype, index, static_cast<std::uint8_t>(info.rtp_channel),
                                  info.sendTransformatProc, static_cast<int>(info.maxPacketSize)) < 0) {
            MS_LOG(levelError, "set packet attr failed. packet_type:%d, data source: %p \n", info.pkttype,
                   static_cast<void*>(source));
            return -1;
        }
    }
    // Zeroed so that the result carries ssrc 0 when there is no source or it has nothing to
    // report; neither case fails the configuration.
    MediaTrackInfo track;
    std::memset(&track, 0, sizeof track);
    if (source && source->getTrackInfo(&track, index, info.pkttype) < 0)
        MS_LOG(levelWarn, "get track info failed, it's ok when packettype is not rtp, index=%d.\n", index);
    result.mediaIndex = index;
    result.ssrc = track.ssrc;
    return 0;
}

int CMediaSessionImpl::playMedia(const MediaPlayInfo& info, MediaPlayResponseInfo& response)
{
    MS_LOG(levelDebug, "playMedia command. %d, need_rtcp:%d \n", m_data_info.pkt_type.load(),
           static_cast<int>(m_data_info.need_rtcp.load()));
    // -1 stands for all media of the session.
    if (info.mediaIndex < -1 || info.mediaIndex >= kMaxMedia) {
        MS_LOG(levelError, "play info invalid.\n");
        return -1;
    }
    const bool needRtcp = m_data_info.need_rtcp.load() != 0;
    // Created on the first play and kept, so playing again after a pause does not start a second
    // timer.
    if (needRtcp && m_rtcp_timer == nullptr) {
        m_rtcp_timer = CSessionTimer::create();
        if (m_rtcp_timer == nullptr ||
            m_rtcp_timer->start(5, CSessionTimer::Callback(&CMediaSessionImpl::onRtcpTimer, this)) < 0) {
            MS_LOG(levelError, "start rtcp timer failed\n");
            return -1;
        }
        m_timer_running = true;
    }
    CDataSource* source = m_data_info.data_src;
    const int type = m_data_info.pkt_type.load();
    for (int i = 0; i < kMaxMedia; ++i) {
        MediaInfo& media = m_data_info.media_info[i];
        if (!media.configured.load()) {
            // A trackId of -1 marks an entry that the caller should ignore.
            response.tracks[i].trackId = -1;
            continue;
        }
        response.tracks[i].trackId = i;
        std::uint32_t ssrc = 0;
        const std::uint32_t direction = media.data_direction.load();
        if (direction & mediaDirectionSend) {
            MediaTrackInfo track;
            std::memset(&track, 0, sizeof track);
            if (source == nullptr || source->getTrackInfo(&track, i, type) < 0) {
                MS_LOG(levelError, "get track info failed, index=%d.\n", i);
                return -1;
            }
            // The reports must carry the same ssrc as the RTP packets of the media, so it is taken
            // from the source's track record.
            ssrc = track.ssrc;
            response.tracks[i] = track;
            // Needed only when a VOD source resumes after a pause; m_paused is therefore cleared
            // after this loop and not before it.
            if (m_data_info.src_type.load() == mediaSourceVod && m_paused)
                source->refreshTrackInfo(i);
        } else if (direction & mediaDirectionReceive) {
            // A receiving media has no outgoing packets to share an ssrc with, so its reports use
            // a random one.
            ssrc = streamRandom(32767);
        }
        // An existing parser is kept, so the ssrc used in reports does not change from one play to
        // the next.
        if (needRtcp && m_rtcp_parser[i].load() == nullptr) {
            CRtcpParser* parser = new (std::nothrow) CRtcpParser(ssrc);
            if (parser) {
                parser->setTimeZone(m_time_zone);
                // Stored with release order after the time zone is set, because the timer is
                // already running and its thread may pick the parser up at once.
                m_rtcp_parser[i].store(parser, std::memory_order_release);
            }
        }
    }
    m_paused = 0;
    // A session that only receives is finished here: there is no source to position or enable.
    if (!(m_data_info.attr & mediaDataOut)) {
        MS_LOG(levelWarn, "playMedia with no dataOut attribute. \n");
        return 0;
    }
    if (source == nullptr) {
        MS_LOG(levelError, "no data source for session(%p).\n", static_cast<void*>(this));
        return -1;
    }
    // Only a VOD source has a position to play from; a live one goes straight on to the response.
    if (m_data_info.src_type.load() == mediaSourceVod) {
        const float speed = static_cast<float>(info.speed);
        int ret;
        switch (info.rangeType) {
        case mediaRangeNpt: {
            // An end of 0 means none was given and is passed as -1. A request from 10.5 to 0
            // becomes 10500000 and -1.
            std::int64_t end = info.range.nptEnd == 0.0 ? -1 : nptMicros(info.range.nptEnd);
            ret = source->playByNpt(nptMicros(info.range.nptStart), end, speed, info.IFrameOnly);
            break;
        }
        case mediaRangeClock: {
            DataSourceTime b = sourceTime(info.range.clockStart);
            DataSourceTime e = sourceTime(info.range.clockEnd);
            ret = source->playByClock(&b, &e, speed, info.IFrameOnly);
            break;
        }
        case mediaRangeByte: {
            // The request's offsets are unsigned and the source's are signed, hence the clamp.
            std::int64_t b = signedOffset(info.range.byteStart);
            std::int64_t e = signedOffset(info.range.byteEnd);
            ret = source->playByByte(&b, &e, speed, info.IFrameOnly);
            break;
        }
        case mediaRangeIndex:
            ret = source->playByRange(static_cast<std::int32_t>(info.range.first),
                                      static_cast<std::int32_t>(info.range.second), speed);
            break;
        // Without a range, both ends are passed as -1.
        default:
            ret = source->playByNpt(-1, -1, speed, info.IFrameOnly);
        }
        if (ret == -1) {
            MS_LOG(levelError, "CMediaSession::playMedia failed.\n");
            return -1;
        }
    }
    // Must come before enableLoop: it sets the trackId of all entries to -1, and enableLoop then
    // writes the ids of the media that take part.
    fillPlayRange(info, response);
    // The track records were already copied in the loop above, so they are not fetched again.
    return enableLoop(info, response, true, false);
}

int CMediaSessionImpl::enableLoop(const MediaPlayInfo& info, MediaPlayResponseInfo& response, bool enable,
                                  bool trackRecords)
{
    // Writes the track ids and, if enable is set, switches the media on at the source. Callers
    // must have checked that the source exists and that mediaIndex is -1 or a valid index, as
    // neither is tested here.
    CDataSource* source = m_data_info.data_src;
    if (info.mediaIndex != -1) {
        const int i = info.mediaIndex;
        MediaInfo& media = m_data_info.media_info[i];
        if (enable && media.configured.load() && source->enableMedia(i) < 0) {
            MS_LOG(levelError, "media session enable media index:%d failed!\n", i);
            return -1;
        }
        response.tracks[i].trackId = i;
        media.enabled = 1;
        MS_LOG(levelInfo, "media session enable media index %d \n", i);
        return 0;
    }
    // Stops at the first media that fails; those before it stay enabled.
    for (int i = 0; i < kMaxMedia; ++i) {
        MediaInfo& media = m_data_info.media_info[i];
        if (!media.configured.load()) {
            response.tracks[i].trackId = -1;
            media.enabled = 0;
            continue;
        }
        if (enable && source->enableMedia(i) < 0) {
            MS_LOG(levelError, "media session enable media index:%d failed!\n", i);
            return -1;
        }
        response.tracks[i].trackId = i;
        // Fetches the full record into the response, for the caller that has not gone through
        // playMedia's loop.
        if (trackRecords && source->getTrackInfo(&response.tracks[i], i, m_data_info.pkt_type.load()) < 0) {
            MS_LOG(levelError, "get track info failed, index=%d.\n", i);
            return -1;
        }
        media.enabled = 1;
    }
    return 0;
}

int CMediaSessionImpl::getPlayResponseInfo(const MediaPlayInfo& info, MediaPlayResponseInfo& response)
{
    // Gives the answer playMedia would give without positioning the source or enabling media
    // there.
    MS_LOG(levelInfo, "media getPlayResponseInfo. %d, need_rtcp:%d \n", m_data_info.pkt_type.load(),
           static_cast<int>(m_data_info.need_rtcp.load()));
    if (info.mediaIndex < -1 || info.mediaIndex >= kMaxMedia) {
        MS_LOG(levelError, "play info invalid.\n");
        return -1;
    }
    // Success with the response left untouched, so the caller must have initialised it.
    if (!(m_data_info.attr & mediaDataOut)) {
        MS_LOG(levelWarn, "playMedia with no dataOut attribute. \n");
        return 0;
    }
    if (m_data_info.data_src == nullptr) {
        MS_LOG(levelError, "no data source for session(%p).\n", static_cast<void*>(this));
        return -1;
    }
    fillPlayRange(info, response);
    return enableLoop(info, response, false, true);
}

void CMediaSessionImpl::fillPlayRange(const MediaPlayInfo& info, MediaPlayResponseInfo& response)
{
    // Answers in the kind of range that was asked for, using the VOD source's real limits or fixed
    // values for a live one.
    response.mediaIndex = info.mediaIndex;
    response.rangeType = info.rangeType;
    for (int i = 0; i < kMaxMedia; ++i)
        response.tracks[i].trackId = -1;
    CDataSource* source = m_data_info.data_src;
    const int srcType = m_data_info.src_type.load();
    const bool vod = srcType == mediaSourceVod && source;
    const bool live = srcType == mediaSourceLive;
    switch (info.rangeType) {
    case mediaRangeNpt:
        if (vod) {
            // The source works in microseconds and the integer division keeps whole seconds:
            // 12900000 is answered as 12.0.
            std::int64_t b = 0, e = 0;
            source->getCurTime(&b, &e, 1);
            response.range.nptStart = static_cast<double>(b / 1000000);
            response.range.nptEnd = static_cast<double>(e / 1000000);
        } else if (live) {
            // A live stream has no length, so the answer is 0 with an end of -1.
            response.range.nptStart = 0.0;
            response.range.nptEnd = -1.0;
        }
        return;
    case mediaRangeClock:
        if (vod) {
            // Zeroed first, so fields the source does not fill read as 0. readClock uses the first
            // six of the seven words.
            std::uint32_t b[7] = {}, e[7] = {};
            source->getClockRange(b, e);
            readClock(b, response.range.clockStart);
            readClock(e, response.range.clockEnd);
        } else if (live) {
            response.range.clockStart = info.range.clockStart;
            response.range.clockEnd.year = 0;
        }
        return;
    case mediaRangeByte:
        if (vod) {
            // These values stand if the source does not write its own.
            std::int64_t b = 0, e = 0x7FFFFFFF;
            source->getByteRange(&b, &e);
            response.range.byteStart = static_cast<std::uint64_t>(b);
            response.range.byteEnd = static_cast<std::uint64_t>(e);
        } else {
            MS_LOG(levelError, "invalid request parameter(BYTE range only for VOD).\n");
        }
        return;
    case mediaRangeIndex:
        return;
    // No known range was asked for: a VOD source answers with its current time, and rangeType is
    // changed to match what was filled in.
    default:
        if (vod) {
            std::int64_t b = 0, e = 0;
            source->getCurTime(&b, &e, 0);
            response.range.nptStart = static_cast<double>(b / 1000000);
            response.range.nptEnd = static_cast<double>(e / 1000000);
            response.rangeType = mediaRangeNpt;
        }
    }
}

int CMediaSessionImpl::pauseMedia()
{
    MS_LOG(levelInfo, "media session receive pauseMedia command \n");
    if (!(m_data_info.attr & mediaDataOut))
        return 0;
    // Pausing a live session is logged but answered with success, and m_paused stays unset so a
    // later play is not taken for a resume.
    if (m_data_info.src_type.load() != mediaSourceVod) {
        MS_LOG(levelError, "live stream does't support pause msg.\n");
        return 0;
    }
    CDataSource* source = m_data_info.data_src;
    if (source == nullptr || source->pause() < 0) {
        MS_LOG(levelError, "data src pause failed.\n");
        return -1;
    }
    m_paused = 1;
    return 0;
}

void CMediaSessionImpl::forgetTransport()
{
    // Turns the lost-frame and frame-info reports off before the channel is let go.
    if (m_frame_state)
        m_frame_state->setFlags(0);
    // Taken by every sender: once it is released no path still holds the
    // channel, which the owner may now destroy.
    Infra::CGuard guard(m_send_mutex);
    m_transport.store(nullptr, std::memory_order_relaxed);
}

// Stops one media or, with -1, all. The transport and the source are given up only when no
// configured media is left or when all were asked for.
int CMediaSessionImpl::stopMedia(const MediaStopInfo& info)
{
    MS_LOG(levelDebug, "media session receive stopMedia command \n");
    if (info.mediaIndex < -1 || info.mediaIndex >= kMaxMedia) {
        MS_LOG(levelError, "stop info invalid.\n");
        return -1;
    }
    CDataSource* source = m_data_info.data_src;
    if (info.mediaIndex != -1) {
        MediaInfo& media = m_data_info.media_info[info.mediaIndex];
        // Cleared before the source is told, so frames still on their way are already dropped by
        // onSourceFrame.
        media.configured.store(0, std::memory_order_release);
        if ((media.data_direction.load() & mediaDirectionSend) && media.enabled.load()) {
            if (source)
                source->disableMedia(info.mediaIndex);
            media.enabled = 0;
        }
        // The other media go on streaming. When this was the last one, control falls through to
        // the full teardown.
        if (anyConfigured())
            return 0;
    } else {
        for (int i = 0; i < kMaxMedia; ++i) {
            MediaInfo& media = m_data_info.media_info[i];
            if (media.configured.load() && media.enabled.load() && (media.data_direction.load() & mediaDirectionSend)) {
                if (source)
                    source->disableMedia(i);
                media.enabled = 0;
                media.configured.store(0, std::memory_order_release);
            }
        }
    }
    // The transport is forgotten before the source is handed back, so frames the source still
    // delivers during cleanup are not sent on it.
    forgetTransport();
    cleanup();
    return 0;
}

void CMediaSessionImpl::stopTimer()
{
    // Returns after a report that runs now has finished. Once only: the
    // timer event logs an error for a stop when it is not running.
    if (m_rtcp_timer && m_timer_running) {
        m_rtcp_timer->stop();
        m_timer_running = false;
    }
}

void CMediaSessionImpl::cleanup()
{
    // First, so that no timed report asks the source for its statistics after it has been
    // released.
    stopTimer();
    CDataSource* source = m_data_info.data_src;
    // A second stop of every media finds the source handed back already.
    if ((m_data_info.attr & mediaDataOut) && source && !m_source_released) {
        // On failure the source counts as not released, so a later stop or the destructor tries
        // again.
        if (m_event_registered && source->unRegisterEventProc(eventProc()) < 0) {
            MS_LOG(levelError, "media session unRegisterEventProc failed!\n");
            return;
        }
        m_event_registered = false;
        m_source_released = true;
        // Release comes before stop because the live source ends its stream only when no reference
        // is left. The stop it is still owed prevents its deletion in between. After stop the
        // pointer must not be used for streaming.
        CDataSourceManager::instance()->releaseDataSource(m_data_info.src_type, source, userId());
        if (source->stop(m_data_info.pkt_type, sendProc(), m_media_buffer) < 0)
            MS_LOG(levelError, "data src stop failed.\n");
    }
    MS_LOG(levelInfo, "CMediaSessionImpl::cleanup.........\n");
}

int CMediaSessionImpl::startStreaming(const CMediaSession::StreamProc& proc)
{
    MS_LOG(levelDebug, "startStreaming \n");
    {
        // Stored before the source starts, so the first frame already finds the procedure.
        Infra::CGuard guard(m_send_mutex);
        m_data_info.stream_proc = proc;
    }
    CDataSource* source = m_data_info.data_src;
    // A session that only receives has nothing to start.
    if (source == nullptr)
        return 0;
    // Sends a first report for the configured media at once instead of waiting for the timer's
    // first period.
    if (m_data_info.need_rtcp.load())
        onRtcpTimer();
    // The frame state is hooked to the buffer only if MEDIA_SESSION_FRAME_STATE enabled it before
    // this call.
    if (m_media_buffer && m_frame_state && m_frame_state->isEnabled()) {
        if (!m_media_buffer->SetSendCallback(
                NetFramework::CMediaStreamSender::SendProc(&CFrameState::onFrameInfo, m_frame_state)))
            MS_LOG(levelError, "CMediaStreamSender AttachSendProc faild!\n");
    }
    // The live source looks up the channel that configMedia made for this packet type, so
    // configMedia must have come first.
    return source->start(m_data_info.pkt_type, sendProc(), m_media_buffer);
}

// ---------------------------------------------------------------- CMediaSession

CMediaSession* CMediaSession::create(IMediaEventObserver* observer)
{
    return new (std::nothrow) CMediaSession(observer);
}

CMediaSession::CMediaSession(IMediaEventObserver* observer) : m_impl(new CMediaSessionImpl(observer))
{
    STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelDebug, "create MediaSession\n");
}

CMediaSession::~CMediaSession()
{
    delete m_impl;
    m_impl = nullptr;
    STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelDebug, "destory MediaSession\n");
}

void CMediaSession::destroy()
{
    // Whatever the attributes say now: a sink made by an earlier initData
    // is not left behind.
    if (m_impl->m_data_info.data_sink) {
        m_impl->m_data_info.data_sink->destroy();
        m_impl->m_data_info.data_sink = nullptr;
    }
    // Nothing of the object may be touched after this; the destructor of the impl hands back the
    // source and stops the timer.
    delete this;
}

// Connects the session to its transport. The first channel and the first non-null sender are kept:
// a repeated call can still add a missing sender but does not replace the channel.
int CMediaSession::init(CTransportChannel* channel, NetFramework::CMediaStreamSender* sender)
{
    CMediaSessionImpl* impl = m_impl;
    if (channel == nullptr) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError, "init failed, invalid parameter.\n");
        return -1;
    }
    if (impl->m_transport.load()) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelWarn, "m_transport  has been set already!\n");
    } else {
        {
            // The senders read the pointer under this lock, so it is written under it as well.
            Infra::CGuard guard(impl->m_send_mutex);
            impl->m_transport.store(channel, std::memory_order_relaxed);
        }
        if (channel->setMediaCallback(
                CTransportChannel::MediaProc(&CMediaSessionImpl::onTransportData, impl)) < 0) {
            STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError, "set media callback failed.\n");
            return -1;
        }
        // Lets the channel report the frames it has sent whole to the session's frame state.
        channel->setFrameState(impl->m_frame_state);
        // src_type is set by initData, so initData must run before init for a VOD source to hear
        // of sent frames.
        if (impl->m_data_info.src_type.load() == mediaSourceVod) {
            // Starts as 1 so that, if the channel does not fill it in, no callback is set; only an
            // explicit 0 asks for the feedback.
            std::uint8_t bypass = 1;
            channel->getStrategy(1, &bypass);
            if (bypass == 0)
                channel->setFrameSentCallback(
                    CTransportChannel::FrameSentProc(&CMediaSessionImpl::onFrameSent, impl));
        }
    }
    if (impl->m_media_buffer == nullptr)
        impl->m_media_buffer = sender;
    return 0;
}

// Creates what the attribute bits ask for: a source for mediaDataOut, a sink for mediaDataIn, or
// both. Options meant for the sink must be set before this call.
int CMediaSession::initData(const MediaDataAttr& attr)
{
    CMediaSessionImpl* impl = m_impl;
    CMediaSessionImpl::DataInfo& data = impl->m_data_info;
    data.src_type = attr.src_type;
    data.attr = attr.attr;
    if (attr.attr & mediaDataOut) {
        if (attr.src_type != mediaSourceLive && attr.src_type != mediaSourceVod) {
            STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError, "unknown data source type:%d\n",
                                  attr.src_type);
            return -1;
        }
        // A repeated call keeps the source it already has.
        if (data.data_src == nullptr)
            data.data_src = CDataSourceManager::instance()->createDataSource(attr.src_type, attr.sourceId);
        // A missing source does not fail this call; it shows when configMedia is asked for a
        // sending media.
        if (data.data_src) {
            // Registered before init because a live stream may raise its first event inside init,
            // and because a source that is already running replays its last event there to late
            // registrants.
            if (data.data_src->registerEventProc(impl->eventProc()) < 0) {
                STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError,
                                      "media session register event proc failed!\n");
                return -1;
            }
            // Tells cleanup that there is a registration to undo, also when the init below fails.
            impl->m_event_registered = true;
            if (attr.src_type == mediaSourceLive) {
                if (data.data_src->init(attr.liveCreateProc) < 0) {
                    STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError,
                                          "init live data source failed\n");
                    return -1;
                }
            } else if (data.data_src->init(attr.vodCreateProc) < 0) {
                STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError,
                                      "init vod data source failed\n");
                return -1;
            }
        }
    }
    // An existing sink is kept, with the options it was created with.
    if ((attr.attr & mediaDataIn) && data.data_sink == nullptr) {
        data.data_sink = CDataSink::create();
        if (data.data_sink == nullptr) {
            STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError, "create datasink failed. \n");
            return -1;
        }
        data.data_sink->setOption(CDataSink::optionSumVerify, &impl->m_sink_option, 4);
        if (impl->m_rtp_nonstandard == 1)
            data.data_sink->setOption(CDataSink::optionRtpNonstandard, &impl->m_rtp_nonstandard, 1);
    }
    return 0;
}

int CMediaSession::configMedia(const MediaConfigInfo& info, MediaConfigResult& result)
{
    return m_impl->configMedia(info, result);
}

int CMediaSession::playMedia(const MediaPlayInfo& info, MediaPlayResponseInfo& response)
{
    return m_impl->playMedia(info, response);
}

int CMediaSession::pauseMedia() { return m_impl->pauseMedia(); }

int CMediaSession::stopMedia(const MediaStopInfo& info) { return m_impl->stopMedia(info); }

int CMediaSession::attachDataProc(int packetType, const DataProc& proc)
{
    CDataSink* sink = m_impl->m_data_info.data_sink;
    // Without mediaDataIn in initData there is no sink, and received data has nowhere to be
    // attached.
    if (sink == nullptr) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError,
                              "invalid state when just as sender, no data sink.\n");
        return -1;
    }
    return sink->attach(packetType, proc);
}

int CMediaSession::detachDataProc(int packetType)
{
    CDataSink* sink = m_impl->m_data_info.data_sink;
    if (sink == nullptr) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError,
                              "invalid state when just as sender, no data sink.\n");
        return -1;
    }
    return sink->detach(packetType);
}

int CMediaSession::startStreaming(const StreamProc& proc) { return m_impl->startStreaming(proc); }

int CMediaSession::getPlayResponseInfo(const MediaPlayInfo& info, MediaPlayResponseInfo& response)
{
    return m_impl->getPlayResponseInfo(info, response);
}

// Stores the value for later use or passes it on. Most options act at a later step, so they belong
// before it: the sink options before initData, the time zone before playMedia.
int CMediaSession::setOption(int key, const void* value, int length)
{
    // The range test relies on the keys being consecutive, with the sink option first and the RTP
    // one last.
    if (value == nullptr || length <= 0 || key < MEDIA_SESSION_SINK_OPTION || key > MEDIA_SESSION_RTP_NONSTANDARD)
        return -1;
    CMediaSessionImpl* impl = m_impl;
    switch (key) {
    case MEDIA_SESSION_SINK_OPTION:
        if (length < 4)
            return -1;
        // Copied bytewise because the caller's pointer need not be aligned for a 32-bit value.
        std::memcpy(&impl->m_sink_option, value, 4);
        return 0;
    case MEDIA_SESSION_SEND_STATISTICS:
        // Looks at the first byte alone, so any length from 1 up is accepted.
        impl->m_send_stat.on = *static_cast<const std::uint8_t*>(value) != 0;
        return 0;
    case MEDIA_SESSION_FRAME_STATE: {
        if (length < 4)
            return -1;
        std::uint32_t flags;
        std::memcpy(&flags, value, 4);
        if (impl->m_frame_state)
            impl->m_frame_state->setFlags(flags);
        return 0;
    }
    case MEDIA_SESSION_TIME_ZONE: {
        if (length < 4)
            return -1;
        std::int32_t zone;
        std::memcpy(&zone, value, 4);
        // Valid zones run from 0 to zoneCount - 1. Parsers that playMedia has already made keep
        // the zone they were given.
        if (zone < 0 || zone >= CRtcpParser::zoneCount) {
            STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelWarn,
                                  " invalid parameter timezone:%d,m_impl:%p \n", zone, static_cast<void*>(impl));
            return -1;
        }
        impl->m_time_zone = zone;
        return 0;
    }
    default:
        if (length != 1) {
            STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError,
                                  "invalid MEDIA_SESSION_RTP_NONSTANDARD len:%d,m_impl:%p \n", length,
                                  static_cast<void*>(impl));
            return -1;
        }
        // Any byte is stored, but initData passes it to the sink only when it is exactly 1.
        impl->m_rtp_nonstandard = *static_cast<const std::uint8_t*>(value);
        return 0;
    }
}

// Gives the bytes sent since the previous call: after 1000 bytes one call returns 1000 and an
// immediate second one 0.
void CMediaSession::getSendStatistics(std::uint32_t* type, std::uint64_t* bytes, std::uint32_t)
{
    if (type)
        *type = static_cast<std::uint32_t>(m_impl->m_data_info.src_type.load());
    // Read and reset in one atomic step, so bytes added by a sending thread in between are not
    // lost. The count is reset even if the caller passes no place for it.
    std::uint64_t sent = m_impl->m_send_stat.bytes.exchange(0, std::memory_order_relaxed);
    if (bytes)
        *bytes = sent;
}

int CMediaSession::setMediaAdapter(MediaAdapterPtr adapter)
{
    if (!adapter.get()) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError, "media adapter NULL\n");
        return -1;
    }
    if (m_impl == nullptr) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError, "invalid key pointer impl(%p)",
                              static_cast<void*>(m_impl));
        return -2;
    }
    // The adapter goes to whichever of sink and source exist now, so initData must come first;
    // with neither the call still succeeds.
    if (m_impl->m_data_info.data_sink)
        m_impl->m_data_info.data_sink->setMediaAdapter(adapter);
    if (m_impl->m_data_info.data_src)
        m_impl->m_data_info.data_src->setMediaAdapter(adapter);
    return 0;
}

int CMediaSession::getInfo(std::int64_t* value)
{
    if (m_impl == nullptr || m_impl->m_data_info.data_src == nullptr) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError, "null pointer %p \n",
                              static_cast<void*>(m_impl));
        return -1;
    }
    // The value is the address of the channel for this session's packet type, so configMedia must
    // have run. The source keeps ownership, and the address must not be used after stopMedia.
    if (m_impl->m_data_info.data_src->getTransformatChannel(m_impl->m_data_info.pkt_type, value) != 0) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError, "get info failed\n");
        return -1;
    }
    return 0;
}

int CMediaSession::updateMedia(const MediaParameter& parameter)
{
    if (m_impl == nullptr || m_impl->m_data_info.data_src == nullptr) {
        STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelError,
                              "updateMedia failed! m_impl is NULL or m_impl->m_data_info.data_src is NULL \n");
        return -1;
    }
    // The result is the source's own; nothing is kept in the session.
    return m_impl->m_data_info.data_src->updateMedia(parameter);
}

int CMediaSession::createSrtpEncrypt(const SrtpParameter& parameter, int mediaIndex)
{
    // To be called before startStreaming if no frame is to leave unprotected, since protection
    // begins once the component exists.
    return m_impl->createSrtpEncrypt(parameter, mediaIndex);
}

} // namespace StreamSvr
} // namespace Orvane
