// The RTSP client session against the test device: the exchange, its
// answers to 401s, 3xx and errors, the device's own requests, keep-alive and
// time-outs, and the close.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/RtspSessionTestSupport.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"
#include "streamapp/RtspUdpSession.h"

#include <algorithm>

using namespace Orvane;
using namespace Orvane::StreamApp;
using SessionTest::EventOwner;
using SessionTest::StreamLogCapture;

namespace {

typedef CRtspClientSessionImpl Impl;

const int kWait = 8000;

class RtspSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pool.ok);
        sim.setSdp(SessionTest::sdp(true));
        ASSERT_TRUE(sim.start());
        owner = EventOwner::make();
    }
    void TearDown() override
    {
        if (session)
            closeAndWait();
        owner->release();
    }

    // A session of the transport, started on url (the device's by default).
    void open(int trans = CRtspClientSession::RtpOverRtsp, std::string url = std::string())
    {
        session = CRtspClientSession::create(trans);
        ASSERT_NE(session, nullptr);
        RangeInfo live;
        live.nptStart = -1.0;  // live play: no Range
        session->setPlayRange(live, 1.0f, 0);
        ASSERT_EQ(session->init((url.empty() ? sim.url("/live") : url).c_str(), owner->GetID()), 0);
    }
    void play()
    {
        ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << log.text();
        ASSERT_EQ(session->play(), 0);
        ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait)) << log.text();
    }
    // Closes and waits until the session has deleted itself.
    void closeAndWait()
    {
        int before = log.occurrences("Rtsp client session closed!");
        session->close();
        session = nullptr;
        EXPECT_TRUE(LumaTest::waitUntil([&] { return log.occurrences("Rtsp client session closed!") > before; }, kWait));
    }
    std::uint32_t failure(int ms = kWait)
    {
        std::uint32_t code = 0;
        EXPECT_TRUE(owner->waitFor(Impl::MSG_RTSP_FAIL, ms, &code)) << log.text();
        return code;
    }
    std::vector<std::string> methods()
    {
        std::vector<std::string> out;
        for (const RtspSim::Request& r : sim.requests())
            out.push_back(r.method);
        return out;
    }

    StreamLogCapture log;
    SessionTest::NetPool pool;
    RtspSim::Server sim;
    EventOwner* owner = nullptr;
    CRtspClientSession* session = nullptr;
};

}  // namespace

TEST_F(RtspSessionTest, LivePlayOverTcpRunsTheWholeExchangeAndTearsDownAtClose)
{
    open();
    play();
    closeAndWait();
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN"));
    std::vector<std::string> expected = {"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"};
    EXPECT_EQ(methods(), expected);
    std::vector<RtspSim::Request> reqs = sim.requests();
    // CSeq counts from 1, one per request; the second SETUP carries the
    // session; interleaved channels 2i, 2i+1; PLAY without Range.
    for (std::size_t i = 0; i < reqs.size(); ++i)
        EXPECT_EQ(reqs[i].cseq, static_cast<long>(i + 1)) << reqs[i].method;
    EXPECT_EQ(reqs[0].url, sim.url("/live"));
    EXPECT_EQ(reqs[1].header("Accept"), "application/sdp");
    EXPECT_EQ(reqs[2].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1;mode=play");
    EXPECT_EQ(reqs[3].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3;mode=play");
    EXPECT_EQ(reqs[2].url, sim.url("/live/trackID=0"));
    EXPECT_EQ(reqs[3].url, sim.url("/live/trackID=1"));
    EXPECT_FALSE(reqs[2].has("Session"));
    EXPECT_EQ(reqs[3].header("Session"), "5A3F2E1D");
    EXPECT_FALSE(reqs[4].has("Range"));
    EXPECT_EQ(reqs[4].header("Session"), "5A3F2E1D");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Rtsp Client/3.0");
    EXPECT_TRUE(sim.protocolErrors().empty());
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
    EXPECT_EQ(log.text().find("]|ERR "), std::string::npos) << log.text();
}

TEST_F(RtspSessionTest, FacadeRefusesWhatItDoesNotSupport)
{
    EXPECT_EQ(CRtspClientSession::create(3), nullptr);
    EXPECT_TRUE(log.contains(" invalid param:3"));
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    ASSERT_NE(session, nullptr);
    Impl* impl = session->impl();
    struct Case
    {
        int option;
        std::int32_t value;
        int result;
    };
    const Case cases[] = {
        {2, 9999, -1}, {2, 10000, 0}, {1, 4, -1}, {1, -1, 0}, {1, 9, 0}, {7, 11, -1}, {7, 9, 0},
        {0, 1, -1},    {4, 1, -1},    {8, 1, -1}, {9, 1, -1}, {11, 1, -1}, {12, 1, -1}, {13, 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session->setOption(c.option, &c.value, 4), c.result) << c.option << " " << c.value;
    EXPECT_EQ(impl->aliveMethod(), 9);
    EXPECT_EQ(impl->packetType(), 9);
    std::int32_t us = 1000001;
    EXPECT_EQ(session->setOption(2, &us, 4), 0);
    EXPECT_EQ(impl->aliveInterval(), 2);
    us = 10000;
    session->setOption(2, &us, 4);
    EXPECT_EQ(impl->aliveInterval(), 1);
    std::uint32_t buffers[2] = {200000, 300000};
    EXPECT_EQ(session->setOption(5, buffers, 8), 0);
    EXPECT_EQ(impl->udpRecvBuffer(), 200000u);
    EXPECT_EQ(impl->tcpRecvBuffer(), 300000u);
    EXPECT_EQ(session->setOption(5, buffers, 4), -1);
    std::uint8_t flag = 1;
    EXPECT_EQ(session->setOption(6, &flag, 1), 0);
    EXPECT_EQ(impl->streamFlags() & 1u, 1u);

    session->addRequestHeader(8, "X-Set", "1");  // SET_PARAMETER: refused
    EXPECT_TRUE(log.contains("rtspclient session do not support this method:8!"));
    session->addRequestHeader(5, "X-Record", "1");  // RECORD: dropped silently
    session->addRequestHeader(10, "X-All", "yes");
    session->addRequestHeader(1, "X-Describe", nullptr);
    EXPECT_EQ(impl->info()->commonEdits.size(), 1u);
    ASSERT_EQ(impl->info()->describe.edits.size(), 1u);
    EXPECT_EQ(impl->info()->describe.edits[0].value, "");

    ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
    ASSERT_TRUE(sim.waitForRequests(2, kWait));
    std::vector<RtspSim::Request> reqs = sim.requests();
    EXPECT_EQ(reqs[0].header("X-All"), "yes");
    EXPECT_FALSE(reqs[0].has("X-Describe"));
    EXPECT_TRUE(reqs[1].has("X-Describe"));
    EXPECT_FALSE(reqs[1].has("X-Record"));
}

TEST_F(RtspSessionTest, PacketTypeNineAsksForOwnFramesOverRtpOverTcp)
{
    sim.setTransportProfile("OV/RTP/TCP");
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    std::int32_t type = 9;
    ASSERT_EQ(session->setOption(7, &type, 4), 0);
    ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
    play();
    std::vector<RtspSim::Request> reqs = sim.requests();
    ASSERT_GE(reqs.size(), 4u);
    EXPECT_EQ(reqs[2].header("Transport"), "OV/RTP/TCP;unicast;interleaved=0-1;mode=play");
}

TEST_F(RtspSessionTest, OwnFramingSdpAsksForTheOwnProfileAndSwitchesTheSeparator)
{
    sim.setSdp(SessionTest::sdp(false, 0, "", "a=packetization-supported:OV\r\n"));
    open();
    play();
    std::vector<RtspSim::Request> reqs = sim.requests();
    ASSERT_GE(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].header("Transport"), "OV/AVP/TCP;unicast;interleaved=0-1;mode=play");
    EXPECT_EQ(session->impl()->packetType(), 0);
}

TEST_F(RtspSessionTest, UrlCredentialsAreSplitOffAndTheUrlIsSentAsWritten)
{
    RtspSim::AuthConfig auth;
    auth.scheme = RtspSim::AuthConfig::Basic;
    struct Case
    {
        const char* user;  // in the URL, as written
        const char* path;
        std::string wantUser, wantPassword;
        bool authorised;
    };
    const std::string hp = "127.0.0.1:" + std::to_string(sim.port());
    const Case cases[] = {
        {"admin:s3cret@", "/live", "admin", "s3cret", true},
        {"admin:@", "/live", "admin", "", true},
        // The codec answers no challenge without a user name.
        {":s3cret@", "/live", "", "s3cret", false},
        {":@", "/live", "", "", false},
        // Expand items stay in the request URL as written.
        {"admin:s3cret@", "/cam/realmonitor?channel=1&subtype=0&unicast=true&proto=Onvif", "admin", "s3cret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + c.path);
        auth.user = c.wantUser;
        auth.password = c.wantPassword;
        sim.setAuth(auth);
        sim.clearRequests();
        EventOwner* o = EventOwner::make();
        CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
        std::string url = std::string("rtsp://") + c.user + hp + c.path;
        ASSERT_EQ(s->init(url.c_str(), o->GetID()), 0);
        if (c.authorised) {
            EXPECT_TRUE(o->waitFor(Impl::MSG_RTSP_READY, kWait)) << log.text();
        } else {
            std::uint32_t code = 0;
            EXPECT_TRUE(o->waitFor(Impl::MSG_RTSP_FAIL, kWait, &code));
        }
        bool seen = false;
        for (const RtspSim::Request& r : sim.requests())
            if (r.method == "DESCRIBE") {
                EXPECT_EQ(r.url, "rtsp://" + hp + c.path);
                seen = true;
            }
        EXPECT_TRUE(seen);
        s->close();
        o->release();
    }
    // A '@' behind the first '/' belongs to the path.
    auth.scheme = RtspSim::AuthConfig::None;
    sim.setAuth(auth);
    sim.clearRequests();
    open(CRtspClientSession::RtpOverRtsp, "rtsp://" + hp + "/live/a@b");
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "DESCRIBE"));
    for (const RtspSim::Request& r : sim.requests())
        if (r.method == "DESCRIBE") {
            EXPECT_EQ(r.url, "rtsp://" + hp + "/live/a@b");
        }
}

TEST_F(RtspSessionTest, WrongPasswordIsRetriedTwiceThenFailsAsAnAuthorisationFailure)
{
    RtspSim::AuthConfig auth;
    auth.scheme = RtspSim::AuthConfig::Digest;
    auth.password = "right";
    sim.setAuth(auth);
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    session->setAuthorization("admin", "wrong");
    ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
    EXPECT_EQ(failure(), Impl::ERR_AUTH);
    // OPTIONS (not challenged), then DESCRIBE three times; the second and
    // third 401 are reported as repeated.
    std::vector<std::string> expected = {"OPTIONS", "DESCRIBE", "DESCRIBE", "DESCRIBE"};
    EXPECT_EQ(methods(), expected);
    // Posted events may reach the owner on different network threads, so
    // the failure can land before the last repeat.
    EXPECT_TRUE(owner->waitFor(Impl::MSG_RTSP_AUTH_AGAIN, kWait, nullptr, 2));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_AUTH_AGAIN), 2);
    std::vector<RtspSim::Request> reqs = sim.requests();
    EXPECT_FALSE(reqs[1].has("Authorization"));
    EXPECT_EQ(reqs[2].header("Authorization").compare(0, 7, "Digest "), 0);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 1);
}

TEST_F(RtspSessionTest, DigestIsAnsweredWhereverTheServerListsIt)
{
    for (bool basicFirst : {true, false}) {
        SCOPED_TRACE(basicFirst);
        RtspSim::AuthConfig auth;
        auth.scheme = RtspSim::AuthConfig::Both;
        auth.basicFirst = basicFirst;
        auth.qop = basicFirst;
        sim.setAuth(auth);
        sim.clearRequests();
        EventOwner* o = EventOwner::make();
        CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
        s->setAuthorization("admin", "admin");
        ASSERT_EQ(s->init(sim.url("/live").c_str(), o->GetID()), 0);
        ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_READY, kWait)) << log.text();
        ASSERT_EQ(s->play(), 0);
        ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_PLAY, kWait));
        for (const RtspSim::Request& r : sim.requests()) {
            if (r.has("Authorization"))
                EXPECT_EQ(r.header("Authorization").compare(0, 7, "Digest "), 0) << r.method;
            else
                EXPECT_TRUE(r.method == "OPTIONS" || r.method == "TEARDOWN" || (r.method == "DESCRIBE" && r.cseq == 2))
                    << r.method;
        }
        EXPECT_EQ(o->count(Impl::MSG_RTSP_FAIL), 0);
        s->close();
        o->release();
    }
}

TEST_F(RtspSessionTest, BasicCredentialsGoOnEveryLaterRequestButTeardownIsNeverRetried)
{
    RtspSim::AuthConfig auth;
    auth.scheme = RtspSim::AuthConfig::Basic;
    sim.setAuth(auth);
    std::atomic<int> teardowns{0};
    sim.onMethod("TEARDOWN", [&](const RtspSim::Request&) {
        ++teardowns;
        return sim.challenge();
    });
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    session->setAuthorization("admin", "admin");
    ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
    play();
    std::vector<RtspSim::Request> reqs = sim.requests();
    const std::string basic = "Basic " + RtspSim::Server::base64("admin:admin");
    for (std::size_t i = 2; i < reqs.size(); ++i)
        EXPECT_EQ(reqs[i].header("Authorization"), basic) << reqs[i].method;
    closeAndWait();
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "TEARDOWN"));
    // No event tells that nothing more comes: a pause for a wrong one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(teardowns.load(), 1);
}

TEST_F(RtspSessionTest, A401ToSetupIsRetriedAheadOfThePlay)
{
    RtspSim::AuthConfig auth;
    auth.scheme = RtspSim::AuthConfig::Digest;
    sim.setAuth(auth);
    std::atomic<int> setups{0};
    sim.onMethod("SETUP", [&](const RtspSim::Request& r) {
        // The second SETUP is refused once although it is authorised.
        if (++setups == 2)
            return sim.challenge();
        return sim.builtIn(r);
    });
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    session->setAuthorization("admin", "admin");
    ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
    play();
    std::vector<std::string> expected = {"OPTIONS", "DESCRIBE", "DESCRIBE", "SETUP", "SETUP", "SETUP", "PLAY"};
    EXPECT_EQ(methods(), expected);
    std::vector<RtspSim::Request> reqs = sim.requests();
    ASSERT_EQ(reqs.size(), expected.size());
    EXPECT_EQ(reqs[4].url, reqs[5].url);  // the refused track again
    EXPECT_EQ(reqs[5].header("Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3;mode=play");
    EXPECT_GT(reqs[5].cseq, reqs[4].cseq);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
}

TEST_F(RtspSessionTest, KeepAliveSurvivesARechallengeOnALongSession)
{
    RtspSim::AuthConfig auth;
    auth.scheme = RtspSim::AuthConfig::Digest;
    auth.challengeOptions = true;
    sim.setAuth(auth);
    sim.setSessionTimeout(2);  // keep-alive every tick
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    session->setAuthorization("admin", "admin");
    ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
    play();
    // The nonce expires three times; each keep-alive after it is challenged
    // once (stale) and answered with the new nonce.
    for (int round = 0; round < 3; ++round) {
        int before = sim.requestCount("OPTIONS");
        sim.renewNonce("renewed" + std::to_string(round));
        ASSERT_TRUE(sim.waitForRequests(before + 2, kWait, "OPTIONS"));
    }
    // Two more keep-alives with the last nonce go by without a failure.
    int keepAlives = sim.requestCount("OPTIONS");
    ASSERT_TRUE(sim.waitForRequests(keepAlives + 2, kWait, "OPTIONS"));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0) << log.text();
    EXPECT_EQ(session->impl()->aliveMethod(), 0);
    EXPECT_EQ(session->impl()->aliveTimerPeriod(), 1);
}

TEST_F(RtspSessionTest, ErrorAnswersEndTheSessionWithTheirCodes)
{
    struct Case
    {
        const char* method;
        int status;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"DESCRIBE", 404, 0x100903e8}, {"DESCRIBE", 503, 0x100901f7}, {"DESCRIBE", 403, 0x10090193},
        {"DESCRIBE", 305, 0x10090190}, {"OPTIONS", 201, 0x10090190},  {"SETUP", 461, 0x100903e8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        sim.onMethod(c.method, [&](const RtspSim::Request&) { return RtspSim::Reply::status_(c.status); });
        EventOwner* o = EventOwner::make();
        CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
        ASSERT_EQ(s->init(sim.url("/live").c_str(), o->GetID()), 0);
        if (std::string(c.method) == "SETUP") {
            ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_READY, kWait));
            s->play();
        }
        std::uint32_t code = 0;
        EXPECT_TRUE(o->waitFor(Impl::MSG_RTSP_FAIL, kWait, &code));
        EXPECT_EQ(code, c.code);
        // No event tells that nothing more comes: a pause for a wrong one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(o->count(Impl::MSG_RTSP_FAIL), 1);
        s->close();
        o->release();
        sim.removeMethod(c.method);
    }
}

TEST_F(RtspSessionTest, AnAnswerMatchingNoRequestIsAMessageFailure)
{
    sim.onMethod("DESCRIBE", [&](const RtspSim::Request& r) {
        RtspSim::Reply reply = sim.builtIn(r);
        reply.cseqOverride = 99;
        return reply;
    });
    open();
    EXPECT_EQ(failure(), Impl::ERR_MESSAGE);
}

TEST_F(RtspSessionTest, DeviceRequestsAreAnsweredOrActedOn)
{
    open();
    play();
    // OPTIONS from the device: 405 with its CSeq, exactly.
    long cseq = sim.sendRequest("OPTIONS");
    ASSERT_TRUE(sim.waitForAnswers(1, kWait));
    EXPECT_EQ(sim.answers()[0].text, "RTSP/1.0 405 Method Not Allowed\r\nCSeq: " + std::to_string(cseq) +
                                         "\r\nServer:  Rtsp Client/3.0\r\nSession: 5A3F2E1D\r\n\r\n");
    // Bodies that are not an "OffLine" notice do nothing; none is answered.
    sim.sendRequest("GET_PARAMETER", {}, "File Over");
    sim.sendRequest("GET_PARAMETER", {}, "OffLine:UserCode:1000");
    sim.sendRequest("GET_PARAMETER", {}, "OffLine:File Over", "text/plain");
    sim.sendRequest("GET_PARAMETER", {}, "OffLine:UserCode:999");
    std::uint32_t code = 0;
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_USRMSG, kWait, &code));
    EXPECT_EQ(code, 999u);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FINISH), 0);
    EXPECT_TRUE(log.contains("usrcode: 1000 is not valid"));
    sim.sendRequest("GET_PARAMETER", {}, "OffLine:File Over");
    EXPECT_TRUE(owner->waitFor(Impl::MSG_RTSP_FINISH, kWait, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_USRMSG), 1);
    EXPECT_EQ(sim.answers().size(), 1u);
    sim.sendRequest("GET_PARAMETER", {}, "OffLine:Internal Error");
    EXPECT_EQ(failure(), 0x100901f4u);
}

TEST_F(RtspSessionTest, ByteByByteDeliveryStillFramesEveryAnswer)
{
    sim.setWriteChunking(1, 0);
    open();
    play();
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
}

TEST_F(RtspSessionTest, SilenceAfterPlayEndsTheSessionThroughKeepAlive)
{
    sim.setSessionTimeout(2);
    open();
    // Every answer comes after this, so the last activity does too: the
    // report cannot come sooner than the interval after it, however late
    // the silence begins.
    auto start = std::chrono::steady_clock::now();
    play();
    sim.setSilent(true);
    EXPECT_EQ(failure(10000), Impl::ERR_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 2000);
    EXPECT_TRUE(log.contains("keep alive failed!"));
}

TEST_F(RtspSessionTest, SilenceBeforePlayEndsTheSessionThroughTheMessageTimeOut)
{
    sim.onMethod("DESCRIBE", [](const RtspSim::Request&) { return RtspSim::Reply::none(); });
    auto start = std::chrono::steady_clock::now();
    open();
    EXPECT_EQ(failure(16000), Impl::ERR_TIMEOUT);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 9000);
    EXPECT_TRUE(log.contains("Message alive failed!"));
}

TEST_F(RtspSessionTest, KeepAliveUsesGetParameterWhenTheDeviceLacksOptions)
{
    sim.setPublic("DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER");
    // Two seconds: keep-alives every second, each answered long before the
    // check at the next tick. With one second the period is the interval
    // itself, and a tick a little late finds the last answer more than a
    // second old.
    sim.setSessionTimeout(2);
    open();
    play();
    ASSERT_TRUE(sim.waitForRequests(2, kWait, "GET_PARAMETER"));
    EXPECT_EQ(session->impl()->aliveMethod(), 9);
    EXPECT_EQ(session->impl()->aliveInterval(), 2);
    EXPECT_EQ(sim.requestCount("OPTIONS"), 1);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
}

TEST_F(RtspSessionTest, KeepAlivePeriodIsTwoThirdsOfTheSessionTimeOut)
{
    struct Case
    {
        int timeout;
        int interval;
        int period;
    };
    for (const Case& c : {Case{0, 30, 20}, Case{60, 60, 40}, Case{1, 1, 1}}) {
        sim.setSessionTimeout(c.timeout);
        EventOwner* o = EventOwner::make();
        CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
        ASSERT_EQ(s->init(sim.url("/live").c_str(), o->GetID()), 0);
        ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_READY, kWait));
        s->play();
        ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_PLAY, kWait));
        EXPECT_EQ(s->impl()->aliveInterval(), c.interval);
        EXPECT_EQ(s->impl()->aliveTimerPeriod(), c.period);
        s->close();
        o->release();
    }
}

TEST_F(RtspSessionTest, RedirectToAnotherPortDropsTheStoredCredentials)
{
    RtspSim::Server other;
    other.setSdp(SessionTest::sdp(false));
    RtspSim::AuthConfig auth;
    auth.scheme = RtspSim::AuthConfig::Basic;
    auth.realm = "other";
    other.setAuth(auth);
    ASSERT_TRUE(other.start());
    auth.realm = "first";
    sim.setAuth(auth);
    sim.onMethod("DESCRIBE", [&](const RtspSim::Request& r) {
        if (!sim.authorized(r))
            return sim.challenge();
        RtspSim::Reply reply = RtspSim::Reply::status_(302);
        reply.headers.emplace_back("Location", other.url("/moved"));
        return reply;
    });
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    session->setAuthorization("admin", "admin");
    ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << log.text();
    ASSERT_EQ(session->play(), 0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait));
    std::vector<RtspSim::Request> reqs = other.requests();
    ASSERT_GE(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].method, "OPTIONS");
    EXPECT_EQ(reqs[0].url, other.url("/moved"));
    EXPECT_EQ(reqs[0].cseq, 1);
    // The first host's Basic value does not reach the second one, which
    // gets its own answer after its own challenge.
    EXPECT_FALSE(reqs[0].has("Authorization"));
    EXPECT_FALSE(reqs[1].has("Authorization"));
    EXPECT_EQ(reqs[2].method, "DESCRIBE");
    EXPECT_TRUE(reqs[2].has("Authorization"));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
}

TEST_F(RtspSessionTest, RedirectsBetweenTwoDevicesEndAfterFive)
{
    // Each device sends the DESCRIBE on to the other: five redirects are
    // followed (six DESCRIBEs on six connections), the sixth ends the
    // session with the redirect failure, and nothing more is sent.
    RtspSim::Server other;
    ASSERT_TRUE(other.start());
    sim.onMethod("DESCRIBE", [&](const RtspSim::Request&) { return RtspSim::Reply::redirect(other.url("/live")); });
    other.onMethod("DESCRIBE", [&](const RtspSim::Request&) { return RtspSim::Reply::redirect(sim.url("/live")); });
    open();
    EXPECT_EQ(failure(), Impl::ERR_REDIRECT);
    // No event tells that nothing more comes: a pause for a wrong one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sim.requestCount("DESCRIBE") + other.requestCount("DESCRIBE"), 6);
    EXPECT_EQ(sim.connectionCount() + other.connectionCount(), 6);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 1);
    EXPECT_TRUE(log.contains("more than 5 redirects")) << log.text();
}

TEST_F(RtspSessionTest, LogsNeverShowCredentials)
{
    RtspSim::AuthConfig auth;
    auth.scheme = RtspSim::AuthConfig::Basic;
    auth.password = "Pa55word";
    sim.setAuth(auth);
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    ASSERT_EQ(session->init(("rtsp://admin:Pa55word@127.0.0.1:" + std::to_string(sim.port()) + "/live").c_str(),
                            owner->GetID()),
              0);
    play();
    closeAndWait();
    std::string text = log.text();
    EXPECT_NE(text.find("Authorization: Basic ***"), std::string::npos);
    EXPECT_EQ(text.find("Pa55word"), std::string::npos);
    EXPECT_EQ(text.find(RtspSim::Server::base64("admin:Pa55word")), std::string::npos);
}

TEST_F(RtspSessionTest, ConnectFailuresAreReportedOnce)
{
    // A closed loopback port: refused at once (Init fails) or reported.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    if (session->init(url.c_str(), owner->GetID()) == 0) {
        EXPECT_EQ(failure(), Impl::ERR_CONNECT);
    } else {
        EXPECT_TRUE(log.contains("Connect failed."));
        EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
    }
    session->close();
    session = nullptr;

    // A listener whose backlog is full leaves the connect pending: 5 s.
    SessionTest::FullListener pending;
    EventOwner* o = EventOwner::make();
    CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    url = pending.url();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(s->init(url.c_str(), o->GetID()), 0);
    std::uint32_t code = 0;
    EXPECT_TRUE(o->waitFor(Impl::MSG_RTSP_FAIL, 9000, &code));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, Impl::ERR_TIMEOUT);
    EXPECT_GE(ms, 4500);
    // No event tells that nothing more comes: a pause for a wrong one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(o->count(Impl::MSG_RTSP_FAIL), 1);
    s->close();
    o->release();
}

TEST_F(RtspSessionTest, TlsRunsTheSameExchange)
{
    RtspSim::Server::Options options;
    options.tls = true;  // a key and certificate made now
    RtspSim::Server tls(options);
    tls.setSdp(SessionTest::sdp(true));
    RtspSim::AuthConfig auth;
    auth.scheme = RtspSim::AuthConfig::Digest;
    tls.setAuth(auth);
    ASSERT_TRUE(tls.start());
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    session->setAuthorization("admin", "admin");
    RangeInfo live;
    live.nptStart = -1.0;
    session->setPlayRange(live, 1.0f, 0);
    ASSERT_EQ(session->init(tls.url("/live").c_str(), CRtspClientSession::SockTls,
                            Memory::TSharedPtr<NetFramework::CSock>(), owner->GetID()),
              0);
    play();
    closeAndWait();
    ASSERT_TRUE(tls.waitForRequests(1, kWait, "TEARDOWN"));
    std::vector<std::string> got;
    for (const RtspSim::Request& r : tls.requests())
        got.push_back(r.method);
    std::vector<std::string> expected = {"OPTIONS", "DESCRIBE", "DESCRIBE", "SETUP", "SETUP", "PLAY", "TEARDOWN"};
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(tls.protocolErrors().empty());
}

namespace {

int boundUdpPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Parses "client_port=a-b" (or "port=a-b") out of a Transport value.
std::pair<int, int> portsOf(const std::string& transport, const std::string& key = "client_port=")
{
    std::size_t at = transport.find(key);
    if (at == std::string::npos)
        return {0, 0};
    int a = std::atoi(transport.c_str() + at + key.size());
    std::size_t dash = transport.find('-', at);
    return {a, dash == std::string::npos ? 0 : std::atoi(transport.c_str() + dash + 1)};
}

}  // namespace

TEST_F(RtspSessionTest, UnicastPairsComeFromTheAllocatorNotFromTheSdpPort)
{
    // Both sessions' SDPs name port 5000: each still gets a pair of its own.
    std::string text = SessionTest::sdp(true);
    for (std::size_t at = text.find(" 0 RTP/AVP"); at != std::string::npos; at = text.find(" 0 RTP/AVP", at))
        text.replace(at, 2, " 5000");
    sim.setSdp(text);
    std::vector<std::pair<int, int>> seen;
    for (int round = 0; round < 2; ++round) {
        sim.clearRequests();
        EventOwner* o = EventOwner::make();
        CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverUdp);
        RangeInfo live;
        live.nptStart = -1.0;
        s->setPlayRange(live, 1.0f, 0);
        ASSERT_EQ(s->init(sim.url("/live").c_str(), o->GetID()), 0);
        ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_READY, kWait)) << log.text();
        ASSERT_EQ(s->play(), 0);
        ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_PLAY, kWait)) << log.text();
        for (const RtspSim::Request& r : sim.requests()) {
            if (r.method != "SETUP")
                continue;
            std::string t = r.header("Transport");
            EXPECT_EQ(t.find("RTP/AVP/UDP;unicast;client_port="), 0u) << t;
            std::pair<int, int> p = portsOf(t);
            EXPECT_EQ(p.second, p.first + 1);
            EXPECT_EQ(p.first % 2, 0);
            EXPECT_GE(p.first, 10000);
            EXPECT_NE(p.first, 5000);
            seen.push_back(p);
        }
        // Kept open (not shared) until the session ends.
        s->close();
        o->release();
    }
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = i + 1; j < seen.size(); ++j)
            EXPECT_NE(seen[i].first, seen[j].first);
}

TEST_F(RtspSessionTest, UdpSocketsMoveToThePortsTheAnswerNames)
{
    int moved[2];
    // Two free ports that the device puts into its answer.
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    moved[0] = boundUdpPort(probe);
    ::close(probe);
    moved[1] = moved[0] + 1;
    sim.setSdp(SessionTest::sdp(false));
    sim.onMethod("SETUP", [&](const RtspSim::Request& r) {
        RtspSim::Reply reply = sim.builtIn(r);
        for (auto& h : reply.headers)
            if (h.first == "Transport")
                h.second = "RTP/AVP/UDP;unicast;client_port=" + std::to_string(moved[0]) + "-" +
                           std::to_string(moved[1]) + ";server_port=6970-6971;source=127.0.0.1";
        return reply;
    });
    open(CRtspClientSession::RtpOverUdp);
    play();
    // The sockets now listen on the answered ports: binding them fails.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    a.sin_port = htons(static_cast<std::uint16_t>(moved[0]));
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    EXPECT_TRUE(log.contains("is different with request"));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
}

TEST_F(RtspSessionTest, MulticastUsesTheSdpPortAndGroupAndAFailedSetUpIsReported)
{
    std::string text = SessionTest::sdp(false);
    text.replace(text.find("c=IN IP4 0.0.0.0"), 16, "c=IN IP4 239.7.7.7/4");
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int port = boundUdpPort(probe) & ~1;
    ::close(probe);
    text.replace(text.find(" 0 RTP/AVP"), 2, " " + std::to_string(port));
    sim.setSdp(text);
    open(CRtspClientSession::MultiCast);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << log.text();
    ASSERT_EQ(session->play(), 0);
    ASSERT_TRUE(sim.waitForRequests(1, kWait, "SETUP"));
    std::string t = sim.requests()[2].header("Transport");
    EXPECT_EQ(t, "RTP/AVP;multicast;destination=239.7.7.7;port=" + std::to_string(port) + "-" +
                     std::to_string(port + 1) + ";ttl=4")
        << t;
    closeAndWait();

    // The port taken by an exclusive socket: the set-up fails with a code
    // of its own (0 would read as the end of a recording).
    int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // The first session's sockets close with its transports, which leave
    // their receive handler just after the session's close notice.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return ::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }));
    owner->release();
    owner = EventOwner::make();
    open(CRtspClientSession::MultiCast);
    EXPECT_EQ(failure(), Impl::ERR_REQUEST);
    EXPECT_TRUE(log.contains("generateSocketPairs fail!"));
    ::close(blocker);
}

TEST(RtspUdpPairs, ConcurrentAllocationsNeverShareABase)
{
    std::vector<int> bases[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&bases, t] {
            for (int i = 0; i < 50; ++i) {
                int base = 0, rtp = 0, rtcp = 0;
                if (CRtspUdpSession::getContinuousPair(base, rtp, rtcp) == 0) {
                    EXPECT_EQ(rtcp, rtp + 1);
                    EXPECT_EQ(rtp % 2, 0);
                    EXPECT_GE(rtp, 10000);
                    EXPECT_LE(rtp, 59998);
                    bases[t].push_back(rtp);
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<int> all;
    for (auto& b : bases)
        all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_GE(all.size(), 150u);
}
