/*
 * Feeds one live stream to the consumers of several packet types. init gets the stream from the
 * caller's procedure and hooks onStreamEvent to it; that callback moves m_status to 2 and keeps
 * the last event and parameter, which start needs before it attaches a consumer. setPacketAttr
 * must have built the channel of a packet type before start can find it, and onStreamData hands
 * incoming frames to the channels in the map. m_stateMutex covers status, events and late
 * registrants, m_mapMutex the channel map, and m_runMutex the starting and stopping of the stream.
 * addRef raises two counters that release and stop lower separately, and destroy refuses while a
 * stop is still owed.
 */
#include "streamsvr/session/LiveDataSource.h"

#include <cstring>

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/TransformatChannel.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Holds the recursive state mutex for a scope. init leaves and re-enters the mutex by hand inside
// such a scope, which works only because the two calls balance before the destructor leaves it for
// the last time.
class CStateGuard
{
public:
    explicit CStateGuard(Infra::CRecursiveMutex& m) : m_mutex(m) { m_mutex.enter(); }
    ~CStateGuard() { m_mutex.leave(); }

private:
    Infra::CRecursiveMutex& m_mutex;
};

// Common answer of the reserved methods: the last error is set before false is returned, so the
// caller can read the reason.
bool reservedSlot()
{
    Infra::setLastError(Component::errorNotSupported);
    return false;
}

} // namespace

void LiveStreamInfo::clear()
{
    type = 0;
    // Zeroes the whole buffer, not just its first byte, so a shorter text copied in later is still
    // followed by a NUL.
    std::memset(text, 0, sizeof(text));
    words[0] = words[1] = words[2] = 0;
    value = -1;
}

MediaParameter LiveStreamInfo::toMediaParameter() const
{
    MediaParameter p;
    p.type = static_cast<int>(type);
    // The length is bounded by the buffer: a text that fills all 5120 bytes without a NUL is taken
    // whole instead of being read past its end.
    p.text.assign(text, strnlen(text, sizeof(text)));
    for (int i = 0; i < 3; ++i)
        p.words[i] = static_cast<std::int32_t>(words[i]);
    p.value = value;
    return p;
}

bool ILiveStreamSource::reserved1() { return reservedSlot(); }
bool ILiveStreamSource::reserved2() { return reservedSlot(); }
bool ILiveStreamSource::reserved3() { return reservedSlot(); }
bool ILiveStreamSource::reserved4() { return reservedSlot(); }
bool ILiveStreamSource::reserved5() { return reservedSlot(); }
bool ILiveStreamSource::reserved6() { return reservedSlot(); }
bool ILiveStreamSource::reserved7() { return reservedSlot(); }
bool ILiveStreamSource::reserved8() { return reservedSlot(); }
bool ILiveStreamSource::reserved9() { return reservedSlot(); }
bool ILiveStreamSource::reserved10() { return reservedSlot(); }
bool ILiveStreamSource::reserved11() { return reservedSlot(); }
bool ILiveStreamSource::reserved12() { return reservedSlot(); }

// A last event of -1 means none has come yet, which start refuses because it accepts only 0 and
// 12. Status 0 lets the first init create the stream.
CLiveDataSource::CLiveDataSource(const char* sourceId)
    : CDataSource(sourceId), m_start_flag(false), m_live_stream(nullptr), m_status(0), m_lastEvent(-1), m_ref(0),
      m_stopref(0)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "create live data source, source id:%s\n", getSourceId());
}

CLiveDataSource::~CLiveDataSource()
{
    // The stream goes before the channels because onStreamData, its data callback, walks the map
    // of channels deleted below.
    if (ILiveStreamSource* stream = m_live_stream.exchange(nullptr))
        stream->destroy();
    // The map owns its channels; those that stop has not already removed are destroyed here.
    for (std::map<int, CTransformatChannel*>::value_type& e : m_channel_map)
        e.second->destroy();
    m_channel_map.clear();
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "destroy live data source\n");
}

// Status 0 means not initialised, 1 that the stream accepted init but has raised no event, 2 that
// an event has arrived. In states 1 and 2 proc is not called again; in state 2 the call serves to
// replay the last event to late registrants.
int CLiveDataSource::init(const LiveStreamCreateProc& proc)
{
    if (proc.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid proc.\n");
        return -1;
    }
    CStateGuard guard(m_stateMutex);
    if (m_status == 0) {
        // A stream whose init failed stays in m_live_stream, so another attempt while the status
        // is still 0 reuses it instead of asking proc for a second one.
        ILiveStreamSource* stream = m_live_stream.load();
        if (stream == nullptr) {
            stream = proc(getSourceId());
            if (stream == nullptr) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "create stream failed, stream id:%s\n", getSourceId());
                return -1;
            }
            m_live_stream = stream;
        }
        // The stream may raise its first event from inside init.
        if (stream->init(ILiveStreamSource::EventProc(&CLiveDataSource::onStreamEvent, this)) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "init stream failed. stream id:%s\n", getSourceId());
            return -1;
        }
        // onStreamEvent may already have run on this thread inside stream->init, which the
        // recursive mutex allows, and set status 2. The test keeps that from being lowered to 1.
        if (m_status == 0)
            m_status = 1;
        return 0;
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo,
                      "live data source is initing or init finished!sourceID:%s, eventtype=%d \n", getSourceId(),
                      m_lastEvent);
    if (m_status == 2) {
        // Late registrants hear the stream's last event, without the state lock.
        while (!m_late.empty()) {
            // The entry is copied and removed before the lock is released, so another thread
            // draining the list at the same time cannot call it twice. Event and parameter are
            // copied for the same reason: onStreamEvent may replace them meanwhile.
            DataSourceEventProc late = m_late.front();
            m_late.pop_front();
            int last = m_lastEvent;
            MediaParameter parameter = m_parameter;
            m_stateMutex.leave();
            // Event 12 does not store a parameter of its own, so the registrant first hears event
            // 0 with the stored one. After a stream raised 0 and then 12, a late registrant gets
            // 0, 12; after 0 alone it gets just 0.
            if (last == 12)
                late(0, parameter);
            late(last, parameter);
            // Taken again before m_late is tested, and so that the guard's own leave stays
            // balanced.
            m_stateMutex.enter();
        }
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "CLiveDataSource::init end.\n");
    return 0;
}

// A registrant that comes when the status is already 2 has missed the first event, so it is also
// queued in m_late for the next init call to replay. Register first, then call init.
int CLiveDataSource::registerEventProc(const DataSourceEventProc& proc)
{
    CStateGuard guard(m_stateMutex);
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CLiveDataSource::registerEventProc, status=%d\n", m_status);
    bool late = m_status == 2;
    if (late)
        m_late.push_back(proc);
    // The state lock is held from the push through this call, so on failure the last entry of
    // m_late is still this proc.
    if (CDataSource::registerEventProc(proc) < 0) {
        // Not registered, so not to be called at init either.
        if (late)
            m_late.pop_back();
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "register event proc falied!\n");
        return -1;
    }
    return 0;
}

// Takes the proc out of the replay queue first, so that a consumer leaving between register and
// init is not called by a later init. One matching entry is removed per call, and the state lock
// is released before the base class is entered.
int CLiveDataSource::unRegisterEventProc(const DataSourceEventProc& proc)
{
    {
        CStateGuard guard(m_stateMutex);
        for (std::list<DataSourceEventProc>::iterator it = m_late.begin(); it != m_late.end(); ++it) {
            if (*it == proc) {
                m_late.erase(it);
                break;
            }
        }
    }
    return CDataSource::unRegisterEventProc(proc);
}

void CLiveDataSource::onStreamEvent(int event, const LiveStreamInfo& info)
{
    // Converted before the lock is taken, so copying the text does not hold up other users of the
    // state.
    MediaParameter p = info.toMediaParameter();
    {
        CStateGuard guard(m_stateMutex);
        m_status = 2;
        // Events 2, 14 and 16 do not change whether the stream can be started. If they replaced
        // the last event, start would refuse a running stream: after 0 and then 2, m_lastEvent
        // stays 0 while m_parameter is the one of event 2.
        if (event != 2 && event != 14 && event != 16)
            m_lastEvent = event;
        if (event == 0 || event == 2)
            m_parameter = p;
    }
    // Called after this method's own hold on the state lock ends. When the stream raises the event
    // inside init, init's hold on the same thread is still in place.
    notifyEvent(event, p);
}

int CLiveDataSource::start(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "begin start live data source. \n");
    MediaParameter parameter;
    {
        CStateGuard guard(m_stateMutex);
        // The stream must have raised an event, and the last one kept must be 0 or 12. After an
        // event 4, for example, start fails until a new 0 or 12 arrives.
        if (m_status != 2 || (m_lastEvent != 0 && m_lastEvent != 12)) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "live data source user process crushed!\n");
            return -1;
        }
        // Copied out so that the state lock is not held while the map lock is taken.
        parameter = m_parameter;
    }
    {
        Infra::CGuard guard(m_mapMutex);
        std::map<int, CTransformatChannel*>::iterator it = m_channel_map.find(dstPacketType);
        if (it == m_channel_map.end()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "cannot find dst_packet %d from channel_map\n", dstPacketType);
            if (m_channel_map.empty())
                STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "channel_map is empty. \n");
            for (std::map<int, CTransformatChannel*>::value_type& e : m_channel_map)
                STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "channel_map has %d \n", e.first);
            return -1;
        }
        // The channel gets the stream's parameter before the consumer is attached to it.
        it->second->setParameter(parameter);
        if (it->second->attach(proc, sender) < 0)
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "attach data proc failed, dstPacketType:%d.\n", dstPacketType);
    }
    // The stream is started and stopped under its own lock, which none of
    // its callbacks takes: two sessions starting at once start it once.
    Infra::CGuard run(m_runMutex);
    ILiveStreamSource* stream = m_live_stream.load();
    // The first consumer starts the stream. Later ones find it running and ask for a key frame,
    // since a decoder joining in the middle needs one to begin. The default setIFrame returns -1,
    // so a stream must override it for a second start to succeed.
    if (!m_start_flag.load()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "begin start stream source. \n");
        if (stream && stream->start(ILiveStreamSource::DataProc(&CLiveDataSource::onStreamData, this)) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "start streamsource failed.\n");
            return -1;
        }
        // Set only after the stream has accepted start, so a failed start is tried again by the
        // next call.
        m_start_flag = true;
    } else if (stream && stream->setIFrame() < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "setIFrame failed.\n");
        return -1;
    }
    return 0;
}

int CLiveDataSource::stop(int dstPacketType, const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender)
{
    std::size_t mapSize = 0;
    {
        Infra::CGuard guard(m_mapMutex);
        std::map<int, CTransformatChannel*>::iterator it = m_channel_map.find(dstPacketType);
        if (it == m_channel_map.end()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "can't find this channel, dstPacketType:%d.\n", dstPacketType);
        } else {
            CTransformatChannel* channel = it->second;
            int ret = channel->detach(proc, sender);
            if (ret < 0)
                STREAMSVR_LOG_OBJ(CStreamLog::levelWarn,
                                  "detach data proc failed, dstPacketType:%d,num:%d, mapnum:%d, m_start_flag=%d \n",
                                  dstPacketType, channel->count(), int(m_channel_map.size()), int(m_start_flag.load()));
            // A positive result from detach keeps the channel. It goes when detach returns 0, or
            // when detach fails on a channel that has no consumers at all.
            if (ret == 0 || (ret < 0 && channel->count() == 0)) {
                channel->destroy();
                m_channel_map.erase(it);
            }
        }
        mapSize = m_channel_map.size();
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "live data source stop, mapsize:%d, m_ref:%ld, m_start_flag:%d. \n",
                      int(mapSize), long(m_ref.load()), int(m_start_flag.load()));
    {
        // The run lock is taken before the map lock. start releases the map lock before it takes
        // the run lock, so the two methods cannot block each other.
        Infra::CGuard run(m_runMutex);
        bool empty;
        {
            Infra::CGuard guard(m_mapMutex);
            // Read again instead of using mapSize, because setPacketAttr may have added a channel
            // since the first lock was released.
            empty = m_channel_map.empty();
        }
        // A holder that has a reference but no channel yet keeps the stream running, so the last
        // user must call release before stop for the stream to end here.
        if (empty && m_ref.load() == 0 && m_start_flag.load()) {
            if (ILiveStreamSource* stream = m_live_stream.load())
                stream->stop();
            m_start_flag = false;
        }
    }
    // Lowered last, and also when no channel was found: destroy refuses while this count is
    // non-zero, which keeps the object alive during the work above.
    --m_stopref;
    return 0;
}

int CLiveDataSource::setPacketAttr(int d, int mediaIndex, std::uint8_t interleavedChannel,
                                   const TransformatCreateProc& proc, int packetSize)
{
    Infra::CGuard guard(m_mapMutex);
    m_userCreateProc = proc;
    ILiveStreamSource* stream = m_live_stream.load();
    if (stream == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_live_stream is null \n");
        return -1;
    }
    int s = stream->getPacketType();
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CLiveDataSource::setPacketAttr, srcPacketType=%d, dstPacketType=%d\n",
                      s, d);
    // A second session using the same packet type shares the existing channel: its track info is
    // added, but its packet size is not applied to the transformat already made.
    std::map<int, CTransformatChannel*>::iterator it = m_channel_map.find(d);
    if (it != m_channel_map.end()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo,
                          "setPacketAttr dstPackeType in m_channel_map, add directly. mediaIndex=%d, "
                          "interleavedChannel=%d\n",
                          mediaIndex, int(interleavedChannel));
        it->second->setTrackInfo(mediaIndex, interleavedChannel);
        return 0;
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "setPacketAttr _dst %d _src %d _mediaindex %d \n", d, s, mediaIndex);
    ITransformat* transformat = nullptr;
    // When source and destination types are equal no conversion is needed, and the channel is
    // created with a null transformat.
    if (d != s) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "_mediaindex %d _srcpackettype %d _dstpackettype %d\n", mediaIndex,
                          s, d);
        transformat = createTransformat(s, d);
        if (transformat == nullptr) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get transformat failed! src Type: %d, dst Type:%d\n", s, d);
            return -1;
        }
        std::int32_t size = packetSize;
        transformat->setOption("PKTSIZE", &size, 4);
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "setPacketAttr success.mediaIndex=%d, interleavedChannel=%d \n",
                      mediaIndex, int(interleavedChannel));
    CTransformatChannel* channel = CTransformatChannel::create(transformat);
    // Without a channel to take it over, the transformat still belongs to this method and is
    // destroyed here.
    if (channel == nullptr) {
        if (transformat)
            transformat->destroy();
        return -1;
    }
    channel->setTrackInfo(mediaIndex, interleavedChannel);
    m_channel_map[d] = channel;
    return 0;
}

// Returns 0 even when neither the channel nor the stream supplied anything, leaving the record as
// it was, so callers zero it beforehand.
int CLiveDataSource::getTrackInfo(MediaTrackInfo* info, int mediaIndex, int packetType)
{
    if (info == nullptr)
        return -1;
    Infra::CGuard guard(m_mapMutex);
    if (packetType == 2 || packetType == 3 || packetType == 5) {
        std::map<int, CTransformatChannel*>::iterator it = m_channel_map.find(packetType);
        if (it != m_channel_map.end())
            it->second->getTrackInfo(info, mediaIndex);
    }
    // The stream's own per-track value, when it reports any, replaces the ssrc the channel filled
    // in. The index check keeps the read inside the eight-entry array.
    if (ILiveStreamSource* stream = m_live_stream.load()) {
        std::uint32_t values[8] = {0};
        std::uint32_t count = 8;
        stream->getTrackValues(values, &count);
        if (count != 0 && mediaIndex >= 0 && mediaIndex < 8)
            info->ssrc = values[mediaIndex];
    }
    return 0;
}

int CLiveDataSource::enableMedia(int mediaIndex)
{
    ILiveStreamSource* stream = m_live_stream.load();
    return stream ? stream->enableMedia(mediaIndex) : -1;
}

int CLiveDataSource::disableMedia(int mediaIndex)
{
    ILiveStreamSource* stream = m_live_stream.load();
    return stream ? stream->disableMedia(mediaIndex) : -1;
}

// Reaches the channels present at the time of the call; the adapter is not kept here for channels
// that setPacketAttr adds later.
int CLiveDataSource::setMediaAdapter(MediaAdapterPtr adapter)
{
    Infra::CGuard guard(m_mapMutex);
    for (std::map<int, CTransformatChannel*>::value_type& e : m_channel_map)
        e.second->setMediaAdapter(adapter);
    return 0;
}

int CLiveDataSource::getTransformatChannel(int dstPacketType, std::int64_t* out)
{
    Infra::CGuard guard(m_mapMutex);
    std::map<int, CTransformatChannel*>::iterator it = m_channel_map.find(dstPacketType);
    if (it == m_channel_map.end()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get TransforamtChnannel failed for type = %d\n", dstPacketType);
        return -1;
    }
    // The address is lent as an integer. The map still owns the channel, and stop destroys it once
    // its last consumer is detached.
    if (out)
        *out = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(it->second));
    return 0;
}

int CLiveDataSource::destroy()
{
    if (m_stopref.load() != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "destroy data source failed, m_stopref:%ld \n",
                          long(m_stopref.load()));
        return -1;
    }
    std::size_t n;
    {
        // The guard must end before the delete below, which destroys the mutex with the object.
        Infra::CGuard guard(m_mapMutex);
        n = m_channel_map.size();
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "destroy data source:%p, channel num:%d\n", static_cast<void*>(this),
                      int(n));
    delete this;
    return 0;
}

// Each reference also promises one later stop, which is counted separately.
long CLiveDataSource::addRef()
{
    ++m_stopref;
    return ++m_ref;
}

// Neither deletes the source nor lowers m_stopref: the caller still owes its stop.
long CLiveDataSource::release() { return --m_ref; }
long CLiveDataSource::getRefCount() { return m_ref.load(); }

void CLiveDataSource::onStreamData(int mediaIndex, CMediaFrame& frame)
{
    setFrameLevel(frame);
    // Held while the channels work on the frame, so stop cannot destroy a channel in the middle of
    // a delivery.
    Infra::CGuard guard(m_mapMutex);
    for (std::map<int, CTransformatChannel*>::value_type& e : m_channel_map)
        e.second->inputFrame(mediaIndex, frame);
}

int CLiveDataSource::status()
{
    CStateGuard guard(m_stateMutex);
    return m_status;
}

bool CLiveDataSource::streamStarted() { return m_start_flag.load(); }

std::size_t CLiveDataSource::channelCount()
{
    Infra::CGuard guard(m_mapMutex);
    return m_channel_map.size();
}

} // namespace StreamSvr
} // namespace Orvane
