// Modules on one shared connection under concurrent calls, notifications,
// keep-alives, time-outs and a Close while calls are in flight.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/DevSim.h"
#include "infra/LastError.h"
#include "support/RpcSessionTestUtil.h"

namespace {

using Orvane::RPCFramework::CRPCModule;
using RpcTest::Description;
using RpcTest::TestModule;

TEST(SessionRace, CallsNotificationsAndCloseOnASharedConnection)
{
    ASSERT_EQ(Orvane::NetFramework::CNetThread::CreateThreadPool(4, false), 0);
    DevSim::Server sim;
    DevSim::LoginConfig cfg = sim.login();
    cfg.keepAliveInterval = 2;
    sim.setLogin(cfg);
    std::atomic<int> n{0};
    sim.setDefaultHandler([&](const DevSim::Request& req) {
        // These calls get no reply, so the caller has to run out its wait.
        if (req.method == "test.silent")
            return DevSim::Reply::none();
        Json::Value out;
        out["result"] = true;
        out["params"] = req.message.json["params"];
        DevSim::Reply r = DevSim::Reply::of(out);
        // Delays cycle through 0, 1 and 2 ms, so replies to calls made close together can come
        // back in another order than they were sent.
        r.delayMs = n.fetch_add(1) % 3;
        return r;
    });
    sim.onMethod("eventManager.attach", [](const DevSim::Request&) {
        Json::Value out;
        out["result"] = true;
        out["params"]["SID"] = 11;
        return DevSim::Reply::of(out);
    });
    ASSERT_TRUE(sim.start());

    Description desc(sim.port());
    TestModule* a = new TestModule;
    TestModule* b = new TestModule;
    ASSERT_EQ(a->Init(desc.get()), 0);
    ASSERT_EQ(b->Init(desc.get()), 0);
    Json::Value rsp;
    // Both modules log in at the same time, one here and one on the main thread, to race for the
    // shared connection.
    std::thread la([&] { Json::Value r; EXPECT_GT(a->BlockLogin(r, 8), 0); });
    EXPECT_GT(b->BlockLogin(rsp, 8), 0);
    la.join();
    Json::Value attach;
    attach["method"] = "eventManager.attach";
    attach["params"]["proc"] = 3;
    ASSERT_GT(a->BlockAttach(attach, TestModule::eventHandler(), rsp), 0);

    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        while (!stop) {
            // The 3 and 11 match the proc of the attach request and the SID the device answered it
            // with.
            sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 3, 11)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int t = 0; t < 6; ++t) {
        // Odd t use a and even t use b, three callers for each module.
        TestModule* m = t % 2 ? a : b;
        // m and t are captured by value because both change with the loop while earlier threads
        // are still running.
        callers.emplace_back([&, m, t] {
            // Fin and Fout bracket the use of the module; a thread that is refused here leaves
            // without calling Fout.
            if (!m->Fin())
                return;
            for (int i = 0; i < 40; ++i) {
                Json::Value req, out;
                // Calls 9, 19, 29 and 39 go unanswered.
                req["method"] = i % 10 == 9 ? "test.silent" : "test.echo";
                // Unique per call, for example 2005 for t = 2 and i = 5, so a reply handed to the
                // wrong caller shows up in the comparison below.
                req["params"]["n"] = t * 1000 + i;
                int id = m->BlockCall(req, out, 1);
                if (id > 0) {
                    EXPECT_EQ(out["params"]["n"].asInt(), t * 1000 + i);
                    ++answered;
                }
                // A negative id ends the loop, while 0 moves on to the next call.
                if (id < 0)
                    break;
            }
            m->Fout();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    b->Close();  // its callers' waits end; the last Fout completes the close
    for (auto& c : callers)
        c.join();
    stop = true;
    pusher.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_TRUE(a->waitEvents(1));
    a->Close();
    // Nothing here deletes the two modules, so the test waits until none is left before it stops
    // the server and the pool.
    EXPECT_TRUE(RpcTest::waitNoModules());
    sim.stop();
    Orvane::NetFramework::CNetThread::DestroyThreadPool();
}

} // namespace
