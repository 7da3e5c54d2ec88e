// Why a connection could not be made or was lost reaches the module with
// the server's address and port: refused, name not resolved, lost after
// login; nothing while it stands.
#include <cerrno>
#include <cstring>
#include <netdb.h>

#include <gtest/gtest.h>

#include "devsim/DevSim.h"
#include "netframework/NetThread.h"
#include "rpcframework/common/ConnectFailure.h"
#include "support/NetTestSupport.h"
#include "support/RpcSessionTestUtil.h"

using Orvane::RPCFramework::ConnectFailure;
using RpcTest::Description;
using RpcTest::TestModule;

namespace {

// Makes login attempts through a real module and reads back the failure it recorded. The suite
// shares one thread pool, and the fixture holds one module at a time. attempt() overwrites the
// module pointer without closing the old module, so a test that calls it again has to close the
// previous one first.
class ConnectFailureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Orvane::NetFramework::CNetThread::CreateThreadPool(4, false), 0); }
    static void TearDownTestSuite() { Orvane::NetFramework::CNetThread::DestroyThreadPool(); }
    void TearDown() override
    {
        RpcTest::closeModule(module);
        // Modules have to be gone before the suite's teardown destroys the pool they run on.
        EXPECT_TRUE(RpcTest::waitNoModules());
    }
    // InitNewSession and the blocking login; the module's failure after it.
    ConnectFailure attempt(Description& d, int& init, int& login)
    {
        module = new TestModule;
        init = module->InitNewSession(d.get());
        Json::Value rsp;
        // A module that fails to initialise is not asked to log in; login then reads -1.
        login = init == 0 ? module->BlockLogin(rsp, 6) : -1;
        return module->GetConnectFailure();
    }
    TestModule* module = nullptr;
};

TEST_F(ConnectFailureTest, RefusedAndUnresolvedCarryTheCauseWithAddressAndPort)
{
    const std::uint16_t closed = LumaTest::freePort();
    // Each text is compared as a prefix. A refused connect has a known system message, while the
    // resolver's reason can vary, so that row stops after the colon. Names under .invalid are
    // reserved and never resolve.
    const struct
    {
        const char* address;
        ConnectFailure::Cause cause;
        std::string text;
    } rows[] = {
        {"127.0.0.1", ConnectFailure::connect,
         "connect to 127.0.0.1:" + std::to_string(closed) + ": " + std::strerror(ECONNREFUSED)},
        {"no-such-host.invalid", ConnectFailure::resolve, "cannot resolve host name \"no-such-host.invalid\": "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        Description d(closed);
        d.address = row.address;
        int init = 0, login = 0;
        ConnectFailure f = attempt(d, init, login);
        EXPECT_LE(login, 0);
        EXPECT_EQ(f.cause, row.cause);
        EXPECT_EQ(f.host, row.address);
        EXPECT_EQ(f.port, closed);
        EXPECT_NE(f.error, 0);
        EXPECT_EQ(f.describe().rfind(row.text, 0), 0u) << f.describe();
        RpcTest::closeModule(module);
        // Cleared so that TearDown does not close the same module again.
        module = nullptr;
    }
}

TEST_F(ConnectFailureTest, NoneWhileConnectedThenTheLossAfterTheDeviceGoes)
{
    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    Description d(sim.port());
    int init = 0, login = 0;
    EXPECT_TRUE(attempt(d, init, login).empty());
    EXPECT_GT(login, 0);
    EXPECT_EQ(ConnectFailure().describe(), "");
    sim.stop();
    // The module notices the loss some time after the stop, so the failure is read only once the
    // module reports itself broken.
    ASSERT_TRUE(RpcTest::waitUntil([&] { return module->IsBroken(); }, 10000));
    ConnectFailure f = module->GetConnectFailure();
    EXPECT_EQ(f.cause, ConnectFailure::closed);
    EXPECT_EQ(f.describe().rfind("connection to 127.0.0.1:" + std::to_string(d.info.port) + " lost: ", 0), 0u)
        << f.describe();
}

} // namespace
