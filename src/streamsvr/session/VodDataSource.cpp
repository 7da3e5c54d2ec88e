/*
 * Plays a recording: the stream made in init() pushes frames into onData(), which filters them and
 * feeds the conversion channel that setPacketAttr() creates and start() attaches to the receiver.
 * The play calls turn byte offsets, clock times or offsets from the file's beginning into a
 * window, then set the stream's speed, limit and position. Stream events arrive in onEvent(),
 * which records the file's range and the end of play before passing them on. File range, play
 * window and state share one mutex. init() has to come before setPacketAttr() and start().
 */
#include "streamsvr/session/VodDataSource.h"

#include <cstring>

#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/TransformatChannel.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// The type codes that pass the I-frame-only filter in onData(); a frame of another type is dropped
// while that filter is on.
bool keyFrame(int type) { return type == 'I' || type == 'J' || type == 1; }

// The play window in the file [fb, fe] (bytes or times): a given end is
// kept inside the file; the missing start of a forward play (end of a
// backward one) is the current place while playing, else the file's edge.
template <typename T>
void playWindow(float speed, const T* begin, const T* end, bool playing, const T& cur, const T& fb, const T& fe,
                T& outBegin, T& outEnd)
{
    // With a file of [0, 1000] and a current place of 300, a forward call giving only the end 500
    // yields [300, 500], and a backward call giving neither end yields [0, 300]. Before the first
    // start the same calls yield [0, 500] and [0, 1000].
    if (speed >= 0) {
        outBegin = begin ? (*begin >= fb ? *begin : fb) : (playing ? cur : fb);
        // The begin is held only against the file's start and the end only against the file's end,
        // so a begin of 1500 in that file yields [1500, 1000]. The play methods test for such a
        // window afterwards.
        outEnd = end && *end <= fe ? *end : fe;
    } else {
        outEnd = end ? (*end <= fe ? *end : fe) : (playing ? cur : fe);
        outBegin = begin && *begin >= fb ? *begin : fb;
    }
}

// Time differences count in seconds, so the factor turns 90 seconds into 90000000 microseconds.
std::int64_t microsBetween(const Infra::CTime& a, const Infra::CTime& from) { return (a - from) * 1000000; }

// Carries the formatted text inside a temporary object. The temporary lives until the end of the
// full expression that creates it, so the text must not be kept beyond the log call.
struct TimeText
{
    explicit TimeText(const Infra::CTime& t) { t.format(text, sizeof(text), "yyyy-MM-dd HH:mm:ss", 0); }
    char text[32];
};

// Fills seven elements, the last one with 0, so out must have room for all of them.
void writeTime(std::uint32_t* out, const Infra::CTime& t)
{
    out[0] = static_cast<std::uint32_t>(t.year);
    out[1] = static_cast<std::uint32_t>(t.month);
    out[2] = static_cast<std::uint32_t>(t.day);
    out[3] = static_cast<std::uint32_t>(t.hour);
    out[4] = static_cast<std::uint32_t>(t.minute);
    out[5] = static_cast<std::uint32_t>(t.second);
    out[6] = 0;
}

} // namespace

CVodDataSource::CVodDataSource(const char* sourceId)
    : CDataSource(sourceId), m_vod_stream(nullptr), m_transformat_channel(nullptr), m_playMode(playModeNone),
      m_iFrameOnly(false)
{
    // Until a ready event in byte mode brings the real range, byte positions run from 0 to
    // 2147483647, so playByByte() has limits to work with from the beginning.
    m_file_info.fileBeginPos = 0;
    m_file_info.fileEndPos = 0x7FFFFFFF;
    m_play_info.beginPos = 0;
    m_play_info.endPos = 0x7FFFFFFF;
    m_play_info.state = stateCreated;
}

// Releases neither the stream nor the channel; destroy() does that before it deletes the object.
CVodDataSource::~CVodDataSource() { STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "destroy vod data Source \n"); }

// May be called again: the old stream is destroyed only after a new one has been created, so a
// failing create procedure leaves the source as it was.
int CVodDataSource::init(const VodStreamCreateProc& proc)
{
    if (proc.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "stream create proc empty.\n");
        return -1;
    }
    IVodStream* stream = proc(getSourceId());
    if (stream == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "create stream failed, stream id:%s\n", getSourceId());
        return -1;
    }
    if (m_vod_stream)
        m_vod_stream->destroy();
    // Stored before the stream's own init(), so a ready event raised inside that call finds the
    // pointer set and can read the file range. If that init() fails, the stream stays here until
    // destroy() or another init() releases it.
    m_vod_stream = stream;
    if (stream->init(IVodStream::EventProc(&CVodDataSource::onEvent, this)) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "init stream failed. stream id:%s\n", getSourceId());
        return -1;
    }
    return 0;
}

// The state decides what a start means. The first one attaches the receiver and starts the stream;
// a paused source resumes and a completed one repeats, both with the receiver attached earlier, so
// proc and sender go unused then. Started and stopped sources refuse.
int CVodDataSource::start(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender)
{
    if (m_vod_stream == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invlid param\n");
        return -1;
    }
    // Held across the stream calls, so no other thread can change the state between the test and
    // the switch to started.
    Infra::CGuard guard(m_play_info.mutex);
    switch (m_play_info.state) {
    case stateStarted:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream has already been started\n");
        return -1;
    case stateStopped:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream has already been stopped\n");
        return -1;
    case statePaused:
        if (m_vod_stream->resume() < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream resume failed!\n");
            return -1;
        }
        break;
    case statePlayComplete:
        // Only 1 counts as success here; a 0, which means success for other stream calls, is a
        // failure.
        if (m_vod_stream->playRepeat() != 1) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream Play repeat failed!\n");
            return -1;
        }
        break;
    default:
        // Reached by a source in the created state. Parameters and receiver go in before the
        // stream starts, so the first frame finds the channel ready. Without a channel the stream
        // still starts, but onData() has nowhere to pass its frames.
        if (m_transformat_channel) {
            m_transformat_channel->setParameter(m_parameter);
            if (m_transformat_channel->attach(proc, sender) < 0) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "attach data proc failed, dstPacketType:%d.\n",
                                  dstPacketType);
                return -1;
            }
        }
        if (m_vod_stream->start(IVodStream::DataProc(&CVodDataSource::onData, this)) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod start streamsource failed.\n");
            return -1;
        }
    }
    // Every failure above returns before this point and so leaves the state as it was.
    m_play_info.state = stateStarted;
    return 0;
}

int CVodDataSource::stop(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender)
{
    {
        // The lock covers only the state change. Were it held during the stream's stop(), a
        // callback waiting for the mutex in onEvent() could block a stop that waits for that
        // callback.
        Infra::CGuard guard(m_play_info.mutex);
        m_play_info.state = stateStopped;
    }
    // The stream stops before the receiver is detached; in the reverse order frames could still
    // enter a channel whose receiver is gone.
    if (m_vod_stream)
        m_vod_stream->stop();
    if (m_transformat_channel && m_transformat_channel->detach(proc, sender) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "transformat channel detach failed!m_transformat_channel(%p), dstPacketType:%d\n",
                          static_cast<void*>(m_transformat_channel), dstPacketType);
        return -1;
    }
    return 0;
}

int CVodDataSource::getTrackInfo(MediaTrackInfo* info, int mediaIndex, int)
{
    if (m_transformat_channel == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get srcInfo failed, m_transformat_channel is NULL.\n");
        return -1;
    }
    if (info == nullptr)
        return -1;
    // The channel fills the whole structure first, then the stream's ssrc replaces the one in it,
    // so the order matters. If the stream cannot describe the track, the channel's values stand
    // and the call still succeeds.
    m_transformat_channel->getTrackInfo(info, mediaIndex);
    MediaTrackInfo own = MediaTrackInfo();
    if (m_vod_stream && m_vod_stream->getTrackInfo(mediaIndex, own) == 0)
        info->ssrc = own.ssrc;
    return 0;
}

int CVodDataSource::refreshTrackInfo(int mediaIndex)
{
    if (m_transformat_channel == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get srcInfo failed, m_transformat_channel is NULL.\n");
        return -1;
    }
    m_transformat_channel->refreshTrackInfo(mediaIndex);
    return 0;
}

// The first call builds the conversion from the stream's packet type to d, together with its
// channel. Later calls reuse that channel and only register the interleaved channel number of
// their track, so the first d and packetSize hold for the whole source.
int CVodDataSource::setPacketAttr(int d, int mediaIndex, std::uint8_t interleavedChannel,
                                  const TransformatCreateProc& proc, int packetSize)
{
    if (m_vod_stream == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "have't init stream source yet\n");
        return -1;
    }
    m_userCreateProc = proc;
    int s = m_vod_stream->getPacketType();
    if (m_transformat_channel == nullptr) {
        ITransformat* transformat = nullptr;
        // A token playback source converts only into the own interleaved form.
        bool token = std::strstr(getSourceId(), "cam/playback?token=") != nullptr;
        // Equal types need no conversion, and a token source asked for another form goes without
        // one too; the channel is then created with a null transformat.
        if (d != s && (!token || d == packetOwnInterleaved)) {
            transformat = createTransformat(s, d);
            if (transformat == nullptr) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get transformat failed! src Type: %d, dst Type:%d\n", s,
                                  d);
                return -1;
            }
            // The option travels as a pointer with a length of 4, hence a local of exactly 32
            // bits.
            std::int32_t size = packetSize;
            transformat->setOption("PKTSIZE", &size, 4);
        }
        m_transformat_channel = CTransformatChannel::create(transformat);
        if (m_transformat_channel == nullptr) {
            // With no channel to take it over, the transformat still belongs to this method and is
            // released here.
            if (transformat)
                transformat->destroy();
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod data source create transformat channel failed!\n");
            return -1;
        }
    }
    m_transformat_channel->setTrackInfo(mediaIndex, interleavedChannel);
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "CVodDataSource::setPacketAttr, src type=%d, dst type=%d\n", s, d);
    return 0;
}

int CVodDataSource::enableMedia(int mediaIndex) { return m_vod_stream ? m_vod_stream->enableMedia(mediaIndex) : -1; }
int CVodDataSource::disableMedia(int mediaIndex) { return m_vod_stream ? m_vod_stream->disableMedia(mediaIndex) : -1; }

// Index play goes forward only. An index of 0 or more seeks there, while a negative one means
// carrying on from the current place; the speed is set before either.
int CVodDataSource::playByRange(std::int32_t index, std::int32_t, float speed)
{
    m_playMode = playModeIndex;
    if (m_vod_stream == nullptr || speed < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod process_play failed!, m_vod_stream:%p, speed:%f \n",
                          static_cast<void*>(m_vod_stream), double(speed));
        return -1;
    }
    if (m_vod_stream->setSpeed(speed) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream setSpeed failed!\n");
        return -1;
    }
    if (index >= 0) {
        if (m_vod_stream->seekByIndex(index) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "seekByIndex: %d failed!\n", index);
            return -1;
        }
    } else if (m_vod_stream->resume() < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "resume failed!\n");
        return -1;
    }
    return 0;
}

int CVodDataSource::playByByte(const std::int64_t* begin, const std::int64_t* end, float speed,
                               std::uint8_t iFrameOnly)
{
    // A null pointer and an offset of 0 end up the same: both leave that side of the window to
    // playWindow().
    std::int64_t b = begin ? *begin : 0;
    std::int64_t e = end ? *end : 0;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "startByte(file offset):%lld bytes, endByte:%lld, speed:%f, IFrameOnly:%s\n",
                      static_cast<long long>(b), static_cast<long long>(e), double(speed),
                      iFrameOnly ? "TRUE" : "FALSE");
    // Set ahead of the steps that can fail, because onEvent() reads it to choose between the
    // file's byte range and its time range.
    m_playMode = playModeByte;
    if (m_vod_stream == nullptr)
        return -1;
    // Asked before the guard below is taken, since state() locks the same mutex. Any state but
    // created counts as playing, so a paused or completed play also continues from its current
    // place.
    bool playing = state() != stateCreated;
    std::int64_t cur = 0;
    if (playing && m_vod_stream->getCurPos(cur) < 0)
        return -1;
    Infra::CGuard guard(m_play_info.mutex);
    const std::int64_t fb = m_file_info.fileBeginPos;
    const std::int64_t fe = m_file_info.fileEndPos;
    // An offset of 0 counts as not given.
    playWindow(speed, b > 0 ? &b : nullptr, e > 0 ? &e : nullptr, playing, cur, fb, fe, m_play_info.beginPos,
               m_play_info.endPos);
    if (m_vod_stream->setSpeed(speed) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream setSpeed failed!\n");
        return -1;
    }
    m_iFrameOnly = iFrameOnly != 0;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo,
                      "\nm_play_info.beginPos %lld\nm_file_info.fileBeginPos %lld\nm_play_info.endPos "
                      "%lld\nm_file_info.fileEndPos %lld\n",
                      static_cast<long long>(m_play_info.beginPos), static_cast<long long>(fb),
                      static_cast<long long>(m_play_info.endPos), static_cast<long long>(fe));
    // Such a window is only logged; the limit and the seek still go to the stream, and their
    // results decide the outcome.
    if (m_play_info.beginPos > fe || m_play_info.endPos < fb)
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "out of file range\n");
    if (m_vod_stream->limitByByte(m_play_info.endPos) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "limit Fail\n");
        return -1;
    }
    // Forward play begins at the low end of the window and backward play at the high end: for
    // [300, 500] that is 300 at speed 1 and 500 at speed -1.
    std::int64_t seekTo = speed >= 0 ? m_play_info.beginPos : m_play_info.endPos;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "cur_pos %lld\n", static_cast<long long>(seekTo));
    if (m_vod_stream->seekByByte(seekTo) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "seekByByte failed!\n");
        return -1;
    }
    return 0;
}

int CVodDataSource::playByClock(const DataSourceTime* begin, const DataSourceTime* end, float speed,
                                std::uint8_t iFrameOnly)
{
    Infra::CTime b, e;
    const Infra::CTime* pb = nullptr;
    const Infra::CTime* pe = nullptr;
    // A year of 0 marks the time as not given, just like a null pointer. The converted times are
    // locals of this method, so the pointers stay valid throughout playTime().
    if (begin && begin->year != 0) {
        b = Infra::CTime(begin->year, begin->month, begin->day, begin->hour, begin->minute, begin->second);
        pb = &b;
    }
    if (end && end->year != 0) {
        e = Infra::CTime(end->year, end->month, end->day, end->hour, end->minute, end->second);
        pe = &e;
    }
    return playTime(pb, pe, speed, iFrameOnly);
}

int CVodDataSource::playByNpt(std::int64_t beginUs, std::int64_t endUs, float speed, std::uint8_t iFrameOnly)
{
    Infra::CTime fileBegin;
    {
        // The guard ends with this block because playTime() locks the same mutex.
        Infra::CGuard guard(m_play_info.mutex);
        fileBegin = m_file_info.fileBeginTime;
    }
    // The division drops fractions of a second: in a file beginning at 10:00:00, an offset of
    // 90500000 gives 10:01:30. An offset of -1 means not given and is passed on as null, so the
    // time computed from it goes unused.
    Infra::CTime b = fileBegin + beginUs / 1000000;
    Infra::CTime e = fileBegin + endUs / 1000000;
    return playTime(beginUs == -1 ? nullptr : &b, endUs == -1 ? nullptr : &e, speed, iFrameOnly);
}

// Common path of playByClock() and playByNpt(); a null begin or end means that side was not given.
int CVodDataSource::playTime(const Infra::CTime* begin, const Infra::CTime* end, float speed, std::uint8_t iFrameOnly)
{
    if (m_vod_stream == nullptr)
        return -1;
    // Pausing first keeps the current time from moving on between its reading and the seek. The
    // stream is paused directly and not through pause(), so m_play_info.state keeps its value.
    if (m_vod_stream->pause() < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream pause failed\n");
        return -1;
    }
    Infra::CTime cur;
    if (m_vod_stream->getCurTime(cur) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream get curTime failed!\n");
        return -1;
    }
    // Read before the guard, as state() takes the mutex itself.
    bool playing = state() != stateCreated;
    Infra::CGuard guard(m_play_info.mutex);
    const Infra::CTime fb = m_file_info.fileBeginTime;
    const Infra::CTime fe = m_file_info.fileEndTime;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "curtime : %s, start_time: %s \n", TimeText(cur).text, TimeText(fb).text);
    playWindow(speed, begin, end, playing, cur, fb, fe, m_play_info.playBeginTime, m_play_info.playEndTime);
    if (m_vod_stream->setSpeed(speed) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream setSpeed failed!\n");
        return -1;
    }
    // Changed only once the stream has accepted the speed; onData() applies it to the frames that
    // follow.
    m_iFrameOnly = iFrameOnly != 0;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo,
                      "\nm_play_info.playBeginTime %s\nm_file_info.fileBeginTime %s\nm_play_info.playEndTime "
                      "%s\nm_file_info.fileEndTime %s\n",
                      TimeText(m_play_info.playBeginTime).text, TimeText(fb).text,
                      TimeText(m_play_info.playEndTime).text, TimeText(fe).text);
    if (m_play_info.playBeginTime > fe || m_play_info.playEndTime < fb)
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "out of file range\n");
    // The limit goes in before the seek, so the new end already holds when the stream moves to its
    // new place.
    if (m_vod_stream->limitByTime(m_play_info.playEndTime) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "limit Fail\n");
        return -1;
    }
    if (m_vod_stream->seekByTime(speed >= 0 ? m_play_info.playBeginTime : m_play_info.playEndTime) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "seekByTime failed!\n");
        return -1;
    }
    return 0;
}

// Reports the window last worked out by playByByte(), or the constructor's defaults before that. A
// null pointer skips its side.
int CVodDataSource::getByteRange(std::int64_t* begin, std::int64_t* end)
{
    Infra::CGuard guard(m_play_info.mutex);
    if (begin)
        *begin = m_play_info.beginPos;
    if (end)
        *end = m_play_info.endPos;
    return 0;
}

// Each array that is not null receives the seven elements of writeTime().
int CVodDataSource::getClockRange(std::uint32_t* begin, std::uint32_t* end)
{
    Infra::CGuard guard(m_play_info.mutex);
    if (begin)
        writeTime(begin, m_play_info.playBeginTime);
    if (end)
        writeTime(end, m_play_info.playEndTime);
    return 0;
}

// Answers in microseconds from the file's beginning, the same scale playByNpt() takes: in a file
// beginning at 10:00:00, a place of 10:00:30 is reported as 30000000.
int CVodDataSource::getCurTime(std::int64_t* current, std::int64_t* end, int flag)
{
    Infra::CTime playBegin, playEnd, fileBegin;
    std::uint32_t st;
    {
        // Copied together under the lock so that the values match each other; the stream is asked
        // later without holding it.
        Infra::CGuard guard(m_play_info.mutex);
        playBegin = m_play_info.playBeginTime;
        playEnd = m_play_info.playEndTime;
        fileBegin = m_file_info.fileBeginTime;
        st = m_play_info.state;
    }
    if (current) {
        Infra::CTime now;
        // Before the first start, or with a non-zero flag, the window's beginning stands for the
        // current time. Otherwise the stream's place is used, and a value of -1 tells that it
        // could not be read, although the call still returns 0.
        if (st == stateCreated || flag)
            *current = microsBetween(playBegin, fileBegin);
        else if (m_vod_stream && m_vod_stream->getCurTime(now) == 0)
            *current = microsBetween(now, fileBegin);
        else
            *current = -1;
    }
    if (end)
        *end = microsBetween(playEnd, fileBegin);
    return 0;
}

int CVodDataSource::pause()
{
    if (m_vod_stream == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid process for user!\n");
        return -1;
    }
    if (m_vod_stream->pause() < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream pause failed\n");
        return -1;
    }
    // The state changes only after the stream has really paused. It is this state that makes the
    // next start() resume instead of starting anew.
    Infra::CGuard guard(m_play_info.mutex);
    m_play_info.state = statePaused;
    return 0;
}

void CVodDataSource::onFrameSent(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    if (m_vod_stream)
        m_vod_stream->transportNotice(a, b, c);
}

int CVodDataSource::updateMedia(const MediaParameter& parameter)
{
    if (m_transformat_channel == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_transformat_channel is NULL!\n");
        return -1;
    }
    // Goes straight to the channel and leaves m_parameter alone, the copy that a first start()
    // hands over.
    m_transformat_channel->setParameter(parameter);
    return 0;
}

int CVodDataSource::destroy()
{
    // The stream goes first, because its callbacks point at this object and feed the channel
    // released next.
    if (m_vod_stream) {
        m_vod_stream->destroy();
        m_vod_stream = nullptr;
    }
    if (m_transformat_channel) {
        m_transformat_channel->destroy();
        m_transformat_channel = nullptr;
    }
    // The object must have been made with new, and nothing may touch it after this call.
    delete this;
    return 0;
}

int CVodDataSource::state()
{
    Infra::CGuard guard(m_play_info.mutex);
    return static_cast<int>(m_play_info.state);
}

void CVodDataSource::onData(int mediaIndex, CMediaFrame& frame)
{
    if (!frame.valid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "vod stream invalid frame!\n");
        return;
    }
    // Dropped before conversion, so the channel never sees the frames left out.
    if (m_iFrameOnly && !keyFrame(frame.getType()))
        return;
    setFrameLevel(frame);
    if (m_transformat_channel)
        m_transformat_channel->inputFrame(mediaIndex, frame);
}

void CVodDataSource::onEvent(int event, const MediaParameter& parameter)
{
    if (event == IVodStream::eventSdpChange)
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "VOD data source sdp change, need close session.\n");
    if (event == IVodStream::eventPlayComplete) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "VOD data source streamEventFilePlayComplete.\n");
        // The completed state lets the next start() repeat the recording.
        Infra::CGuard guard(m_play_info.mutex);
        m_play_info.state = statePlayComplete;
    }
    if (event == IVodStream::eventReady && m_vod_stream) {
        std::int64_t b = 0, e = 0;
        Infra::CTime tb, te;
        // Bytes are queried only in byte mode; every other mode, including none, queries times.
        // The stream is asked before the lock is taken, and a failed query leaves the previous
        // range in place.
        bool bytes = m_playMode == playModeByte;
        int ret = bytes ? m_vod_stream->getFileByteRange(b, e) : m_vod_stream->getFileTimeRange(tb, te);
        Infra::CGuard guard(m_play_info.mutex);
        if (ret == 0 && bytes) {
            m_file_info.fileBeginPos = b;
            m_file_info.fileEndPos = e;
        } else if (ret == 0) {
            m_file_info.fileBeginTime = tb;
            m_file_info.fileEndTime = te;
        }
    }
    if (event == IVodStream::eventReady || event == IVodStream::eventSdpChange) {
        // start() reads m_parameter under this same mutex, so the copy cannot change while it is
        // handed to the channel.
        Infra::CGuard guard(m_play_info.mutex);
        m_parameter = parameter;
    }
    // Runs with no guard held, so a handler may call methods that lock the mutex, and it already
    // sees the new range, state and parameters.
    notifyEvent(event, parameter);
}

} // namespace StreamSvr
} // namespace Orvane
