// A test device on loopback with one login of the library to it, shared by
// every input of a fuzz run, and the answers an input scripts: the device
// replies to each request that no built-in handles with the input's next
// reply (forced to carry the request's id, so no call waits for a time-out).
#ifndef LUMA_FUZZ_SUPPORT_FUZZDEVICE_H
#define LUMA_FUZZ_SUPPORT_FUZZDEVICE_H

#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "devsim/DevSim.h"
#include "infra/Log.h"
#include "lumastrel/Lumastrel.h"

namespace FuzzDevice {

// The parts of an input behind its first `skip` bytes, cut at "\n--next--\n".
inline std::vector<std::string> sections(const uint8_t* data, size_t size, size_t skip)
{
    static const std::string kNext = "\n--next--\n";
    std::vector<std::string> out;
    std::string rest(reinterpret_cast<const char*>(data) + skip, size - skip);
    for (size_t at = 0;;) {
        size_t end = rest.find(kNext, at);
        out.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return out;
        at = end + kNext.size();
    }
}

// A reply text as the device's answer: an object keeps its members except
// "id"; anything else becomes the value of "result".
inline Json::Value replyOf(const std::string& text)
{
    Json::Value v;
    if (!Json::Reader().parse(text, v, false))
        return Json::Value(Json::objectValue);
    if (!v.isObject()) {
        Json::Value o;
        o["result"] = v;
        return o;
    }
    v.removeMember("id");
    return v;
}

class Device
{
public:
    static Device& instance()
    {
        static Device* d = new Device;  // lives for the whole run
        return *d;
    }

    // The shared login, made again when the last one broke.
    QVIX_HANDLE login()
    {
        if (m_login != 0) {
            char reply[64] = {0};
            if (QVIX_SyncRequest(m_login, "{\"method\":\"fuzz.alive\",\"params\":null}", reply, sizeof reply) == 1)
                return m_login;
            QVIX_Logout(m_login);
            m_login = 0;
        }
        int error = 0;
        m_login = QVIX_LoginEx("127.0.0.1", m_sim.port(), "admin", "admin123", 0, 0, 0, 554, &error);
        // The library is stopped before the exit handlers of what the first
        // login brought up (the handle list) run: registered after it.
        static const bool stopAtExit = m_login != 0 && std::atexit(&Device::shutdown) == 0;
        (void)stopAtExit;
        return m_login;
    }

    // Called at exit before the library stops (to let go what a harness holds).
    void atShutdown(std::function<void()> proc) { m_onShutdown.push_back(std::move(proc)); }

    // Replies (with attachments) for the coming requests, in order; requests
    // beyond them get {"result": false}.
    void script(std::vector<std::pair<Json::Value, std::string>> replies)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_replies.assign(replies.begin(), replies.end());
    }

    // The end of an input: no replies left, and the device forgets the
    // requests it recorded (a run would otherwise keep them all).
    void done()
    {
        script({});
        m_sim.clearRequests();
    }

    DevSim::Server& sim() { return m_sim; }

    // The answer to a request: the next scripted reply with its attachment.
    DevSim::Reply answer(const DevSim::Request& r);

private:
    static void shutdown()
    {
        static bool done = false;
        if (done)
            return;
        done = true;
        Device& d = instance();
        for (auto& proc : d.m_onShutdown)
            proc();
        if (d.m_login != 0)
            QVIX_Logout(d.m_login);
        d.m_login = 0;
        QVIX_Cleanup();
        d.m_sim.stop();
    }

    static Json::Value fixedFalse()
    {
        Json::Value json;
        json["result"] = false;
        return json;
    }

    Device()
    {
        if (QVIX_Init() != 1 || !m_sim.start())
            std::abort();
        Orvane::Infra::setPrintLogLevel(0);  // after QVIX_Init, which sets its own
        std::atexit(&Device::shutdown);
        m_sim.setDefaultHandler([this](const DevSim::Request& r) { return answer(r); });
    }

    DevSim::Server m_sim;
    QVIX_HANDLE m_login = 0;
    std::mutex m_lock;
    std::deque<std::pair<Json::Value, std::string>> m_replies;
    std::vector<std::function<void()>> m_onShutdown;
};

inline DevSim::Reply Device::answer(const DevSim::Request& r)
{
    Json::Value json;
    std::string attachment;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (r.method == "fuzz.alive" || m_replies.empty()) {
            json["result"] = r.method == "fuzz.alive";
        } else {
            json = m_replies.front().first;
            attachment = m_replies.front().second;
            m_replies.pop_front();
        }
    }
    DevSim::Reply reply = DevSim::Reply::of(json);
    reply.attachment = attachment;
    if (!json.isMember("method"))
        return reply;
    // With a "method" it is taken for a notification and the call would
    // wait for its time-out: a plain reply follows it.
    reply.json["id"] = r.message.json.get("id", Json::Value());
    reply.json["session"] = r.message.json.get("session", Json::Value());
    m_sim.send(reply, r.connection);
    return DevSim::Reply::of(fixedFalse());
}

} // namespace FuzzDevice

#endif
