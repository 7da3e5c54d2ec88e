// Fakes around a media session: a data source installed through the
// data-source manager's seam that records its calls, a transport channel that
// records what is sent and injects received packets, an observer that records
// events, an SRTP component and a capture of the media-library log.
#ifndef LUMA_TESTS_SUPPORT_MEDIASESSIONFAKES_H
#define LUMA_TESTS_SUPPORT_MEDIASESSIONFAKES_H

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/StreamLogCapture.h"
#include "support/StreamSessionTestUtil.h"
#include "component/ComponentHelper.h"
#include "infra/Version.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/DataSource.h"
#include "streamsvr/session/MediaSession.h"
#include "streamsvr/session/TransportChannel.h"

namespace SessionTest {

// Test doubles that stand in for the parts around a media session, steered by public result fields
// and read back through recorded calls. FakeSourceMaker gives the source manager a callback that
// builds a FakeDataSource, which writes its calls as text lines, put together by format(), into
// the maker's SourceCalls. Input runs the other way: raise(), deliver() and inject() pass events
// and frames to procs registered earlier, so registration has to come first. The recorders guard
// their lists with a mutex and return copies, so a test can look while other threads still record.
inline std::string format(const char* f, long long a = 0, long long b = 0, long long c = 0)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// What a fake data source was asked, in order; outlives the source.
struct SourceCalls
{
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(s);
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
    // Counts entries that start with prefix, so arguments can be left out: "start" counts both
    // "start 0" and "start 1". A prefix can also catch more than one kind of entry, as
    // "setMediaAdapter" includes "setMediaAdapter null".
    int count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> g(mutex);
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    // Needs the whole entry, arguments included: after "start 0" was logged, has("start") is
    // false.
    bool has(const std::string& call)
    {
        std::lock_guard<std::mutex> g(mutex);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.clear();
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

class FakeDataSource : public CDataSource
{
public:
    // The log is borrowed and must outlive the source, since even the destructor writes to it.
    FakeDataSource(const char* id, SourceCalls* log) : CDataSource(id), log(log)
    {
        // Gives plain members of the array elements a known value, which default initialisation
        // alone need not do.
        for (MediaTrackInfo& t : tracks)
            t = MediaTrackInfo();
    }
    // Lets a test tell real destruction from a mere destroy() request; through destroy() the log
    // reads "destroy", then "deleted".
    ~FakeDataSource() override { log->add("deleted"); }

    int registerEventProc(const DataSourceEventProc& proc) override
    {
        log->add("registerEventProc");
        // A negative registerResult is returned without registering in the base, so the proc is
        // refused for real. Otherwise the base registers it and its own result is returned.
        return registerResult < 0 ? registerResult : CDataSource::registerEventProc(proc);
    }
    int unRegisterEventProc(const DataSourceEventProc& proc) override
    {
        log->add("unRegisterEventProc");
        return CDataSource::unRegisterEventProc(proc);
    }
    // The create proc is ignored; the entry only shows which of the two overloads was chosen.
    int init(const LiveStreamCreateProc&) override
    {
        log->add("initLive");
        return initResult;
    }
    int init(const VodStreamCreateProc&) override
    {
        log->add("initVod");
        return initResult;
    }
    int start(int type, const DataSourceDataProc& proc, Orvane::NetFramework::CMediaStreamSender*) override
    {
        log->add(format("start %lld", type));
        std::lock_guard<std::mutex> g(procMutex);
        // One proc is held whatever the type, so a later start() replaces it. It is stored even
        // when startResult reports a failure.
        dataProc = proc;
        return startResult;
    }
    int stop(int type, const DataSourceDataProc& proc, Orvane::NetFramework::CMediaStreamSender*) override
    {
        log->add(format("stop %lld", type));
        std::lock_guard<std::mutex> g(procMutex);
        // Only the proc now held is cleared. After start() with A and then with B, a stop() with A
        // leaves B receiving frames.
        if (dataProc == proc)
            dataProc = DataSourceDataProc();
        return 0;
    }
    int getTrackInfo(MediaTrackInfo* info, int index, int type) override
    {
        log->add(format("getTrackInfo %lld %lld", index, type));
        std::lock_guard<std::mutex> g(procMutex);
        // The range test comes first because it guards the array access. An index outside 0 to 7,
        // or a track never given to setTrack(), yields -1 and leaves *info untouched.
        if (index < 0 || index >= 8 || !hasTrack[index])
            return -1;
        *info = tracks[index];
        return 0;
    }
    int refreshTrackInfo(int index) override
    {
        log->add(format("refreshTrackInfo %lld", index));
        return 0;
    }
    int setPacketAttr(int type, int index, std::uint8_t channel, const TransformatCreateProc&, int size) override
    {
        // format() takes at most three values, so the fourth is appended by a second call.
        log->add(format("setPacketAttr %lld %lld %lld", type, index, channel) + format(" %lld", size));
        return packetAttrResult;
    }
    int enableMedia(int index) override
    {
        log->add(format("enableMedia %lld", index));
        return enableResult;
    }
    int disableMedia(int index) override
    {
        log->add(format("disableMedia %lld", index));
        return 0;
    }
    int playByRange(std::int32_t a, std::int32_t b, float) override
    {
        log->add(format("playByRange %lld %lld", a, b));
        return playResult;
    }
    int playByByte(const std::int64_t* b, const std::int64_t* e, float, std::uint8_t f) override
    {
        log->add(format("playByByte %lld %lld %lld", *b, *e, f));
        return playResult;
    }
    int playByClock(const DataSourceTime* b, const DataSourceTime* e, float, std::uint8_t) override
    {
        log->add(format("playByClock %lld %lld", b->year, e->year));
        return playResult;
    }
    int playByNpt(std::int64_t b, std::int64_t e, float speed, std::uint8_t f) override
    {
        // Speed is logged in hundredths, cut to a whole number, to keep floating-point text out of
        // the log: playByNpt(0, 5000, 1.5f, 1) gives "playByNpt 0 5000 1 x150".
        log->add(format("playByNpt %lld %lld %lld", b, e, f) + format(" x%lld", static_cast<long long>(speed * 100)));
        return playResult;
    }
    int getByteRange(std::int64_t* b, std::int64_t* e) override
    {
        // The incoming values are logged before they are overwritten, so the caller must have set
        // both.
        log->add(format("getByteRange %lld %lld", *b, *e));
        *b = 100;
        *e = 5000;
        return 0;
    }
    int getClockRange(std::uint32_t* b, std::uint32_t* e) override
    {
        log->add("getClockRange");
        // Both arrays need room for seven elements. They get 2020 to 2026 and 2030 to 2036, so
        // each field has a value of its own and a mixed-up one shows.
        for (int i = 0; i < 7; ++i) {
            b[i] = static_cast<std::uint32_t>(2020 + i);
            e[i] = static_cast<std::uint32_t>(2030 + i);
        }
        return 0;
    }
    int getCurTime(std::int64_t* current, std::int64_t* end, int flag) override
    {
        log->add(format("getCurTime %lld", flag));
        *current = nptBeginUs;
        *end = nptEndUs;
        return 0;
    }
    int pause() override
    {
        log->add("pause");
        return pauseResult;
    }
    int setMediaAdapter(MediaAdapterPtr adapter) override
    {
        log->add(adapter.get() ? "setMediaAdapter" : "setMediaAdapter null");
        return 0;
    }
    void onFrameSent(std::uint32_t a, std::uint32_t b, std::uint32_t c) override
    {
        log->add(format("onFrameSent %lld %lld %lld", a, b, c));
    }
    int getTransformatChannel(int type, std::int64_t* out) override
    {
        log->add(format("getTransformatChannel %lld", type));
        *out = 4242;
        return 0;
    }
    int updateMedia(const MediaParameter& p) override
    {
        log->add("updateMedia " + p.text);
        return 7;
    }
    int destroy() override
    {
        log->add("destroy");
        // The source must have been created with new, and no member may be touched after this
        // line; the log entry is therefore written first.
        delete this;
        return 0;
    }
    // The count is only kept for inspection: release() reaching zero deletes nothing, destruction
    // is left to destroy().
    long addRef() override { return ++refs; }
    long release() override { return --refs; }
    long getRefCount() override { return refs; }

    void raise(int event, const MediaParameter& p = MediaParameter()) { notifyEvent(event, p); }
    void deliver(int index, CMediaFrame frame)
    {
        // The proc is copied under the lock and called after it is released, so that it may call
        // back into stop() or getTrackInfo(), which take the same mutex. A stop() in the meantime
        // does not cancel a call already under way. Without a proc the frame is dropped.
        DataSourceDataProc proc;
        {
            std::lock_guard<std::mutex> g(procMutex);
            proc = dataProc;
        }
        if (!proc.empty())
            proc(index, frame);
    }
    // The index is used as it is and must lie in 0 to 7.
    void setTrack(int index, const MediaTrackInfo& t)
    {
        std::lock_guard<std::mutex> g(procMutex);
        tracks[index] = t;
        hasTrack[index] = true;
    }

    SourceCalls* log;
    // Guards dataProc, tracks and hasTrack; the log has its own mutex.
    std::mutex procMutex;
    DataSourceDataProc dataProc;
    MediaTrackInfo tracks[8];
    bool hasTrack[8] = {};
    int registerResult = 0, initResult = 0, startResult = 0, packetAttrResult = 0, enableResult = 0;
    int playResult = 0, pauseResult = 0;
    std::int64_t nptBeginUs = 0, nptEndUs = 0;
    std::atomic<long> refs{0};
};

// Installs itself as the manager's source maker for its lifetime.
class FakeSourceMaker
{
public:
    // The callback holds a plain pointer to this maker. The destructor installs an empty proc
    // rather than the previous one, so the lifetimes of two makers should not overlap.
    FakeSourceMaker()
    {
        CDataSourceManager::instance()->setCreateProc(CDataSourceManager::CreateProc(&FakeSourceMaker::make, this));
    }
    ~FakeSourceMaker() { CDataSourceManager::instance()->setCreateProc(CDataSourceManager::CreateProc()); }
    CDataSource* make(int type, const char* id)
    {
        // Counted before the refusal, so made and lastType also cover requests answered with null.
        ++made;
        lastType = type;
        if (refuse)
            return nullptr;
        source = new FakeDataSource(id, &calls);
        return source;
    }
    // Shared by every source this maker builds, so the maker has to outlive them.
    SourceCalls calls;
    // The source made last, not owned here; the pointer is stale once that source was destroyed.
    FakeDataSource* source = nullptr;
    std::atomic<int> made{0};
    int lastType = -1;
    bool refuse = false;
};

class FakeChannel : public CTransportChannel
{
public:
    struct Sent
    {
        int channel;
        Bytes bytes;
        int level;
        int type;
    };
    int setTransStrategyProcessor(CTransportStrategy*) override { return -1; }
    int setMediaAdapter(IMediaAdapter*) override { return -1; }
    int setMediaCallback(const MediaProc& p) override
    {
        mediaProc = p;
        return mediaResult;
    }
    int sendMedia(CMediaFrame& frame, int channel, int) override
    {
        std::lock_guard<std::mutex> g(mutex);
        // Recorded before sendResult is returned, so a send that reports failure appears in the
        // list too.
        sent.push_back({channel, bytesOf(frame), frame.getLevel(), frame.getType()});
        return sendResult;
    }
    void stop() override {}
    int setStrategy(int, const void*) override { return 0; }
    void setFrameState(CFrameState* s) override { frameState = s; }
    int getStrategy(int option, std::uint8_t* value) override
    {
        // Only option 1 is answered, and only when bypassAnswer is not negative; otherwise *value
        // stays as it was. With bypassAnswer 1 the caller gets 1 and result 0.
        if (option != 1 || bypassAnswer < 0)
            return -1;
        *value = static_cast<std::uint8_t>(bypassAnswer);
        return 0;
    }
    int setFrameSentCallback(const FrameSentProc& p) override
    {
        frameSent = p;
        return 0;
    }
    // Plays a received packet into the session on the caller's thread. setMediaCallback() must
    // have stored a proc before.
    void inject(int channel, const Bytes& b)
    {
        CMediaFrame f = frameOf(b);
        mediaProc(channel, f);
    }
    std::vector<Sent> snapshot()
    {
        std::lock_guard<std::mutex> g(mutex);
        return sent;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return sent.size();
    }

    MediaProc mediaProc;
    FrameSentProc frameSent;
    CFrameState* frameState = nullptr;
    int mediaResult = 0, sendResult = 0, bypassAnswer = -1;
    std::mutex mutex;
    std::vector<Sent> sent;
};

class FakeObserver : public IMediaEventObserver
{
public:
    struct Event
    {
        int event;
        std::uint32_t value;
        // True when the event came through onSessionEvent(), false for onEvent(); count() keeps
        // the two routes apart by it.
        bool session;
        bool withInfo;
        std::uint32_t index;
        std::uint32_t length;
        Bytes data;
    };
    std::int32_t onEvent(std::int32_t e, std::uint32_t v) override
    {
        std::lock_guard<std::mutex> g(mutex);
        events.push_back({e, v, false, false, 0, 0, Bytes()});
        return 0;
    }
    std::int32_t onSessionEvent(std::int32_t e, MediaEventInfo* info) override
    {
        // Packet events are only counted, so they appear in neither snapshot() nor count() and do
        // not swell the list.
        if (e == mediaEventPacket) {
            ++packets;
            return 0;
        }
        Event ev = {e, 0, true, info != nullptr, 0, 0, Bytes()};
        if (info) {
            ev.index = info->index;
            ev.length = info->length;
            const std::uint8_t* p = static_cast<const std::uint8_t*>(info->data);
            // The bytes are copied so that a test can read them after the callback has returned.
            // With null data the copy stays empty while length keeps the reported value.
            if (p)
                ev.data.assign(p, p + info->length);
            EXPECT_EQ(0u, info->reserved);
        }
        std::lock_guard<std::mutex> g(mutex);
        events.push_back(ev);
        return 0;
    }
    std::vector<Event> snapshot()
    {
        std::lock_guard<std::mutex> g(mutex);
        return events;
    }
    int count(int e, bool session)
    {
        std::lock_guard<std::mutex> g(mutex);
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const Event& x) { return x.event == e && x.session == session; }));
    }
    std::mutex mutex;
    std::vector<Event> events;
    std::atomic<int> packets{0};
};

// An SRTP component for the tests: "protects" by inverting the bytes and
// appending a tag of tagLength bytes, or fails as told.
struct FakeSrtpState
{
    // protects counts calls, including those that fail.
    std::atomic<int> created{0}, inits{0}, protects{0};
    int initResult = 0;
    int protectResult = 0;
    std::uint32_t tagLength = 10;
    std::uint32_t claimExtra = 0;  // reported beyond what was written (a faulty component)
    std::string lastSuite;
};

class FakeSrtp : public ISrtpStream
{
public:
    explicit FakeSrtp(FakeSrtpState* s) : m_state(s) {}
    void destroy() override { delete this; }
    Orvane::Infra::CVersion getVersion() override { return Orvane::Infra::CVersion(); }
    int init(const SrtpParameter& p) override
    {
        ++m_state->inits;
        // A std::string must not be built from a null pointer, so a missing suite is stored as
        // empty text.
        m_state->lastSuite = p.cryptoSuite ? p.cryptoSuite : "";
        return m_state->initResult;
    }
    int protect(const std::uint8_t* in, std::uint32_t n, std::uint8_t* out, std::uint32_t* outLength) override
    {
        ++m_state->protects;
        if (m_state->protectResult < 0)
            return m_state->protectResult;
        // *outLength is the buffer's capacity on entry and the result's length on return. With n
        // 100 and a tag of 10, a capacity below 110 fails; otherwise 110 bytes are written and 110
        // plus claimExtra is reported.
        if (*outLength < n + m_state->tagLength)
            return -1;
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(~in[i]);
        for (std::uint32_t i = 0; i < m_state->tagLength; ++i)
            out[n + i] = 0xA5;
        *outLength = n + m_state->tagLength + m_state->claimExtra;
        return 0;
    }

private:
    FakeSrtpState* m_state;
};

// Registers the fake SRTP factory for its lifetime.
class FakeSrtpFactory : public ISrtpStream::IFactory
{
public:
    FakeSrtpFactory() { Orvane::Component::Detail::CComponentHelper::registerFactory("ISrtpStream", this); }
    ~FakeSrtpFactory() override { Orvane::Component::Detail::CComponentHelper::unregisterFactory("ISrtpStream", this); }
    Orvane::Component::ClassID getClassID() const override { return "Local"; }
    ISrtpStream* create() override
    {
        ++state.created;
        // The stream points into this factory's state, so the factory must outlive it; destroy()
        // frees the stream.
        return new FakeSrtp(&state);
    }
    FakeSrtpState state;
};

inline MediaConfigInfo mediaConfig(int index, std::uint32_t direction, int packetType = packetRtp)
{
    MediaConfigInfo c;
    c.mediaIndex = index;
    c.dataDirection = direction;
    // Each media index gets an even and odd channel pair: index 1 uses 2 for RTP and 3 for RTCP.
    c.rtp_channel = 2 * index;
    c.rtcp_channel = 2 * index + 1;
    c.pkttype = packetType;
    c.need_rtcp = 1;
    return c;
}

// An RTCP compound of the given types (each a minimal well-formed packet of
// 8 bytes, an RR of 32), padded by a trailing APP-like packet to total bytes
// when total is given.
inline Bytes rtcpCompound(const std::vector<int>& types, std::size_t total = 0)
{
    Bytes b;
    for (int t : types) {
        // The RTCP length field counts 32-bit words less one: 7 stands for the 32 bytes of a
        // receiver report with one block, 1 for 8 bytes.
        std::size_t words = t == 201 ? 7 : 1;
        // The first byte holds version 2 in its top bits and a count in the low five: 0x81
        // announces one report block (201) or one source (203).
        Bytes p = {static_cast<std::uint8_t>(t == 201 || t == 203 ? 0x81 : 0x80), static_cast<std::uint8_t>(t), 0,
                   static_cast<std::uint8_t>(words)};
        p.resize((words + 1) * 4, 0);
        b.insert(b.end(), p.begin(), p.end());
    }
    // A total no larger than the packets so far adds nothing.
    if (total > b.size()) {
        std::size_t rest = total - b.size();  // a multiple of 4 from 8
        // The length is split into high and low byte. For {201} and total 1400, rest is 1368, and
        // 1368 / 4 - 1 = 341 is stored as 0x01, 0x55.
        Bytes p = {0x80, 204, static_cast<std::uint8_t>((rest / 4 - 1) >> 8), static_cast<std::uint8_t>(rest / 4 - 1)};
        p.resize(rest, 0x11);
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

}  // namespace SessionTest

#endif
