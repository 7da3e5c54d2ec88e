// The HTTP talkback client against the scripted talk device on loopback,
// through the component registry as the API layer obtains it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/ComponentHelper.h"
#include "netframework/NetThread.h"
#include "streamapp/Talkback.h"
#include "streamsvr/format/StreamLog.h"

#include "support/StreamLogCapture.h"
#include "support/NetTestSupport.h"
#include "support/TalkPeer.h"
#include "support/TlsTestSupport.h"

using namespace Orvane;
using LumaTest::TalkPeer;
using LumaTest::talkBlock;
using LumaTest::waitUntil;
using StreamApp::ITalkback;

namespace {

const std::string kRequest =
    "POST /videotalk HTTP/1.1\r\nHOST: Talk Server/1.0\r\nUser-Agent:Talk Client\r\nConnection: keep-alive\r\n"
    "Cache-Control: no-cache\r\nContent-Type: Auido/OVAV\r\n\r\n";

// What the data proc received.
struct Frames
{
    void onFrame(const Stream::CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (!f.valid()) {
            ++empties;
            return;
        }
        payloads.push_back(std::string(reinterpret_cast<const char*>(f.getBuffer()), f.size()));
        types.push_back(f.getType());
        channels.push_back(f.getChannel());
    }
    int emptyCount()
    {
        std::lock_guard<std::mutex> g(mutex);
        return empties;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return payloads.size();
    }
    std::mutex mutex;
    int empties = 0;
    std::vector<std::string> payloads;
    std::vector<int> types;
    std::vector<std::uint32_t> channels;
};

using StreamLogLines = SessionTest::StreamLogCapture;

class HttpTalkbackClient : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(4, false));
        StreamApp::initStreamAppHttpTalkClientComponent();
    }
    static void TearDownTestSuite()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        NetFramework::CNetThread::DestroyThreadPool();
    }

    void SetUp() override
    {
        talk = Component::createComponentObject<ITalkback>("Talkback", "Local");
        ASSERT_TRUE(talk);
        ASSERT_TRUE(talk->attachDataProc(ITalkback::DataProc(&Frames::onFrame, &frames)));
    }
    void TearDown() override
    {
        if (talk) {
            EXPECT_TRUE(talk->stop());
            talk.reset();
        }
    }

    bool startOn(const TalkPeer& peer, int sockType = 0)
    {
        return talk->start("127.0.0.1", peer.port(), sockType);
    }
    // sendData succeeds once the 200 arrived.
    bool waitStarted()
    {
        return waitUntil([&] { return talk->sendData("x", 1); }, 5000);
    }

    Frames frames;
    Component::TComPtr<ITalkback> talk;
};

TEST_F(HttpTalkbackClient, VersionAndRefusedArguments)
{
    Infra::CVersion v = talk->getVersion();
    EXPECT_STREQ("CTaklbackImpl", v.name);
    EXPECT_EQ(1, v.majorVersion);
    EXPECT_EQ(2018, v.year);
    EXPECT_FALSE(talk->attachDataProc(ITalkback::DataProc()));
    struct Case
    {
        const char* address;
        int port;
        int sockType;
    } cases[] = {{nullptr, 5000, 0}, {"127.0.0.1", 0, 0}, {"127.0.0.1", -1, 1}, {"127.0.0.1", 5000, 2}};
    for (const Case& c : cases)
        EXPECT_FALSE(talk->start(c.address, c.port, c.sockType)) << (c.address ? c.address : "null") << " " << c.port;
    EXPECT_FALSE(talk->sendData("abc", 3));
}

TEST_F(HttpTalkbackClient, ExactRequestThenSixPlusNBytesPerSend)
{
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    TalkPeer peer({s});
    ASSERT_TRUE(talk->setAuth("admin", "secret"));
    EXPECT_FALSE(talk->sendData("early", 5)) << "before the 200 nothing goes out";
    ASSERT_TRUE(startOn(peer));
    ASSERT_TRUE(peer.waitRequests(1));
    EXPECT_EQ(kRequest, peer.requests()[0]);
    std::string audio(320, '\0');
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<char>(i * 13);
    // Before the 200 sendData refuses and sends nothing: the first block is
    // waitStarted's one byte.
    ASSERT_TRUE(waitStarted());
    ASSERT_TRUE(talk->sendData(audio.data(), 320));
    ASSERT_TRUE(talk->sendData(audio.data(), 1));
    ASSERT_TRUE(talk->sendData(audio.data(), 255));
    ASSERT_TRUE(peer.waitBlocks(0, 4));
    std::string expected = kRequest + talkBlock("x") + talkBlock(audio) + talkBlock(audio.substr(0, 1)) +
                           talkBlock(audio.substr(0, 255));
    EXPECT_EQ(expected, peer.connection(0).raw);
}

// The answer to a first 401 is the same request with only an Authorization
// line in front of the empty line, checked by the device independently.
TEST_F(HttpTalkbackClient, OneAuthorisedRequestAfterA401)
{
    const char* challenges[] = {"Basic realm=\"talk\"",
                                "Digest realm=\"talk\", nonce=\"4f2a9c01\", qop=\"auth\", algorithm=MD5",
                                "Digest realm=\"talk\", nonce=\"77aa55\""};
    for (const char* challenge : challenges) {
        SCOPED_TRACE(challenge);
        Frames f;
        Component::TComPtr<ITalkback> t = Component::createComponentObject<ITalkback>("Talkback", "Local");
        ASSERT_TRUE(t);
        t->attachDataProc(ITalkback::DataProc(&Frames::onFrame, &f));
        t->setAuth("admin", "pa:ss/w0rd");
        TalkPeer::Script s;
        s.checkAuth = true;
        s.user = "admin";
        s.password = "pa:ss/w0rd";
        s.answers = {LumaTest::talkChallenge(challenge)};
        TalkPeer peer({s});
        ASSERT_TRUE(t->start("127.0.0.1", peer.port(), 0));
        ASSERT_TRUE(waitUntil([&] { return t->sendData("a", 1); })) << "the device accepted the credentials";
        std::vector<std::string> r = peer.requests();
        ASSERT_EQ(2u, r.size());
        EXPECT_EQ(kRequest, r[0]);
        std::size_t at = r[1].find("Authorization: ");
        ASSERT_NE(std::string::npos, at);
        std::string line = r[1].substr(at, r[1].find("\r\n", at) + 2 - at);
        EXPECT_EQ(r[1].size(), at + line.size() + 2) << "the header stands last";
        EXPECT_EQ(kRequest, r[1].substr(0, at) + r[1].substr(at + line.size()));
        if (std::string(challenge).compare(0, 6, "Digest") == 0) {
            EXPECT_EQ("/videotalk", LumaTest::authParam(line, "uri"));
        }
        EXPECT_EQ(0, f.emptyCount());
        t->stop();
    }
}

TEST_F(HttpTalkbackClient, RefusedAuthorisationOrForbiddenBreaksOnce)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> answers;
        std::size_t requests;
    } cases[] = {
        {"second 401", {LumaTest::talkChallenge("Basic realm=\"x\""), LumaTest::talkChallenge("Basic realm=\"x\"")}, 2},
        {"403", {LumaTest::talkForbidden()}, 1},
        {"401 then 403", {LumaTest::talkChallenge("Basic realm=\"x\""), LumaTest::talkForbidden()}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frames f;
        Component::TComPtr<ITalkback> t = Component::createComponentObject<ITalkback>("Talkback", "Local");
        t->attachDataProc(ITalkback::DataProc(&Frames::onFrame, &f));
        t->setAuth("admin", "wrong");
        TalkPeer::Script s;
        s.answers = c.answers;
        TalkPeer peer({s});
        ASSERT_TRUE(t->start("127.0.0.1", peer.port(), 0));
        ASSERT_TRUE(waitUntil([&] { return f.emptyCount() >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(1, f.emptyCount());
        EXPECT_EQ(c.requests, peer.requests().size());
        EXPECT_FALSE(t->sendData("a", 1));
        t->stop();
    }
}

TEST_F(HttpTalkbackClient, AnswerWithoutTheHostLineDoesNotStartTheTalk)
{
    TalkPeer::Script s;
    s.answers = {"HTTP/1.1 200 OK\r\nServer: other\r\n\r\n"};
    TalkPeer peer({s});
    ASSERT_TRUE(startOn(peer));
    ASSERT_TRUE(peer.waitRequests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(talk->sendData("a", 1));
    EXPECT_EQ(1, frames.emptyCount()) << "the separator refuses the text: the connection breaks";
}

TEST_F(HttpTalkbackClient, DeviceBlocksReachTheProcAsAudio)
{
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    // A block in the same write as the answer is not lost.
    s.blocks = talkBlock("first");
    TalkPeer peer({s});
    ASSERT_TRUE(startOn(peer));
    ASSERT_TRUE(waitStarted());
    std::string big(32762, 'b');
    peer.write(0, talkBlock(std::string(320, 'v')) + talkBlock("") + talkBlock("other channel", 2) + talkBlock(big));
    ASSERT_TRUE(waitUntil([&] { return frames.count() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> g(frames.mutex);
    // Only channel 0 carries the talk; an empty block is still a block.
    std::vector<std::string> expected = {"first", std::string(320, 'v'), "", big};
    EXPECT_EQ(expected, frames.payloads);
    for (std::size_t i = 0; i < frames.types.size(); ++i) {
        EXPECT_EQ('A', frames.types[i]);
        EXPECT_EQ(0u, frames.channels[i]);
    }
    EXPECT_EQ(0, frames.empties);
}

TEST_F(HttpTalkbackClient, BlockThatCanNeverFitBreaksAtOnce)
{
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    TalkPeer peer({s});
    ASSERT_TRUE(startOn(peer));
    ASSERT_TRUE(waitStarted());
    peer.write(0, std::string("$\0\0\0\x7f\xfb", 6));  // 32763: one byte too many
    ASSERT_TRUE(waitUntil([&] { return frames.emptyCount() == 1; }, 2000));
}

TEST_F(HttpTalkbackClient, ConnectionResetIsOneBreak)
{
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    s.resetAfterMs = 100;
    TalkPeer peer({s});
    ASSERT_TRUE(startOn(peer));
    ASSERT_TRUE(waitUntil([&] { return frames.emptyCount() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1, frames.emptyCount());
}

// A refused connect arrives as writable with an error (asynchronous on
// loopback): one break, and the socket leaves the reactor instead of
// waking it again and again.
TEST_F(HttpTalkbackClient, RefusedConnectIsOneBreak)
{
    StreamLogLines log;
    std::uint16_t closed = LumaTest::freePort();
    bool started = talk->start("127.0.0.1", closed, 0);
    if (started) {
        ASSERT_TRUE(waitUntil([&] { return frames.emptyCount() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(started ? 1 : 0, frames.emptyCount());
    EXPECT_LE(log.occurrences("connect failed."), 1);
    EXPECT_EQ(0, log.occurrences("connecting..."));
}

TEST_F(HttpTalkbackClient, SynchronousConnectFailureFailsTheStart)
{
    // The broadcast address is refused by connect itself.
    EXPECT_FALSE(talk->start("255.255.255.255", 5000, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, frames.emptyCount());
}

// A connect that never completes is reported once after 5 s; the time-out
// is not re-armed.
TEST_F(HttpTalkbackClient, ConnectTimeoutIsReportedOnce)
{
    StreamLogLines log;
    // A listener whose backlog is full: the SYN is dropped, the connect hangs.
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(0, ::listen(l, 0));
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(talk->start("127.0.0.1", ntohs(a.sin_port), 0));
    ASSERT_TRUE(waitUntil([&] { return frames.emptyCount() == 1; }, 8000));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(s, 4.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5600));
    EXPECT_EQ(1, frames.emptyCount());
    EXPECT_EQ(1, log.occurrences("handle_output_timeout"));
    for (int c : fillers)
        ::close(c);
    ::close(l);
}

TEST_F(HttpTalkbackClient, TlsTalk)
{
    LumaTest::TlsContext tls;
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    s.blocks = talkBlock("over tls");
    TalkPeer peer({s}, tls.ctx);
    ASSERT_TRUE(startOn(peer, 1));
    ASSERT_TRUE(waitStarted());
    ASSERT_TRUE(talk->sendData("0123456789", 10));
    ASSERT_TRUE(peer.waitBlocks(0, 2));
    EXPECT_EQ(kRequest, peer.requests()[0]);
    EXPECT_EQ("0123456789", peer.connection(0).blocks.back());
    ASSERT_TRUE(waitUntil([&] { return frames.count() >= 1; }));
    std::lock_guard<std::mutex> g(frames.mutex);
    EXPECT_EQ("over tls", frames.payloads[0]);
}

TEST_F(HttpTalkbackClient, AfterStopNothingIsSentOrDelivered)
{
    TalkPeer::Script s;
    s.answers = {LumaTest::talkOk()};
    TalkPeer peer({s});
    ASSERT_TRUE(startOn(peer));
    ASSERT_TRUE(waitStarted());
    ASSERT_TRUE(talk->stop());
    EXPECT_FALSE(talk->sendData("late", 4));
    peer.write(0, talkBlock("after stop"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, frames.count());
    EXPECT_EQ(0, frames.emptyCount());
}

TEST_F(HttpTalkbackClient, LogsShowNeitherPasswordNorAuthorization)
{
    StreamLogLines log;
    TalkPeer::Script s;
    s.checkAuth = true;
    s.user = "admin";
    s.password = "Tr0ub4dor";
    s.answers = {LumaTest::talkChallenge("Basic realm=\"x\"")};
    TalkPeer peer({s});
    talk->setAuth("admin", "Tr0ub4dor");
    ASSERT_TRUE(startOn(peer));
    ASSERT_TRUE(waitStarted());
    std::vector<std::string> r = peer.requests();
    ASSERT_EQ(2u, r.size());
    std::string value = r[1].substr(r[1].find("Authorization: Basic ") + 21);
    value = value.substr(0, value.find("\r\n"));
    std::string lines = log.text();
    EXPECT_NE(std::string::npos, lines.find("recv msg from server")) << "the log was captured";
    EXPECT_EQ(std::string::npos, lines.find("Tr0ub4dor"));
    EXPECT_EQ(std::string::npos, lines.find(value));
}

} // namespace
