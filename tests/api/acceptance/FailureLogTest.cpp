// A failure says why, once: a failed login, call or live play leaves one warning
// line naming what failed (address and port, the system's error text, the
// name that did not resolve, the RTSP status and URL); the same failure
// again (the login's second port, each reconnect attempt) logs below
// warning; nothing logs at error level.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"
#include "support/CommonTestSupport.h"
#include "support/DeviceFixture.h"
#include "support/LogLines.h"
#include "support/NetTestSupport.h"
#include "support/RtmpTestUtil.h"

namespace {

using LumaTest::errorLines;
using LumaTest::joinLines;
using LumaTest::linesOf;
using LumaTest::warningLines;

// Makes logins, live plays, talks and device calls fail through the exports while stderr is
// captured, then counts the warning and error lines in the text. Each test sets up its failure
// locally, with a closed port, a name that cannot resolve or a simulated server that refuses.
// Where the library retries by itself, a callback counts the failures, so that capture ends only
// after enough repeats have happened. The one warning must name the cause, and the repeats must
// add no further warning.
class FailureLogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(QVIX_Init(), 1); }
    void TearDown() override { QVIX_Cleanup(); }
};

TEST_F(FailureLogTest, FailedLoginsWarnOnceWithTheCause)
{
    // Nothing is expected to listen on this port, so connecting to it is refused at once.
    const std::uint16_t closed = LumaTest::freePort();
    const std::string closedAddress = "127.0.0.1:" + std::to_string(closed);
    // One row for each cause. All the texts in named must stand in the same warning line, while
    // retried need only appear somewhere in the output.
    const struct Row
    {
        const char* what;
        std::string address;
        std::vector<std::string> named;  // in the warning
        std::string retried;             // the second port's attempt, below warning
    } rows[] = {
        {"closed port", "127.0.0.1", {"login to " + closedAddress, "connect to " + closedAddress, std::strerror(ECONNREFUSED)},
         "127.0.0.1:5000"},
        {"unresolvable name", "no-such-host.invalid",
         {"login to no-such-host.invalid:" + std::to_string(closed), "cannot resolve host name \"no-such-host.invalid\""},
         "no-such-host.invalid:5000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int error = 0;
        // Starts as 1 so that the 0 checked below must have come from the call.
        QVIX_HANDLE login = 1;
        std::string out = LumaTest::captureStderr([&] {
            login = QVIX_LoginEx(row.address.c_str(), closed, "admin", "Adm1n-secret", 0, 0, 0, 554, &error);
        });
        EXPECT_EQ(login, 0);
        // Both causes give the caller the same code 3, so only the log tells them apart.
        EXPECT_EQ(error, 3);
        std::vector<std::string> warned = warningLines(out);
        // Must be fatal on mismatch, because warned[0] is read next and an empty vector has no
        // such element.
        ASSERT_EQ(warned.size(), 1u) << out;
        for (const std::string& part : row.named)
            EXPECT_NE(warned[0].find(part), std::string::npos) << part << " not in " << warned[0];
        EXPECT_TRUE(errorLines(out).empty()) << joinLines(errorLines(out));
        // The attempt on the second port is there, below warning.
        EXPECT_NE(out.find(row.retried), std::string::npos) << out;
        // The password handed to the login must not show up at any log level.
        EXPECT_EQ(out.find("Adm1n-secret"), std::string::npos);
    }
}

// Collects disconnect reasons from the library's callback while the test polls them; the mutex
// guards the vector between the two.
struct Notices
{
    std::mutex mutex;
    std::vector<int> reasons;
    void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int reason, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        reasons.push_back(reason);
    }
    // Returns a copy made under the lock, so the caller can count or loop over it while more
    // notices arrive.
    std::vector<int> all()
    {
        std::lock_guard<std::mutex> g(mutex);
        return reasons;
    }
};

TEST_F(FailureLogTest, RefusedLivePlayWarnsOnceWithStatusAndUrlAndRetriesQuietly)
{
    RtspSim::Server media;
    media.setSdp(StreamAppTest::ownFrameSdp());
    // Each DESCRIBE is refused with 404, so no attempt gets as far as a stream and the library
    // keeps reconnecting.
    media.onMethod("DESCRIBE", [](const RtspSim::Request&) { return RtspSim::Reply::status_(404); });
    ASSERT_TRUE(media.start());
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    int error = 0;
    // The media server's port is passed as the login's RTSP port, which sends the live play there
    // and not to the simulated device.
    QVIX_HANDLE login = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0,
                                     static_cast<std::uint32_t>(media.port()), &error);
    ASSERT_NE(login, 0) << error;
    Notices notices;
    // The callback holds a pointer to notices, so notices must live until the logout below.
    ASSERT_EQ(QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Notices::onDisconnect, &notices), 0), 1);

    const int attempts = 4;
    std::string out = LumaTest::captureStderr([&] {
        QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(), 0, 0, 0);
        // The play returns a handle even though its stream will be refused; the failure arrives
        // later, through the disconnect callback.
        EXPECT_NE(play, 0);
        // Every attempt asks once; the fourth DESCRIBE means three failed
        // attempts have ended and been noticed.
        EXPECT_TRUE(media.waitForRequests(attempts, 20000, "DESCRIBE"));
        EXPECT_TRUE(LumaTest::waitUntil([&] { return notices.all().size() >= attempts - 1; }, 20000));
        // Stopping inside the capture keeps the last attempt's lines in the text that is checked.
        QVIX_StopRealPlayEx(login, play);
    });
    EXPECT_EQ(QVIX_Logout(login), 1);

    const std::string url = "rtsp://127.0.0.1:" + std::to_string(media.port()) +
                            "/cam/realmonitor?channel=1&subtype=0";
    std::vector<std::string> warned = warningLines(out);
    ASSERT_EQ(warned.size(), 1u) << joinLines(warned);
    EXPECT_NE(warned[0].find(url), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("DESCRIBE answered 404 Not Found"), std::string::npos) << warned[0];
    EXPECT_TRUE(errorLines(out).empty()) << joinLines(errorLines(out));
    EXPECT_EQ(out.find("admin123"), std::string::npos);
    // Each failed attempt after the first is a few routine lines, the main
    // log's at debug level.
    const int failed = media.requestCount("DESCRIBE");
    // The limit grows with the attempts: four allow fewer than 40 + 8 * 4 = 72 lines, so a noisy
    // retry fails the test even when it logs below warning.
    EXPECT_LT(linesOf(out).size(), static_cast<std::size_t>(40 + 8 * failed)) << out;
    // A refusal of the stream and a lost network both give reason 0: the
    // notice's reasons tell only an authorisation failure (1) apart.
    for (int reason : notices.all())
        EXPECT_EQ(reason, 0);
}

void ignoreAudio(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER) {}

// Global because countBreaks is a plain function and has no object to count in; atomic because the
// test polls it while the callback may be adding.
std::atomic<int> g_talkBreaks{0};
// Counts command 0x3003 alone, so other messages from the device cannot end the wait early.
int countBreaks(int command, QVIX_HANDLE, char*, std::uint32_t, const char*, int, QVIX_USER)
{
    if (command == 0x3003)
        ++g_talkBreaks;
    return 0;
}

TEST_F(FailureLogTest, UnreachableTalkWarnsOnceAndItsRestartsQuietly)
{
    const std::uint16_t closed = LumaTest::freePort();
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    int error = 0;
    // The login reaches the simulated device normally, but its RTSP port is the closed one, so
    // only the talk fails.
    QVIX_HANDLE login = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0, closed, &error);
    ASSERT_NE(login, 0) << error;
    ASSERT_EQ(QVIX_SetDVRMessCallBack(login, &countBreaks, 0), 1);
    g_talkBreaks = 0;
    std::string out = LumaTest::captureStderr([&] {
        QVIX_HANDLE talk = QVIX_StartTalkEx(login, 0, &ignoreAudio, 0);
        // Starting succeeds with a handle although the connection is refused; the refusals show up
        // as breaks in the callback.
        EXPECT_NE(talk, 0);
        // The start and two restarts, each refused.
        EXPECT_TRUE(LumaTest::waitUntil([&] { return g_talkBreaks.load() >= 3; }, 20000));
        EXPECT_EQ(QVIX_StopTalkEx(talk), 1);
    });
    EXPECT_EQ(QVIX_Logout(login), 1);
    std::vector<std::string> warned = warningLines(out);
    ASSERT_EQ(warned.size(), 1u) << joinLines(warned);
    EXPECT_NE(warned[0].find("talk to 127.0.0.1:" + std::to_string(closed) + " failed: connect failed: " +
                             std::strerror(ECONNREFUSED)),
              std::string::npos)
        << warned[0];
    EXPECT_TRUE(errorLines(out).empty()) << joinLines(errorLines(out));
}

// Adds nothing to the device fixture; the separate name only groups these tests.
class FailedCallLogTest : public DeviceServiceTest
{
};

TEST_F(FailedCallLogTest, FailedCallsWarnOnceWithMethodAndCause)
{
    Json::Value refusal;
    refusal["result"] = false;
    refusal["error"]["code"] = 268632085;
    refusal["error"]["message"] = "Component error: invalid request!";
    answer("configManager.getConfig", refusal);
    Json::Value fine;
    fine["result"] = true;
    answer("magicBox.getSerialNo", fine);
    // The order of the rows is part of the test, since each result depends on the calls before it.
    // The first getConfig failure warns and two repeats stay quiet; a successful getSerialNo then
    // makes the next getConfig failure count as new. The unknown method warns as a different
    // failure.
    const struct
    {
        const char* method;
        int result;
        std::size_t warned;  // new warning lines
        const char* named;
    } calls[] = {
        {"configManager.getConfig", 0, 1, "request configManager.getConfig failed: the device answered error 268632085"},
        {"configManager.getConfig", 0, 0, nullptr},  // the same again
        {"configManager.getConfig", 0, 0, nullptr},
        {"magicBox.getSerialNo", 1, 0, nullptr},
        {"configManager.getConfig", 0, 1, "configManager.getConfig"},  // after a success: new
        {"no.such.method", 0, 1, "request no.such.method failed"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.method);
        const std::string request = std::string("{\"method\":\"") + call.method + "\",\"params\":{\"name\":\"x\"}}";
        char reply[1024] = {0};
        int result = -1;
        // Captured separately for each call, so the count below holds only the lines this call
        // added.
        std::string out = LumaTest::captureStderr(
            [&] { result = QVIX_SyncRequest(login, request.c_str(), reply, sizeof reply); });
        EXPECT_EQ(result, call.result);
        std::vector<std::string> warned = warningLines(out);
        ASSERT_EQ(warned.size(), call.warned) << joinLines(warned);
        // Rows with a name are exactly those that expect one warning, so warned[0] exists here.
        if (call.named) {
            EXPECT_NE(warned[0].find(call.named), std::string::npos) << warned[0];
        } else if (call.result == 0) {
            // A quiet repeat is not silent: the failure must still be logged, only below warning.
            EXPECT_NE(out.find(std::string("request ") + call.method + " failed"), std::string::npos) << out;
        }
        EXPECT_TRUE(errorLines(out).empty()) << joinLines(errorLines(out));
    }
}

} // namespace
