// The session adaptor's login against a device whose login replies are the
// input's: the two-step login on the given port, the second try on port
// 5000 (a second test device listens there when the port is free), and the
// refusal reason the application is given. Any reply may come, the login
// must end (no call waits for a time-out) with a reason of the table.
//
// Input: the login replies in the order the requests come, cut at
// "\n--next--\n"; an object keeps its members but "id", anything else is
// the reply's "result". Requests past them get {"result": false}.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzDevice.h"
#include "api/J7Server.h"
#include "component/ServerInfo.h"

namespace {

class LoginDevice
{
public:
    static LoginDevice& instance()
    {
        static LoginDevice* d = new LoginDevice;  // lives for the whole run
        return *d;
    }

    void script(const std::vector<std::string>& replies)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_replies.assign(replies.begin(), replies.end());
    }

    uint16_t port() const { return m_first.port(); }

private:
    LoginDevice() : m_fallback(fallbackOptions())
    {
        if (QVIX_Init() != 1)
            std::abort();
        Orvane::Infra::setPrintLogLevel(0);  // after QVIX_Init, which sets its own
        for (DevSim::Server* s : {&m_first, &m_fallback})
            s->onMethod("global.login", [this](const DevSim::Request&) { return next(); });
        if (!m_first.start())
            std::abort();
        m_fallback.start();  // the port may be taken: the second try then fails to connect
        std::atexit([] {
            QVIX_Cleanup();
            instance().m_first.stop();
            instance().m_fallback.stop();
        });
    }

    static DevSim::Server::Options fallbackOptions()
    {
        DevSim::Server::Options o;
        o.port = Orvane::J7Adaptor::CJ7Server::fallbackPort;
        return o;
    }

    DevSim::Reply next()
    {
        std::lock_guard<std::mutex> g(m_lock);
        Json::Value json;
        if (m_replies.empty()) {
            json["result"] = false;
        } else {
            json = FuzzDevice::replyOf(m_replies.front());
            m_replies.pop_front();
        }
        // A "method" would make it a notification, and the login would wait.
        json.removeMember("method");
        return DevSim::Reply::of(json);
    }

    DevSim::Server m_first;
    DevSim::Server m_fallback;
    std::mutex m_lock;
    std::deque<std::string> m_replies;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    LoginDevice& device = LoginDevice::instance();
    device.script(FuzzDevice::sections(data, size, 0));

    Orvane::Component::ServerInfo info;
    info.address = "127.0.0.1";
    info.port = device.port();
    info.userName = "admin";
    info.password = "admin123";
    info.timeout = 3000;
    info.clientType = "Web";
    auto* server = new Orvane::J7Adaptor::CJ7Server(&info);
    Json::Value response;
    const int unset = -12345;
    int error = unset;
    bool ok = server->loginDevice(response, &error);
    if (ok) {
        if (error != unset)
            std::abort();
    } else {
        switch (error) {
        case 1: case 2: case 3: case 5: case 6: case 10: break;
        default: std::abort();
        }
    }
    server->Close();
    device.script({});
    return 0;
}
