#ifndef LUMA_TESTS_SUPPORT_FAKESTREAMSOURCE_H
#define LUMA_TESTS_SUPPORT_FAKESTREAMSOURCE_H

// A scripted stream source behind the "StreamSource" factories of the live
// and file classes, with an "Rtsp" client factory, for the media objects'
// tests from inside the library. Frames are emitted by the test (from any
// thread) to the attached procedures, as a network thread would.

#include <atomic>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "component/Client.h"
#include "component/ComponentHelper.h"
#include "infra/Function.h"
#include "streamapp/StreamSource.h"
#include "streamsvr/format/stream/MediaFrame.h"

namespace ApiTest {

using Orvane::Stream::CMediaFrame;
using Orvane::Stream::IStreamSource;

// A frame of the given type letter ('A', 'I', 'P', ...) with a body of these
// bytes and the time in seconds.
inline CMediaFrame makeFrame(const std::string& body, int type = 'P', double seconds = 0.0)
{
    CMediaFrame frame(static_cast<std::uint32_t>(body.size() ? body.size() : 1));
    frame.putBuffer(body.data(), static_cast<std::uint32_t>(body.size()));
    frame.setType(type);
    frame.setTime(seconds);
    return frame;
}

class FakeSource : public IStreamSource
{
public:
    void destroy() override
    {
        if (onDestroy)
            onDestroy(this);
        delete this;
    }
    Orvane::Infra::CVersion getVersion() override
    {
        return Orvane::Infra::CVersion("FakeSource", 1, 0, 0, "", "");
    }

    bool start(FrameProc proc) override
    {
        bool result = startOk.load();
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_calls.push_back("start");
            bool attached = false;
            for (const FrameProc& p : m_procs)
                attached = attached || p == proc;
            if (result && !attached) {
                m_procs.push_back(proc);
                ++starts;
            }
        }
        // Runs on the starting thread once the procedure is attached, as a
        // session that fails at once would deliver its empty frame.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            hook.swap(duringStart);
        }
        if (hook)
            hook();
        return result;
    }
    bool stop(FrameProc proc) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.push_back("stop");
        for (auto it = m_procs.begin(); it != m_procs.end(); ++it) {
            if (*it == proc) {
                m_procs.erase(it);
                ++stops;
                return true;
            }
        }
        return false;
    }
    bool pause() override { return record("pause", pauseOk.load()); }
    bool play() override { return record("play", playOk.load()); }
    bool setSpeed(float speed) override
    {
        char text[32];
        std::snprintf(text, sizeof(text), "speed %.3f", speed);
        return record(text, true);
    }
    bool seek(std::uint64_t position) override
    {
        return record("seek " + std::to_string(position), seekOk.load());
    }
    bool seekByNpt(std::uint64_t seconds) override
    {
        return record("npt " + std::to_string(seconds), seekOk.load());
    }
    bool getErrorCode(int& code) override
    {
        code = errorCode.load();
        return true;
    }
    bool setConfig(const Json::Value& config) override
    {
        Json::FastWriter writer;
        std::string text = writer.write(config);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return record("config " + text, configOk.load());
    }

    // Delivers to every attached procedure on the calling thread (an empty
    // frame: the stream failed or ended).
    void emit(CMediaFrame frame)
    {
        std::vector<FrameProc> procs;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            procs = m_procs;
        }
        for (const FrameProc& p : procs)
            p(frame);
    }
    void emitEnd() { emit(CMediaFrame()); }

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }
    int count(const std::string& call)
    {
        int n = 0;
        for (const std::string& c : calls())
            n += c == call;
        return n;
    }
    std::size_t attached()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_procs.size();
    }
    void clearCalls()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.clear();
    }

    std::atomic<bool> startOk{true};
    std::atomic<bool> pauseOk{true};
    std::atomic<bool> playOk{true};
    std::atomic<bool> seekOk{true};
    std::atomic<bool> configOk{true};
    std::atomic<int> errorCode{-1};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::function<void(FakeSource*)> onDestroy;
    // Called once by the next start.
    void setDuringStart(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        duringStart = std::move(hook);
    }

private:
    bool record(const std::string& call, bool result)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.push_back(call);
        return result;
    }

    std::mutex m_mutex;
    std::function<void()> duringStart;
    std::vector<FrameProc> m_procs;
    std::vector<std::string> m_calls;
};

// The "Rtsp" client: only an id, always logged in.
class FakeRtspClient : public Orvane::Component::IClient
{
public:
    void destroy() override { delete this; }
    Orvane::Infra::CVersion getVersion() override
    {
        return Orvane::Infra::CVersion("FakeRtspClient", 1, 0, 0, "", "");
    }
    bool isBroken() override { return false; }
    bool login() override { return true; }
    bool logout() override { return true; }
    bool getId(int& id) override
    {
        id = m_id;
        return true;
    }
    int m_id = nextId();
    static int nextId()
    {
        static std::atomic<int> id{500};
        return ++id;
    }
};

class FakeRtspClientFactory : public Orvane::Component::IClient::IFactory
{
public:
    FakeRtspClientFactory() { Orvane::Component::Detail::CComponentHelper::registerFactory(this, "Client"); }
    ~FakeRtspClientFactory() override
    {
        Orvane::Component::Detail::CComponentHelper::unregisterFactory(this, "Client");
    }
    Orvane::Component::ClassID getClassID() const override { return "Rtsp"; }
    Orvane::Component::IClient* create(const Orvane::Component::ServerInfo&) override
    {
        return new FakeRtspClient;
    }
};

// One factory of a stream-source class. The live class hands out one shared
// source per (channel, stream), kept with a reference of its own; the file
// class a new source per creation. Every source made stays observable.
class FakeSourceFactory : public IStreamSource::IFactory
{
public:
    explicit FakeSourceFactory(const char* classId) : m_class(classId)
    {
        Orvane::Component::Detail::CComponentHelper::registerFactory(this, "StreamSource");
    }
    ~FakeSourceFactory() override
    {
        Orvane::Component::Detail::CComponentHelper::unregisterFactory(this, "StreamSource");
        std::lock_guard<std::mutex> g(m_mutex);
        for (Made& m : m_made)
            if (m.source)
                m.source->onDestroy = nullptr;
    }
    Orvane::Component::ClassID getClassID() const override { return m_class.c_str(); }

    IStreamSource* instance(std::uint32_t channel, std::uint32_t stream, const char* protocol) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        lastProtocol = protocol ? protocol : "";
        if (failing)
            return nullptr;
        // Shared while a player holds it; the lookup adds each player's
        // reference.
        for (Made& m : m_made)
            if (m.source && m.live && m.channel == channel && m.stream == stream)
                return m.source;
        return add(channel, stream, true, Json::Value());
    }
    IStreamSource* createByFile(const char* fileName, const char* protocol) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        lastProtocol = protocol ? protocol : "";
        if (failing)
            return nullptr;
        Json::Value query;
        query["file"] = fileName ? fileName : "";
        return add(0, 0, false, query);
    }
    IStreamSource* createByTime(const Json::Value& query, const char* protocol) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        lastProtocol = protocol ? protocol : "";
        if (failing)
            return nullptr;
        return add(0, 0, false, query);
    }

    // The n-th source made; null when there is none or it was destroyed
    // (its last holder let go).
    FakeSource* made(std::size_t n)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return n < m_made.size() ? m_made[n].source : nullptr;
    }
    Json::Value query(std::size_t n)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return n < m_made.size() ? m_made[n].query : Json::Value();
    }
    std::size_t madeCount()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_made.size();
    }

    std::atomic<bool> failing{false};
    std::string lastProtocol;

private:
    struct Made
    {
        FakeSource* source;
        std::uint32_t channel;
        std::uint32_t stream;
        bool live;
        Json::Value query;
    };
    // Under m_mutex.
    FakeSource* add(std::uint32_t channel, std::uint32_t stream, bool live, const Json::Value& query)
    {
        FakeSource* s = new FakeSource;
        s->onDestroy = [this](FakeSource* gone) {
            std::lock_guard<std::mutex> g(m_mutex);
            for (Made& m : m_made)
                if (m.source == gone)
                    m.source = nullptr;
        };
        m_made.push_back(Made{s, channel, stream, live, query});
        return s;
    }
    std::string m_class;
    std::mutex m_mutex;
    std::vector<Made> m_made;
};

// Both classes and the client, registered while the object lives.
struct FakeStreamComponents
{
    FakeRtspClientFactory client;
    FakeSourceFactory live{"Rtsp.MediaRealStream"};
    FakeSourceFactory file{"Rtsp.MediaFileStream"};
};

} // namespace ApiTest

#endif
