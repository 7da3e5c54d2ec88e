// The RTSP client session against GStreamer's RTSP server: the exchange with
// each authentication set-up, keep-alive under a short server session
// time-out, and the failures (server gone, wrong password, unknown path).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/GstRtspServer.h"
#include "SessionTestSupport.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SessionTest::EventOwner;

namespace {

typedef CRtspClientSessionImpl Impl;
const int kWait = 10000;

// Every text the session sent or received, in order.
struct Transcript
{
    std::mutex mutex;
    std::vector<std::string> texts;
    void onText(const char* text)
    {
        std::lock_guard<std::mutex> g(mutex);
        texts.push_back(text);
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> g(mutex);
        return texts;
    }
    // First line of each text.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const std::string& t : all())
            out.push_back(t.substr(0, t.find("\r\n")));
        return out;
    }
    int count(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                ++n;
        return n;
    }
};

class RtspSessionGst : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!LumaTest::GstRtspServer::available(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(pool.ok);
        owner = EventOwner::make();
    }
    void TearDown() override
    {
        if (session)
            session->close();
        if (owner)
            owner->release();
    }
    void start(std::vector<std::string> args)
    {
        server.reset(new LumaTest::GstRtspServer(args));
        std::string why;
        ASSERT_TRUE(server->start(&why)) << why;
    }
    void open(const std::string& path, const char* user = nullptr, const char* password = nullptr,
              int trans = CRtspClientSession::RtpOverRtsp)
    {
        session = CRtspClientSession::create(trans);
        ASSERT_NE(session, nullptr);
        if (user)
            session->setAuthorization(user, password);
        RangeInfo live;
        live.nptStart = -1.0;
        session->setPlayRange(live, 1.0f, 0);
        ASSERT_EQ(session->init(server->url(path).c_str(), owner->GetID(), -1,
                                CRtspClientSession::MessageProc(&Transcript::onText, &transcript)),
                  0);
    }
    void play()
    {
        ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << dump();
        ASSERT_EQ(session->play(), 0);
        ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait)) << dump();
    }
    std::string dump()
    {
        std::string out;
        for (const std::string& t : transcript.all())
            out += t + "----\n";
        return out;
    }

    SessionTest::NetPool pool;
    std::unique_ptr<LumaTest::GstRtspServer> server;
    EventOwner* owner = nullptr;
    CRtspClientSession* session = nullptr;
    Transcript transcript;
};

}  // namespace

TEST_F(RtspSessionGst, EachAuthenticationSetUpPlays)
{
    for (const char* scheme : {"none", "basic", "digest", "both"}) {
        SCOPED_TRACE(scheme);
        start({"--auth", scheme, "--user", "admin", "--password", "s3cret"});
        transcript.texts.clear();
        EventOwner* o = EventOwner::make();
        CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
        s->setAuthorization("admin", "s3cret");
        RangeInfo live;
        live.nptStart = -1.0;
        s->setPlayRange(live, 1.0f, 0);
        ASSERT_EQ(s->init(server->url("/test").c_str(), o->GetID(), -1,
                          CRtspClientSession::MessageProc(&Transcript::onText, &transcript)),
                  0);
        ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_READY, kWait)) << dump();
        ASSERT_EQ(s->play(), 0);
        ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_PLAY, kWait)) << dump();
        std::vector<std::string> all = transcript.all();
        std::vector<std::string> lines = transcript.lines();
        const std::string base = server->url("/test");
        std::vector<std::string> expected = {"OPTIONS " + base + " RTSP/1.0", "RTSP/1.0 200 OK",
                                             "DESCRIBE " + base + " RTSP/1.0"};
        if (std::string(scheme) != "none") {
            expected.push_back("RTSP/1.0 401 Unauthorized");
            expected.push_back("DESCRIBE " + base + " RTSP/1.0");
        }
        expected.push_back("RTSP/1.0 200 OK");
        expected.push_back("SETUP " + base + "/stream=0 RTSP/1.0");
        expected.push_back("RTSP/1.0 200 OK");
        expected.push_back("SETUP " + base + "/stream=1 RTSP/1.0");
        expected.push_back("RTSP/1.0 200 OK");
        expected.push_back("PLAY " + base + "/ RTSP/1.0");
        expected.push_back("RTSP/1.0 200 OK");
        EXPECT_EQ(lines, expected) << dump();
        // Channels 0-1 and 2-3; no Range on PLAY; Digest whenever offered.
        for (const std::string& t : all) {
            if (t.compare(0, 6, "SETUP ") == 0)
                EXPECT_TRUE(t.find("interleaved=0-1") != std::string::npos ||
                            t.find("interleaved=2-3") != std::string::npos);
            if (t.compare(0, 5, "PLAY ") == 0)
                EXPECT_EQ(t.find("Range:"), std::string::npos);
            std::size_t a = t.find("\r\nAuthorization: ");
            if (a != std::string::npos) {
                std::string kind = t.substr(a + 17, 6);
                EXPECT_EQ(kind, std::string(scheme) == "basic" ? "Basic " : "Digest") << t;
            }
        }
        EXPECT_EQ(o->count(Impl::MSG_RTSP_FAIL), 0);
        s->close();
        o->release();
    }
}

TEST_F(RtspSessionGst, KeepAliveHoldsAShortServerSession)
{
    start({"--session-timeout", "2"});
    open("/test");
    play();
    // Interval 2 s: a keep-alive every tick, each answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_GE(transcript.count("OPTIONS "), 4) << dump();
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
    EXPECT_EQ(session->impl()->aliveInterval(), 2);
    std::vector<std::string> lines = transcript.lines();
    EXPECT_EQ(lines.back().compare(0, 15, "RTSP/1.0 200 OK"), 0) << dump();
}

TEST_F(RtspSessionGst, ServerGoneIsOneFailure)
{
    start({});
    open("/test");
    play();
    server->stop();
    std::uint32_t code = 0;
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_FAIL, kWait, &code));
    EXPECT_EQ(code, Impl::ERR_REQUEST);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 1);
}

TEST_F(RtspSessionGst, WrongPasswordAndUnknownPathFail)
{
    start({"--auth", "digest", "--user", "admin", "--password", "s3cret"});
    open("/test", "admin", "wrong");
    std::uint32_t code = 0;
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_FAIL, kWait, &code)) << dump();
    EXPECT_EQ(code, Impl::ERR_AUTH);
    EXPECT_EQ(transcript.count("DESCRIBE "), 3);
    EXPECT_EQ(transcript.count("RTSP/1.0 401"), 3);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_AUTH_AGAIN), 2);
    session->close();
    session = nullptr;

    EventOwner* o = EventOwner::make();
    CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    s->setAuthorization("admin", "s3cret");
    ASSERT_EQ(s->init(server->url("/nothing").c_str(), o->GetID()), 0);
    ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_FAIL, kWait, &code));
    EXPECT_EQ(code, 0x100903e8u);
    s->close();
    o->release();
}
