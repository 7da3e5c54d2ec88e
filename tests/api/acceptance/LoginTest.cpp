// Acceptance: the login exports of liblumastrel.so against the test device,
// through the exported functions only.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/ApiTestUtil.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

using Clock = std::chrono::steady_clock;

class LoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVIX_Init(), 1);
        ASSERT_TRUE(sim.start());
        sim.onMethod("upgrader.factory.instance", [](const DevSim::Request&) {
            Json::Value r;
            r["result"] = 3;
            return DevSim::Reply::of(r);
        });
        sim.onMethod("upgrader.getState", [](const DevSim::Request&) {
            Json::Value r;
            r["result"] = true;
            r["params"]["State"] = "Idle";
            r["params"]["Progress"] = 0;
            return DevSim::Reply::of(r);
        });
    }

    void TearDown() override
    {
        if (initialised)
            QVIX_Cleanup();
    }

    QVIX_HANDLE login(const char* address, unsigned port, const char* password, int* error)
    {
        return QVIX_LoginEx(address, port, "admin", password, 0, 0, 0, 554, error);
    }

    QVIX_HANDLE login(int* error) { return login("127.0.0.1", sim.port(), "admin123", error); }

    // The device refuses the second login step with this code and reason.
    void refuse(int code, const std::string& reason)
    {
        DevSim::LoginConfig cfg;
        cfg.password = "other";
        cfg.refuseCode = code;
        cfg.refuseReason = reason;
        sim.setLogin(cfg);
    }

    static bool oneCall(QVIX_HANDLE h)
    {
        std::string state;
        std::uint32_t progress = 99;
        return QVIX_GetStateUpgradeEx(h, &state, &progress) == 1 && state == "Idle" && progress == 0;
    }

    DevSim::Server sim;
    bool initialised = true;
};

TEST_F(LoginTest, LoginCallAndLogout)
{
    int error = 77;
    QVIX_HANDLE h = login(&error);
    ASSERT_NE(h, 0);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(oneCall(h));
    EXPECT_EQ(sim.requestCount("global.login"), 2);  // challenge, then the answer
    // The local address sent is the connection's own (nothing looks one up).
    for (const DevSim::Request& r : sim.requests())
        if (r.message.json["method"].asString() == "global.login") {
            EXPECT_EQ(r.message.json["params"]["ipAddr"].asString(), "127.0.0.1");
        }
    EXPECT_EQ(QVIX_Logout(h), 1);
    EXPECT_TRUE(sim.waitForRequests(1, 3000, "global.logout"));
    EXPECT_EQ(QVIX_Logout(h), 0);
    EXPECT_EQ(QVIX_GetStateUpgradeEx(h, nullptr, nullptr), 0);
    EXPECT_TRUE(sim.protocolErrors().empty());
}

TEST_F(LoginTest, NullAddressAndNullErrorPointer)
{
    int error = 5;
    EXPECT_EQ(QVIX_LoginEx(nullptr, sim.port(), "admin", "admin123", 0, 0, 0, 554, &error), 0);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(QVIX_LoginEx(nullptr, sim.port(), "admin", "admin123", 0, 0, 0, 554, nullptr), 0);
    EXPECT_EQ(sim.connectionCount(), 0);

    QVIX_HANDLE h = login(nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(QVIX_Logout(h), 1);
    refuse(1, "PasswordNotValid");
    EXPECT_EQ(login(nullptr), 0);
}

TEST_F(LoginTest, RefusalsGiveTheirErrorNumbers)
{
    struct Case
    {
        int code;
        const char* reason;
        int expected;
    } cases[] = {
        {1, "PasswordNotValid", 1}, {1, "UserNotValidt", 2}, {1, "HasBeenLocked", 5},
        {1, "InBlackList", 6},      {1, "SomethingElse", 3}, {486, "PasswordNotValid", 10},
        {486, "", 10},
    };
    for (const Case& c : cases) {
        refuse(c.code, c.reason);
        sim.clearRequests();
        int error = 0;
        EXPECT_EQ(login(&error), 0) << c.reason;
        EXPECT_EQ(error, c.expected) << c.code << " " << c.reason;
        // The given port was tried once (both steps); 5000 has no device here.
        EXPECT_EQ(sim.requestCount("global.login"), 2) << c.reason;
    }
}

// A device on the fallback port 5000 (while no other test process runs a
// login: ApiTest::Port5000Alone). The refused login is tried there once
// more; a login that only works there keeps that port for the next login of
// its session.
TEST_F(LoginTest, FallbackToPort5000)
{
    ApiTest::Port5000Alone alone;
    ASSERT_TRUE(alone.held()) << "other test processes held port 5000's lock for two minutes";
    DevSim::Server::Options options;
    options.port = 5000;
    DevSim::Server fallback(options);
    if (!fallback.start())
        GTEST_SKIP() << "port 5000 is taken on this machine";
    refuse(1, "PasswordNotValid");
    DevSim::LoginConfig cfg = sim.login();
    fallback.setLogin(cfg);
    int error = 0;
    EXPECT_EQ(login(&error), 0);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(sim.requestCount("global.login"), 2);
    EXPECT_EQ(fallback.requestCount("global.login"), 2);

    // Nothing listens on the given port: the login succeeds on 5000, and so
    // does the new login after the session is lost.
    fallback.setLogin(DevSim::LoginConfig());
    fallback.onMethod("upgrader.getState", [](const DevSim::Request&) {
        Json::Value r;
        r["result"] = true;
        r["params"]["State"] = "Idle";
        r["params"]["Progress"] = 0;
        return DevSim::Reply::of(r);
    });
    unsigned closedPort = sim.port();
    sim.stop();
    QVIX_HANDLE h = login("127.0.0.1", closedPort, "admin123", &error);
    ASSERT_NE(h, 0) << error;
    EXPECT_TRUE(oneCall(h));
    ASSERT_TRUE(fallback.closeConnection());
    ASSERT_TRUE(fallback.waitForClosed(2, 3000));
    EXPECT_TRUE(ApiTest::waitUntil([&] { return oneCall(h); }, 5000));
    EXPECT_EQ(fallback.connectionCount(), 3);
    EXPECT_EQ(QVIX_Logout(h), 1);
}

TEST_F(LoginTest, UnreachableDeviceGivesThree)
{
    sim.saturateBacklog();
    int error = 0;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(login(&error), 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(error, 3);
    EXPECT_GT(seconds, 3.0);   // the connect waited for its time-out
    EXPECT_LT(seconds, 13.0);  // two attempts of at most 5 s each
}

TEST_F(LoginTest, BracketedIpv6AndHostNames)
{
    ApiTest::Ipv6Relay relay(sim.port());
    if (!relay.start())
        GTEST_SKIP() << "no IPv6 loopback here";
    int error = 0;
    QVIX_HANDLE h = login("[::1]", relay.port(), "admin123", &error);
    ASSERT_NE(h, 0) << error;
    EXPECT_EQ(relay.accepted(), 1);
    EXPECT_TRUE(oneCall(h));
    EXPECT_EQ(QVIX_Logout(h), 1);

    h = login("localhost", sim.port(), "admin123", &error);
    ASSERT_NE(h, 0) << error;
    EXPECT_TRUE(oneCall(h));
    EXPECT_EQ(QVIX_Logout(h), 1);
}

// A name that resolves to nothing (".invalid" never does) fails as an
// unreachable device does, without reaching any device.
TEST_F(LoginTest, UnresolvableNameGivesThree)
{
    int error = 0;
    EXPECT_EQ(login("device.invalid", sim.port(), "admin123", &error), 0);
    EXPECT_EQ(error, 3);
    EXPECT_EQ(sim.connectionCount(), 0);
}

TEST_F(LoginTest, LongPasswordIsCutAt127Bytes)
{
    DevSim::LoginConfig cfg;
    cfg.password = std::string(127, 'p');
    sim.setLogin(cfg);
    std::string given(200, 'p');
    int error = 0;
    QVIX_HANDLE h = login("127.0.0.1", sim.port(), given.c_str(), &error);
    ASSERT_NE(h, 0) << error;
    EXPECT_EQ(QVIX_Logout(h), 1);
}

TEST_F(LoginTest, LostSessionLogsInAgainOnTheNextCall)
{
    QVIX_HANDLE h = login(nullptr);
    ASSERT_NE(h, 0);
    ASSERT_TRUE(oneCall(h));
    ASSERT_TRUE(sim.closeConnection());
    ASSERT_TRUE(sim.waitForClosed(1, 3000));
    // A call may still meet the old connection before the library has seen
    // it go; once seen, the call logs in again on one new connection.
    EXPECT_TRUE(ApiTest::waitUntil([&] { return oneCall(h); }));
    EXPECT_EQ(sim.connectionCount(), 2);
    EXPECT_EQ(sim.requestCount("global.login"), 4);
    EXPECT_EQ(QVIX_Logout(h), 1);
}

TEST_F(LoginTest, HandlesNeverReturnedAreRefused)
{
    int dummy = 0;
    QVIX_HANDLE bogus = reinterpret_cast<QVIX_HANDLE>(&dummy);
    EXPECT_EQ(QVIX_Logout(bogus), 0);
    EXPECT_EQ(QVIX_Logout(0), 0);
    EXPECT_EQ(QVIX_SetDisconnectCallBack(bogus, QVIX_DisconnectCallBack(), 0), 0);
    EXPECT_EQ(QVIX_SetAutoReconnect(bogus, QVIX_ReconnectCallBack(), 0), 0);
    EXPECT_EQ(QVIX_SetDVRMessCallBack(bogus, nullptr, 0), 0);
    EXPECT_FALSE(QVIX_SetCustomerInfo(bogus, "{}"));
    EXPECT_EQ(QVIX_StartListenEx(bogus), 0);
    EXPECT_EQ(QVIX_StopListen(bogus), 0);
    EXPECT_EQ(QVIX_UpgraderOnline(bogus, "/nonexistent", QVIX_UpgradeCallBack(), 0), 0);
    EXPECT_EQ(QVIX_StopUpgrader(bogus), 0);
}

void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER) {}
void onReconnect(QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER) {}
int onMessage(int, QVIX_HANDLE, char*, std::uint32_t, const char*, int, QVIX_USER)
{
    return 1;
}

TEST_F(LoginTest, SettersAndCustomerInfo)
{
    QVIX_HANDLE h = login(nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(QVIX_SetDisconnectCallBack(h, QVIX_DisconnectCallBack(&onDisconnect), 1), 1);
    EXPECT_EQ(QVIX_SetAutoReconnect(h, QVIX_ReconnectCallBack(&onReconnect), 2), 1);
    EXPECT_EQ(QVIX_SetDVRMessCallBack(h, &onMessage, 3), 1);
    EXPECT_TRUE(QVIX_SetCustomerInfo(h, "{\"info\":{\"StreamEncrypted\":true,\"rtspPort\":8554}}"));
    EXPECT_FALSE(QVIX_SetCustomerInfo(h, "{not json"));
    EXPECT_FALSE(QVIX_SetCustomerInfo(h, nullptr));
    EXPECT_EQ(QVIX_StartListenEx(h), 1);
    EXPECT_EQ(QVIX_StopListen(h), 1);
    EXPECT_EQ(QVIX_Logout(h), 1);
}

TEST_F(LoginTest, SecondInitAndCleanupKeepLoginsUsable)
{
    ASSERT_EQ(QVIX_Init(), 1);
    QVIX_HANDLE h = login(nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(QVIX_Cleanup(), 1);  // the first Init still holds the pool
    EXPECT_TRUE(oneCall(h));
    EXPECT_EQ(QVIX_Logout(h), 1);
}

// In a child process, so that the Cleanup is really the last one while the
// login is still open: it logs the login out, and the handle goes with it.
TEST_F(LoginTest, LastCleanupLogsOutAnOpenLogin)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QVIX_HANDLE h = login(nullptr);
            QVIX_Cleanup();
            int logouts = sim.requestCount("global.logout");
            int out = h ? QVIX_Logout(h) : -1;
            std::fflush(stdout);
            ::_exit(out == 0 && logouts == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Standard output belongs to the application (it may be writing video
// there): init, a login, a call, a logout and cleanup leave it empty, and a
// run in which nothing goes wrong shows no error-level line on stderr either.
TEST(LibraryOutput, RoutineRunLeavesStandardOutputEmptyAndLogsNoError)
{
    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    sim.onMethod("upgrader.factory.instance", [](const DevSim::Request&) {
        Json::Value r;
        r["result"] = 3;
        return DevSim::Reply::of(r);
    });
    sim.onMethod("upgrader.getState", [](const DevSim::Request&) {
        Json::Value r;
        r["result"] = true;
        r["params"]["State"] = "Idle";
        return DevSim::Reply::of(r);
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVIX_Init(), 1);
    QVIX_HANDLE h = QVIX_LoginEx("127.0.0.1", sim.port(), "admin", "admin123", 0, 0, 0, 554, nullptr);
    std::string state;
    std::uint32_t progress = 0;
    const int called = QVIX_GetStateUpgradeEx(h, &state, &progress);
    const int logout = QVIX_Logout(h);
    EXPECT_EQ(QVIX_Cleanup(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(h, 0);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(logout, 1);
    EXPECT_EQ(out, "");
    // QVIX_Init prints every level: the log is there, on stderr.
    EXPECT_NE(err.find("destroy Thread pool [stage 1]"), std::string::npos) << err;
    for (const char* word : {"] fatal ", "] error ", "|ERR "})
        EXPECT_EQ(err.find(word), std::string::npos) << word << " in:\n" << err;
}

// A caller's fault is logged, and on stderr too.
TEST(LibraryOutput, RefusedCallIsLoggedOnStandardError)
{
    EXPECT_EQ(QVIX_Init(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVIX_GetStatiscFlux(0, 0), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(QVIX_Cleanup(), 1);
    EXPECT_NE(err.find("error "), std::string::npos) << err;
    EXPECT_NE(err.find("invailed LoginID"), std::string::npos) << err;
}

} // namespace
