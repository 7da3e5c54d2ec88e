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

#include "SessionTestSupport.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"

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
        EXPECT_TRUE(LumaTestWait([&] { return log.occurrences("Rtsp client session closed!") > before; }));
    }
    template <class P>
    static bool LumaTestWait(P pred, int ms = kWait)
    {
        for (int i = 0; i < ms; i += 5) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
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
}
