// Acceptance: a device whose process ends and starts again on the same port
// (a reboot, a firmware upgrade) is found again by its login, through the
// exported functions only. tools/devsim is the device's login side (a new
// server on the same port for each run of the device), tools/rtspsim its
// media side, which stays up: live plays have connections of their own.
//
// The process runs in a network namespace of its own when the system allows
// one, so the login's fallback port 5000 is the test's, whatever listens on
// the machine; otherwise the tests hold the ctest lock of port 5000 and need
// it free.

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"
#include "support/LogLines.h"
#include "support/NetNamespace.h"
#include "support/NetTestSupport.h"
#include "support/RtmpTestUtil.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

using LumaTest::linesWith;

// Before any thread starts (static initialisation of the test program).
const bool g_ownNetwork = LumaTest::enterOwnNetwork();

const std::uint16_t kFallbackPort = 5000;
// A failed call while the device is gone: two refused connects, well below
// the 4.5 to 5 s that a login answer or a connect is waited for.
const double kFailFastMs = 4000.0;
// A hang guard: neither a logout nor a cleanup waits for a device.
const double kEndMs = 5000.0;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run of the device's login side; port 0: any free port.
std::unique_ptr<DevSim::Server> startDevice(std::uint16_t port, const char* password = nullptr)
{
    DevSim::Server::Options options;
    options.port = port;
    std::unique_ptr<DevSim::Server> device(new DevSim::Server(options));
    if (password) {
        DevSim::LoginConfig config = device->login();
        config.password = password;
        device->setLogin(config);
    }
    if (!device->start())
        return nullptr;
    device->onMethod("system.ping", [](const DevSim::Request&) {
        Json::Value r;
        r["result"] = true;
        return DevSim::Reply::of(r);
    });
    device->onMethod("system.hold", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    return device;
}

bool portFree(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

// The login's notices and a live play's frames.
struct Watch
{
    std::atomic<int> frames{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> reconnects{0};

    int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
    {
        ++frames;
        return 1;
    }
    void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER) { ++disconnects; }
    void onReconnect(QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER) { ++reconnects; }
};

class DeviceRestartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_ownNetwork && !portFree(kFallbackPort))
            LUMA_PEER_MISSING("no network namespace of its own, and port 5000 is taken");
        ASSERT_EQ(QVIX_Init(), 1);
        initialised = true;
        device = startDevice(0);
        ASSERT_TRUE(device);
        port = device->port();
    }

    void TearDown() override
    {
        if (login) {
            EXPECT_EQ(QVIX_Logout(login), 1);
        }
        if (initialised)
            QVIX_Cleanup();
    }

    QVIX_HANDLE logIn(std::uint16_t loginPort, std::uint32_t mediaPort = 554)
    {
        int error = 0;
        QVIX_HANDLE h = QVIX_LoginEx("127.0.0.1", loginPort, "admin", "admin123", 0, 0, 0, mediaPort, &error);
        EXPECT_NE(h, 0) << "login error " << error;
        return h;
    }

    // One device service; its time in *ms.
    bool call(double* ms = nullptr, const char* method = "system.ping")
    {
        const std::string request = std::string("{\"method\":\"") + method + "\"}";
        char reply[512];
        std::memset(reply, 0, sizeof reply);
        Clock::time_point start = Clock::now();
        bool ok = QVIX_SyncRequest(login, request.c_str(), reply, sizeof reply) == 1;
        if (ms)
            *ms = msSince(start);
        return ok;
    }

    // A call while the device is gone fails, and at once.
    void callFails()
    {
        double ms = 0;
        EXPECT_FALSE(call(&ms));
        EXPECT_LT(ms, kFailFastMs);
    }

    // The device starts on a port: the next call logs in there, on one new
    // connection.
    void backOn(std::unique_ptr<DevSim::Server>& slot, std::uint16_t on)
    {
        slot = startDevice(on);
        ASSERT_TRUE(slot);
        EXPECT_TRUE(call());
        EXPECT_EQ(slot->connectionCount(), 1);
    }

    std::unique_ptr<DevSim::Server> device;    // on the port the login was given
    std::unique_ptr<DevSim::Server> fallback;  // on 5000
    std::uint16_t port = 0;
    QVIX_HANDLE login = 0;
    bool initialised = false;
};

// ---- The table: a device gone for a while, then back where the row says,
// with a live play and the application calling every 250 ms meanwhile.

enum class Back { ownPort, fallbackOnly, both, never };

struct Row
{
    const char* name;
    int outageMs;
    Back back;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class DeviceRestartTable : public DeviceRestartTest, public ::testing::WithParamInterface<Row>
{
};

TEST_P(DeviceRestartTable, FoundAgainWhereItListensWithTheLivePlayUntouched)
{
    const Row row = GetParam();
    RtspSim::Server media;
    media.setSdp(StreamAppTest::ownFrameSdp());
    media.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(50, 300), 40000, true));
    ASSERT_TRUE(media.start());

    login = logIn(port, media.port());
    ASSERT_NE(login, 0);
    Watch watch;
    ASSERT_EQ(QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Watch::onDisconnect, &watch), 0), 1);
    ASSERT_EQ(QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(&Watch::onReconnect, &watch), 0), 1);
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Watch::onData, &watch), 0, 0, 0);
    ASSERT_NE(play, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return watch.frames.load() > 5; }, 10000));
    ASSERT_TRUE(call());

    // The device goes. The application goes on calling at its own pace;
    // the outage lasts at least the row's time and until the live play has
    // shown it goes on.
    device.reset();
    const int framesAtLoss = watch.frames.load();
    Clock::time_point lost = Clock::now();
    while (msSince(lost) < row.outageMs || watch.frames.load() < framesAtLoss + 10) {
        ASSERT_LT(msSince(lost), row.outageMs + 15000.0) << "the live play stalled";
        callFails();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }

    switch (row.back) {
    case Back::ownPort:
        ASSERT_NO_FATAL_FAILURE(backOn(device, port));
        break;
    case Back::fallbackOnly:
        ASSERT_NO_FATAL_FAILURE(backOn(fallback, kFallbackPort));
        // Lost there too: the given port is tried first again.
        fallback.reset();
        callFails();
        ASSERT_NO_FATAL_FAILURE(backOn(device, port));
        break;
    case Back::both:
        device = startDevice(port);
        fallback = startDevice(kFallbackPort);
        ASSERT_TRUE(device && fallback);
        EXPECT_TRUE(call());
        EXPECT_EQ(device->connectionCount(), 1);
        EXPECT_EQ(fallback->connectionCount(), 0);
        break;
    case Back::never: {
        const int fds = LumaTest::openFds();
        const int threads = LumaTest::threadCount();
        for (int i = 0; i < 20; ++i)
            callFails();
        EXPECT_TRUE(LumaTest::waitUntil(
            [&] { return LumaTest::openFds() <= fds && LumaTest::threadCount() <= threads; }, 5000))
            << LumaTest::openFds() << " descriptors (" << fds << " before), " << LumaTest::threadCount()
            << " threads (" << threads << " before)";
        break;
    }
    }

    // The live play never noticed, and nothing told of the login's loss.
    const int frames = watch.frames.load();
    EXPECT_TRUE(LumaTest::waitUntil([&] { return watch.frames.load() > frames + 5; }, 5000));
    EXPECT_EQ(watch.disconnects.load(), 0);
    EXPECT_EQ(watch.reconnects.load(), 0);

    if (row.back == Back::never) {
        Clock::time_point start = Clock::now();
        EXPECT_EQ(QVIX_Logout(login), 1);
        login = 0;
        EXPECT_LT(msSince(start), kEndMs);
        start = Clock::now();
        EXPECT_EQ(QVIX_Cleanup(), 1);
        initialised = false;
        EXPECT_LT(msSince(start), kEndMs);
        return;
    }
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
}

const Row kRows[] = {
    {"OwnPortAfter2s", 2000, Back::ownPort},
    {"FallbackPortOnly", 1000, Back::fallbackOnly},
    {"BothPorts", 1000, Back::both},
    {"Never", 1000, Back::never},
};

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Outage, DeviceRestartTable, ::testing::ValuesIn(kRows), rowName);
// Labelled "long" (about 16 s).
INSTANTIATE_TEST_SUITE_P(LongOutage, DeviceRestartTable,
                         ::testing::Values(Row{"OwnPortAfter15s", 15000, Back::ownPort}), rowName);

// ---- Around the table.

// A first login that got in only on 5000 tells where the device listens:
// after a loss, 5000 is tried first, even with a device on the given port.
TEST_F(DeviceRestartTest, FirstLoginOnlyOnTheFallbackTriesItFirstLater)
{
    device.reset();
    fallback = startDevice(kFallbackPort);
    ASSERT_TRUE(fallback);
    login = logIn(port);
    ASSERT_NE(login, 0);
    EXPECT_TRUE(call());
    device = startDevice(port);
    ASSERT_TRUE(device);
    ASSERT_TRUE(fallback->closeConnection());
    EXPECT_TRUE(LumaTest::waitUntil([&] { return call(); }, 5000));
    EXPECT_EQ(fallback->connectionCount(), 2);
    EXPECT_EQ(device->connectionCount(), 0);
}

// The device goes while a call waits for its answer: the call fails with the
// connection, not at its 5 s time-out, and the next one logs in again.
TEST_F(DeviceRestartTest, RestartWhileACallWaitsForItsAnswer)
{
    login = logIn(port);
    ASSERT_NE(login, 0);
    std::atomic<bool> done{false};
    bool answered = true;
    double ms = 0;
    std::thread caller([&] {
        answered = call(&ms, "system.hold");
        done = true;
    });
    const bool held = device->waitForRequests(1, 5000, "system.hold");
    device.reset();
    const bool ended = LumaTest::waitUntil([&] { return done.load(); }, 10000);
    caller.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(answered);
    EXPECT_LT(ms, kFailFastMs);

    device = startDevice(port);
    ASSERT_TRUE(device);
    EXPECT_TRUE(call());
}

// 50 restarts, each with a failed call while the device is gone and a
// successful one once it is back: no descriptor and no thread stays behind.
TEST_F(DeviceRestartTest, FiftyRestartsLeaveDescriptorsAndThreadsFlat)
{
    login = logIn(port);
    ASSERT_NE(login, 0);
    auto restart = [&] {
        device.reset();
        const bool failed = !call();
        device = startDevice(port);
        return failed && device && call();
    };
    ASSERT_TRUE(restart());  // whatever the first new login makes once
    const int fds = LumaTest::openFds();
    const int threads = LumaTest::threadCount();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(restart()) << "restart " << i;
    EXPECT_TRUE(LumaTest::waitUntil(
        [&] { return LumaTest::openFds() <= fds && LumaTest::threadCount() <= threads; }, 5000))
        << LumaTest::openFds() << " descriptors (" << fds << " before), " << LumaTest::threadCount()
        << " threads (" << threads << " before)";
}

// The loss is one warning with the address, the port and the system's text;
// every try to log in again is a debug line; the return is one info line.
// Nothing of it is an error.
TEST_F(DeviceRestartTest, LossLoggedOnceRetriesAtDebugReturnAtInfo)
{
    login = logIn(port);
    ASSERT_NE(login, 0);
    ASSERT_TRUE(call());
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const std::string log = LumaTest::captureStderr([&] {
        device.reset();
        for (int i = 0; i < 3; ++i)
            callFails();
        device = startDevice(port);
        ASSERT_TRUE(device);
        EXPECT_TRUE(call());
    });
    const std::vector<std::string> lost = linesWith(log, {"connection to " + where + " lost: "});
    ASSERT_EQ(lost.size(), 1u) << log;
    EXPECT_NE(lost[0].find("warn"), std::string::npos) << lost[0];
    // The system's text of the closed connection: what the read saw, or
    // the write when the call met the connection first.
    EXPECT_TRUE(lost[0].find("lost: Connection reset by peer") != std::string::npos
                || lost[0].find("lost: Broken pipe") != std::string::npos)
        << lost[0];
    // Each failed call tried the given port and then 5000 (the first call
    // may instead have met the old connection before its loss was seen);
    // the call after the return got in on its first try.
    const std::string again = "logging in again to ";
    const size_t failed = linesWith(log, {"debug", again + where + " failed: Connection refused"}).size();
    EXPECT_GE(failed, 2u) << log;
    EXPECT_LE(failed, 3u) << log;
    EXPECT_EQ(linesWith(log, {"debug", again + where + "$"}).size(), failed + 1) << log;
    EXPECT_EQ(linesWith(log, {"debug", again + "127.0.0.1:5000$"}).size(), failed) << log;
    EXPECT_EQ(linesWith(log, {"debug", again + "127.0.0.1:5000 failed: Connection refused"}).size(), failed)
        << log;
    const std::vector<std::string> back = linesWith(log, {"connection to " + where + " is back"});
    ASSERT_EQ(back.size(), 1u) << log;
    EXPECT_NE(back[0].find("info"), std::string::npos) << back[0];
    EXPECT_TRUE(linesWith(log, {"error "}).empty()) << log;
    EXPECT_EQ(linesWith(log, {"warn "}).size(), 1u) << log;
}

// A device back with another password refuses the new login: beside the
// loss, that is one warning (the refusal and its reason), however many
// calls meet it.
TEST_F(DeviceRestartTest, RefusedNewLoginWarnsOnceBesideTheLoss)
{
    login = logIn(port);
    ASSERT_NE(login, 0);
    ASSERT_TRUE(call());
    const std::string log = LumaTest::captureStderr([&] {
        device.reset();
        device = startDevice(port, "Changed-pw9");
        ASSERT_TRUE(device);
        for (int i = 0; i < 3; ++i)
            callFails();
    });
    // (A pool thread of another part may tell its end meanwhile.)
    EXPECT_EQ(linesWith(log, {"warn "}, {"Thread.cpp"}).size(), 2u) << log;
    EXPECT_EQ(linesWith(log, {"warn ", "connection to 127.0.0.1:" + std::to_string(port) + " lost: "}).size(), 1u)
        << log;
    EXPECT_EQ(linesWith(log, {"warn ", "request system.ping not sent: ", "PasswordNotValid"}).size(), 1u) << log;
    EXPECT_TRUE(linesWith(log, {"error "}).empty()) << log;
}

} // namespace
