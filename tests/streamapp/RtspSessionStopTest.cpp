// A session the caller closes before or while it connects is no fault: no
// error-level line in either log (the media library's and the main log),
// whatever the stage the close meets, and the session still deletes itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/FoundationTestSupport.h"
#include "support/RtspSessionTestSupport.h"
#include "rtspsim/RtspSim.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using SessionTest::EventOwner;

namespace {

// Closes a client session at four stages of its connection, over both transports, and checks that
// neither log gets an error line and that no failure message reaches the owner. The simulators and
// the pending listener are shared by the eight runs, while each run has its own log captures,
// owner and session. A run initialises the session, waits for the wanted stage, closes, waits for
// the session's closing log line and only then reads the logs.
typedef CRtspClientSessionImpl Impl;

// Lines of an error level or worse in the main log's text.
std::vector<std::string> mainLogErrors(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The spaces make it match a whole word, so "errors" does not count, though " error "
        // inside a message does.
        if (line.find(" error ") != std::string::npos || line.find(" fatal ") != std::string::npos)
            out.push_back(line);
        // Text without a final newline ends here. Going on would add 1 to npos, which wraps to 0
        // and would start the scan again from the top.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

}  // namespace

TEST(RtspSessionStop, AStopBeforeOrDuringTheConnectLogsNoError)
{
    SessionTest::NetPool pool;
    ASSERT_TRUE(pool.ok);
    StreamSvr::initStreamSvrParseCreaterComponent();
    RtspSim::Server sim;
    sim.setSdp(SessionTest::sdp(true));
    ASSERT_TRUE(sim.start());
    RtspSim::Server silent;
    silent.setSilent(true);
    ASSERT_TRUE(silent.start());
    SessionTest::FullListener pending;

    struct Case
    {
        const char* name;
        std::string url;
        // What to wait for before the close (nothing: at once).
        std::function<bool(EventOwner&)> before;
    };
    auto ready = [](EventOwner& o) { return o.waitFor(Impl::MSG_RTSP_READY, 8000); };
    // Waits a fixed time instead of for a message, since the stages that use it come before the
    // session is ready.
    auto settle = [](EventOwner&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    };
    // The simulators' URLs are taken after start(), and the cases keep them as strings of their
    // own.
    const std::vector<Case> cases = {
        {"at once against the device", sim.url("/live"), nullptr},
        {"while the connect is pending", pending.url(), settle},
        {"connected, the OPTIONS unanswered", silent.url("/live"), settle},
        {"described and set up, before PLAY", sim.url("/live"), ready},
    };
    for (int trans : {CRtspClientSession::RtpOverRtsp, CRtspClientSession::RtpOverUdp}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (trans == CRtspClientSession::RtpOverUdp ? " (UDP)" : " (TCP)"));
            // Created anew for each case, so the single closing line expected below can only be
            // counted for this case's session.
            SessionTest::StreamLogCapture log;
            LumaTest::LogCapture mainLog;
            EventOwner* owner = EventOwner::make();
            CRtspClientSession* session = CRtspClientSession::create(trans);
            ASSERT_NE(session, nullptr);
            ASSERT_EQ(session->init(c.url.c_str(), owner->GetID()), 0);
            // An empty function means closing straight after init().
            if (c.before) {
                ASSERT_TRUE(c.before(*owner));
            }
            // The session deletes itself after this, so the pointer is not used again.
            session->close();
            // Closing finishes later than close() returns. Waiting for this line keeps the owner
            // alive until then and lets the log checks cover what is written during the shutdown.
            EXPECT_TRUE(SessionTest::waitUntil(
                [&] { return log.occurrences("Rtsp client session closed!") == 1; }, 8000));
            EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
            owner->release();
            EXPECT_EQ(log.text().find("]|ERR "), std::string::npos) << log.text();
            EXPECT_TRUE(mainLogErrors(LumaTest::LogCapture::text()).empty()) << LumaTest::LogCapture::text();
        }
    }
}
