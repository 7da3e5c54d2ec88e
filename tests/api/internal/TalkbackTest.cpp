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

#include "support/ApiFixture.h"
#include "support/ApiTestUtil.h"
#include "support/FoundationTestSupport.h"
#include "support/StreamLogCapture.h"
#include "support/TalkPeer.h"
#include "support/TlsTestSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "streamsvr/format/StreamLog.h"

namespace {

using LumaTest::TalkPeer;
using LumaTest::talkBlock;
using LumaTest::waitUntil;

// Raised from the audio callback and polled by the tests through waitUntil, hence atomic. A test
// waits for exactly 1, so the count has to be back at 0 before each talk starts.
std::atomic<int> g_audio{0};
void onAudio(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER) { g_audio.fetch_add(1); }

using StreamLines = SessionTest::StreamLogCapture;

class TalkObject : public ApiTest::LoggedInTest
{
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flags are already in place
    // when the base SetUp runs. The tests log in themselves through loginTo or ApiTest::logIn.
    TalkObject()
    {
        m_withRtsp = false;
        m_logInAtSetUp = false;
    }
    // The counter is global and outlives a test, so each test clears what the previous one left.
    void SetUp() override
    {
        ApiTest::LoggedInTest::SetUp();
        g_audio = 0;
    }
    // Cleans up after a test that an ASSERT ended early: first the talk, then the login it was
    // started on, then the base. Tests that stop or log out themselves set the handle to 0, so
    // nothing is ended twice.
    void TearDown() override
    {
        if (talk)
            QVIX_StopTalkEx(talk);
        if (login)
            QVIX_Logout(login);
        login = 0;
        ApiTest::LoggedInTest::TearDown();
    }
    // The tests pass the talk peer's port as media, so a talk started on this login connects to
    // the peer and not to the device simulator.
    void loginTo(const char* at, unsigned short port, std::uint32_t media)
    {
        int error = 0;
        login = ApiTest::logIn(port, media, &error, at);
        ASSERT_NE(0, login) << error;
    }
    QVIX_HANDLE talk = 0;
};

TEST_F(TalkObject, Ipv6AddressWithoutBrackets)
{
    ApiTest::Ipv6Relay relay(dev.port());
    ASSERT_TRUE(relay.start());
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    s.blocks = talkBlock("v6");
    TalkPeer peer({s}, nullptr, true);
    // The brackets are part of the login address only. The one audio callback awaited below shows
    // that the talk reached the peer with an address it could connect to.
    loginTo("[::1]", relay.port(), peer.port());
    talk = QVIX_StartTalkEx(login, 0, &onAudio, 0);
    ASSERT_TRUE(waitUntil([&] { return g_audio.load() == 1; }));
    EXPECT_EQ(1u, peer.count());
}

// Only a boolean true makes the talk use TLS.
TEST_F(TalkObject, EncryptedFlagFromTheCustomerInformation)
{
    // One context serves the whole table, but only the case that expects TLS hands it to its peer.
    // A talk that picks the wrong transport gets no block, and the wait for audio fails.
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
        // The previous case left the count at 1, which would satisfy the wait before this talk had
        // received anything.
        g_audio = 0;
        TalkPeer::Script s;
        s.answers = {LumaTest::talkOk()};
        s.blocks = talkBlock("a");
        TalkPeer peer({s}, c.tls ? tls.ctx : nullptr);
        loginTo("127.0.0.1", dev.port(), peer.port());
        // Every case has a fresh login, so no flag carries over. The information is set before the
        // talk starts.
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
    // Both captures exist before the login, so the lines of the login and of the talk are in them.
    LumaTest::LogCapture mainLog;
    StreamLines streamLog;
    TalkPeer::Script first;
    first.checkAuth = true;
    first.user = "admin";
    first.password = password;
    first.answers = {LumaTest::talkChallenge("Digest realm=\"talk\", nonce=\"0a1b2c\", qop=\"auth\"")};
    first.resetAfterMs = 200;
    // The scripts differ only in resetAfterMs. The test waits for a second connection, so the logs
    // also cover a talk that had to connect again.
    TalkPeer::Script second = first;
    second.resetAfterMs = -1;
    TalkPeer peer({first, second});
    DevSim::LoginConfig config;
    config.password = password;
    dev.setLogin(config);
    login = ApiTest::logIn(dev.port(), peer.port(), &error, "127.0.0.1", password.c_str());
    ASSERT_NE(0, login) << error;
    talk = QVIX_StartTalkEx(login, 0, &onAudio, 0);
    ASSERT_TRUE(waitUntil([&] { return peer.count() == 2 && QVIX_TalkSendData(talk, "abc", 3) == 3; }, 8000));
    std::vector<std::string> requests = peer.requests();
    ASSERT_EQ(4u, requests.size());
    // 15 is the length of "Authorization: ", so value starts right behind the header name and is
    // then cut at the end of its line.
    std::string value = requests[1].substr(requests[1].find("Authorization: ") + 15);
    value = value.substr(0, value.find("\r\n"));
    std::string response = LumaTest::authParam(value, "response");
    // An MD5 response has 32 hex digits. The check also matters for the searches below, because an
    // empty string is found in any text.
    ASSERT_EQ(32u, response.size());
    EXPECT_EQ(1, QVIX_StopTalkEx(talk));
    talk = 0;
    std::string lines = mainLog.text() + streamLog.text();
    // Without a line known to be there, an empty capture would pass the three searches for
    // secrets.
    EXPECT_NE(std::string::npos, lines.find("recv msg from server")) << "the logs were captured";
    EXPECT_EQ(std::string::npos, lines.find(password));
    EXPECT_EQ(std::string::npos, lines.find(response));
    EXPECT_EQ(std::string::npos, lines.find(value));
}

} // namespace
