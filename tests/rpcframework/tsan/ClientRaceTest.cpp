// One "Orvane3" client used from several threads while its asynchronous
// logins complete and the device drops the connection.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/ComponentHelper.h"
#include "devsim/DevSim.h"
#include "netframework/NetThread.h"
#include "rpcframework/client/RPCClient.h"
#include "support/RpcSessionTestUtil.h"

namespace {

using namespace Orvane;
using Component::IClient;

struct StatusCount
{
    // Atomic because the callback may run on other threads than the test's.
    std::atomic<int> calls{0};
    void onStatus(void*, Component::ClassID, Component::TComPtr<IClient>, IClient::Status, int) { ++calls; }
};

TEST(ClientRace, LoginsTimeRequestsAndStatusProcsWhileTheConnectionDrops)
{
    // The pool comes first and is destroyed last: the inner block ends the lives of the factory,
    // the server and the client before DestroyThreadPool runs.
    ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(4, false), 0);
    {
        RPCFramework::CRPCFactory factory;
        DevSim::Server sim;
        sim.onMethod("global.getCurrentTime", [](const DevSim::Request&) {
            Json::Value out;
            out["result"] = true;
            out["params"]["time"] = "2021-06-01 08:00:00";
            DevSim::Reply r = DevSim::Reply::of(out);
            // A short delay keeps time requests in flight, so a drop can hit one that is still
            // waiting.
            r.delayMs = 1;
            return r;
        });
        ASSERT_TRUE(sim.start());
        RpcTest::Description desc(sim.port());
        // With asynchronous logins one login() call may return before the client is logged in,
        // which is why the end of the test polls it.
        desc.info.asyncLogin = 1;
        Component::TComPtr<IClient> client =
            Component::getComponentInstance<IClient>("Client", "Orvane3", *desc.get());
        ASSERT_TRUE(client);
        IClient* c = client.get();

        StatusCount status;
        IClient::StatusProc proc(&StatusCount::onStatus, &status);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            while (!stop) {
                c->login();
                c->isBroken();
                static_cast<RPCFramework::CRPCClient*>(c)->isLogined();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        threads.emplace_back([&] {
            while (!stop) {
                Infra::CTime t;
                c->getCurrentTime(t);
            }
        });
        threads.emplace_back([&] {
            while (!stop) {
                c->attachStatusProc(proc);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                c->detachStatusProc(proc);
            }
        });
        // Drops the connection about 200, 400 and 600 ms into the run while the three threads keep
        // calling.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sim.closeConnection(-1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        for (std::thread& t : threads)
            t.join();
        // The attaching thread ends its loop body with a detach, so the proc is not attached at
        // this point.
        c->attachStatusProc(proc);

        // Still usable: it logs in again in the background.
        EXPECT_TRUE(RpcTest::waitUntil([&] { return c->login(); }));
        // The first connection and at least one made after a drop.
        EXPECT_GE(sim.connectionCount(), 2);
        // The proc is still attached and points at status, which is declared after client and
        // would be destroyed before it. Releasing the client here keeps that order from mattering.
        client.reset();
        sim.stop();
    }
    NetFramework::CNetThread::DestroyThreadPool();
}

} // namespace
