// The talk object from inside the library: what reaches the component (the
// address without IPv6 brackets, the encrypted flag from the customer
// information) and what reaches the logs (no password, no Authorization
// value, at any level of either log).

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/ApiTestUtil.h"
#include "support/FoundationTestSupport.h"
#include "support/TalkPeer.h"
#include "support/TlsTestSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "streamsvr/format/StreamLog.h"

namespace {

using LumaTest::TalkPeer;
using LumaTest::talkBlock;
using LumaTest::waitUntil;

std::atomic<int> g_audio{0};
void onAudio(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER) { g_audio.fetch_add(1); }

// Every line of the media-library log while alive.
struct StreamLines
{
    StreamLines()
    {
        log()->setConsole(false);
        log()->setDefaultLevel(0);
        log()->setCallback(Orvane::StreamSvr::StreamLogProc(&StreamLines::onLine, this));
    }
    ~StreamLines()
    {
        log()->setCallback(Orvane::StreamSvr::StreamLogProc());
        log()->setDefaultLevel(Orvane::StreamSvr::CStreamLog::levelInfo);
        log()->setConsole(true);
    }
    static Orvane::StreamSvr::CStreamLog* log() { return Orvane::StreamSvr::CStreamLog::instance(); }
    void onLine(const char* line)
    {
        std::lock_guard<std::mutex> g(mutex);
        text += line;
    }
    std::string all()
    {
        std::lock_guard<std::mutex> g(mutex);
        return text;
    }
    std::mutex mutex;
    std::string text;
};

class TalkObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVIX_Init(), 1);
        ASSERT_TRUE(sim.start());
        g_audio = 0;
    }
    void TearDown() override
    {
        if (talk)
            QVIX_StopTalkEx(talk);
        if (login)
            QVIX_Logout(login);
        QVIX_Cleanup();
    }
    void loginTo(const char* address, unsigned short port, std::uint32_t mediaPort)
    {
        int error = 0;
        login = QVIX_LoginEx(address, port, "admin", "admin123", 0, 0, 0, mediaPort, &error);
        ASSERT_NE(0, login) << error;
    }
    DevSim::Server sim;
    QVIX_HANDLE login = 0;
    QVIX_HANDLE talk = 0;
};

TEST_F(TalkObject, Ipv6AddressWithoutBrackets)
{
    ApiTest::Ipv6Relay relay(sim.port());
    ASSERT_TRUE(relay.start());
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    s.blocks = talkBlock("v6");
    TalkPeer peer({s}, nullptr, true);
    loginTo("[::1]", relay.port(), peer.port());
    talk = QVIX_StartTalkEx(login, 0, &onAudio, 0);
    ASSERT_TRUE(waitUntil([&] { return g_audio.load() == 1; }));
    EXPECT_EQ(1u, peer.count());
}

// Only a boolean true makes the talk use TLS.
TEST_F(TalkObject, EncryptedFlagFromTheCustomerInformation)
{
    LumaTest::TlsContext tls;
    struct Case
    {
        const char* info;
        bool tls;
    } cases[] = {
        {"{\"info\":{\"StreamEncrypted\":true}}", true},
        {"{\"info\":{\"StreamEncrypted\":1}}", false},
        {"{\"info\":{\"StreamEncrypted\":false}}", false},
        {"{\"info\":{}}", false},
        {"{}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        g_audio = 0;
        TalkPeer::Script s;
        s.answers = {LumaTest::talkOk()};
        s.blocks = talkBlock("a");
        TalkPeer peer({s}, c.tls ? tls.ctx : nullptr);
        loginTo("127.0.0.1", sim.port(), peer.port());
        ASSERT_TRUE(QVIX_SetCustomerInfo(login, c.info));
        talk = QVIX_StartTalkEx(login, 0, &onAudio, 0);
        EXPECT_TRUE(waitUntil([&] { return g_audio.load() == 1; }));
        EXPECT_EQ(1, QVIX_StopTalkEx(talk));
        talk = 0;
        EXPECT_EQ(1, QVIX_Logout(login));
        login = 0;
    }
}

TEST_F(TalkObject, LogsShowNoSecrets)
{
    const std::string password = "s3cr3t-Pw!";
    int error = 0;
    LumaTest::LogCapture mainLog;
    StreamLines streamLog;
    TalkPeer::Script first;
    first.checkAuth = true;
    first.user = "admin";
    first.password = password;
    first.answers = {LumaTest::talkChallenge("Digest realm=\"talk\", nonce=\"0a1b2c\", qop=\"auth\"")};
    first.resetAfterMs = 200;
    TalkPeer::Script second = first;
    second.resetAfterMs = -1;
    TalkPeer peer({first, second});
    DevSim::LoginConfig config;
    config.password = password;
    sim.setLogin(config);
    login = QVIX_LoginEx("127.0.0.1", sim.port(), "admin", password.c_str(), 0, 0, 0, peer.port(), &error);
    ASSERT_NE(0, login) << error;
    talk = QVIX_StartTalkEx(login, 0, &onAudio, 0);
    ASSERT_TRUE(waitUntil([&] { return peer.count() == 2 && QVIX_TalkSendData(talk, "abc", 3) == 3; }, 8000));
    std::vector<std::string> requests = peer.requests();
    ASSERT_EQ(4u, requests.size());
    std::string value = requests[1].substr(requests[1].find("Authorization: ") + 15);
    value = value.substr(0, value.find("\r\n"));
    std::string response = LumaTest::authParam(value, "response");
    ASSERT_EQ(32u, response.size());
    EXPECT_EQ(1, QVIX_StopTalkEx(talk));
    talk = 0;
    std::string lines = mainLog.text() + streamLog.all();
    EXPECT_NE(std::string::npos, lines.find("recv msg from server")) << "the logs were captured";
    EXPECT_EQ(std::string::npos, lines.find(password));
    EXPECT_EQ(std::string::npos, lines.find(response));
    EXPECT_EQ(std::string::npos, lines.find(value));
}

} // namespace
