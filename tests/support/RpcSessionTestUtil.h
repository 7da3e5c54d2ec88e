/*
 * Gives proxy and module tests a real RPC module whose traffic and lifetime can be observed.
 * Description supplies the connection data, and the handlers of TestModule store each message with
 * its key in a list that the test thread waits on. A module ends through closeModule(): its
 * handle_close deletes it, which lowers a shared live count. waitNoModules() polls that count, so
 * a test can tell that teardown has finished.
 */
#ifndef LUMA_TESTS_SUPPORT_RPCSESSIONTESTUTIL_H
#define LUMA_TESTS_SUPPORT_RPCSESSIONTESTUTIL_H

// A concrete RPC module and connection descriptions for the proxy and
// module tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "support/FoundationTestSupport.h"
#include "component/ServerInfo.h"
#include "netframework/NetThread.h"
#include "rpcframework/client/RPCModule.h"

namespace RpcTest {

using Orvane::RPCFramework::CRPCModule;

using LumaTest::waitUntil;

// A description whose texts live in the object.
struct Description
{
    std::string address = "127.0.0.1";
    std::string user = "admin";
    std::string password = "admin123";
    std::string clientType;
    std::string ipAddr;
    Orvane::Component::ServerInfo info;

    explicit Description(unsigned port = 0) { info.port = port; info.timeout = 3000; }

    // Refreshes the pointers on each call, so call it again after changing a text or copying the
    // object. The result points into this object and must not outlive it.
    const Orvane::Component::ServerInfo* get()
    {
        info.address = address.c_str();
        info.userName = user.c_str();
        info.password = password.c_str();
        // An empty optional text is passed as null, not as a pointer to an empty string.
        info.clientType = clientType.empty() ? nullptr : clientType.c_str();
        info.ipAddr = ipAddr.empty() ? nullptr : ipAddr.c_str();
        return &info;
    }
};

// What a handler got.
struct Delivery
{
    Json::Value message;
    unsigned key;
};

class TestModule : public CRPCModule
{
public:
    // Modules constructed and not yet destroyed, across the whole process; atomic because
    // construction and deletion may happen on different threads.
    static std::atomic<int>& live()
    {
        static std::atomic<int> n{0};
        return n;
    }

    TestModule() { ++live(); }
    ~TestModule() override { --live(); }

    // The module must be created with new, and nobody may touch it once this has run.
    int handle_close(Orvane::NetFramework::CNetHandler*) override
    {
        delete this;
        return 0;
    }

    using CRPCModule::serverinfo_cpy;

    void onEvent(Json::Value& message, Orvane::Memory::CPacket&, unsigned key)
    {
        record(m_events, message, key);
    }

    void onLogin(Json::Value& message, Orvane::Memory::CPacket&, unsigned key)
    {
        record(m_logins, message, key);
        // Called after the lock is released, so the hook may call logins(). A waitLogins() caller
        // can wake before the hook has finished.
        if (m_onLogin)
            m_onLogin();
    }

    // The cast turns a TestModule member pointer into the base's handler type, so it may only be
    // invoked on a TestModule.
    static Handler eventHandler() { return static_cast<Handler>(&TestModule::onEvent); }
    static Handler loginHandler() { return static_cast<Handler>(&TestModule::onLogin); }

    bool waitEvents(size_t n, int timeoutMs = 3000) { return waitCount(m_events, n, timeoutMs); }
    bool waitLogins(size_t n, int timeoutMs = 3000) { return waitCount(m_logins, n, timeoutMs); }
    std::vector<Delivery> events() { std::lock_guard<std::mutex> g(m_mutex); return m_events; }
    std::vector<Delivery> logins() { std::lock_guard<std::mutex> g(m_mutex); return m_logins; }

    std::function<void()> m_onLogin;

private:
    void record(std::vector<Delivery>& to, const Json::Value& message, unsigned key)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        to.push_back(Delivery{message, key});
        m_cv.notify_all();
    }

    // v must be one of the two lists guarded by m_mutex. Both share one condition variable, so a
    // login also wakes an event waiter, which rechecks its own size.
    bool waitCount(std::vector<Delivery>& v, size_t n, int timeoutMs)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return v.size() >= n; });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Delivery> m_events;
    std::vector<Delivery> m_logins;
};

// Closes the module; the reactor deletes it later.
inline void closeModule(TestModule* module)
{
    if (module)
        module->Close();
}

inline bool waitNoModules(int timeoutMs = 5000)
{
    return waitUntil([] { return TestModule::live().load() == 0; }, timeoutMs);
}

} // namespace RpcTest

#endif
