// Two live plays of two RTSP sessions (tools/rtspsim) whose receivers run on
// two handlers of the receive pool, each play's data callback stopping the
// other: each stop meets the other play's callback inside its transport's
// receive step, its source's signal and its client's delivery. Both return,
// and nothing of a stopped play begins afterwards. Also under
// ThreadSanitizer.

#include <atomic>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/CallbackMeeting.h"
#include "support/CommonTestSupport.h"
#include "support/RtmpTestUtil.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "netframework/MediaRecvHandler.h"
#include "rtspsim/RtspSim.h"

namespace {

using LumaTest::CMeeting;
using LumaTest::Side;
using LumaTest::expectBothReturn;

// The real stack: two live plays of two RTSP sessions.
struct RealSide
{
    Side side;
    Side* other = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<bool> hold{false};  // the next call blocks until the sessions run apart
    std::atomic<int> frames{0};
    std::atomic<int> late{0};  // calls begun after the other side's stop of this play returned
};

// Receivers of the receive pool on at least two handlers.
bool sessionsApart()
{
    int used = 0;
    for (int n : Orvane::NetFramework::CMediaRecvHandler::ReceiverCounts(
             Orvane::NetFramework::CMediaRecvHandler::POOL_A))
        used += n > 0;
    return used >= 2;
}

int onRealData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER user)
{
    RealSide* r = reinterpret_cast<RealSide*>(user);
    if (r->other->done.load())
        ++r->late;
    ++r->frames;
    if (r->hold.exchange(false)) {
        // A handler stuck in a step has its other receivers moved away
        // (while it is stuck, or by its load once it returned).
        LumaTest::waitUntil(&sessionsApart, 1500);
    }
    if (r->armed.load())
        r->side.actOnce();
    return 1;
}

TEST(CrosswiseReal, TwoPlaysOnTwoHandlersStoppingEachOtherBothReturn)
{
    RtspSim::Server rtsp;
    rtsp.setSdp(StreamAppTest::ownFrameSdp());
    rtsp.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(50, 300), 10000, true));
    ASSERT_TRUE(rtsp.start());
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    ASSERT_EQ(QVIX_Init(), 1);
    int error = 0;
    QVIX_HANDLE session = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0,
                                       static_cast<std::uint32_t>(rtsp.port()), &error);
    ASSERT_NE(session, 0);
    CMeeting meeting;
    RealSide a;
    RealSide b;
    a.side.meeting = b.side.meeting = &meeting;
    a.other = &b.side;
    b.other = &a.side;
    QVIX_HANDLE playA = QVIX_RealPlayEx(session, 1, QVIX_DataCallBack(onRealData), reinterpret_cast<QVIX_USER>(&a), 0, 0);
    QVIX_HANDLE playB = QVIX_RealPlayEx(session, 2, QVIX_DataCallBack(onRealData), reinterpret_cast<QVIX_USER>(&b), 0, 0);
    ASSERT_NE(playA, 0);
    ASSERT_NE(playB, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return a.frames.load() > 0 && b.frames.load() > 0; }, 10000));
    // The pool packs both onto one handler first: one long call of A moves B.
    const bool packed = !sessionsApart();
    RecordProperty("packedAtFirst", packed ? 1 : 0);
    if (packed)
        a.hold = true;
    ASSERT_TRUE(LumaTest::waitUntil(&sessionsApart, 10000)) << "the receive pool kept both sessions on one handler";
    a.side.act = [&] { EXPECT_EQ(QVIX_StopRealPlayEx(session, playB), 1); };
    b.side.act = [&] { EXPECT_EQ(QVIX_StopRealPlayEx(session, playA), 1); };
    a.armed = true;
    b.armed = true;
    expectBothReturn(a.side, b.side);
    EXPECT_TRUE(meeting.met());
    // Each stop returned with the play's gate shut: no call of it began after.
    EXPECT_EQ(a.late.load(), 0);
    EXPECT_EQ(b.late.load(), 0);
    // Both sessions end (TEARDOWN), the second one once the first stop's
    // deferred part ran.
    EXPECT_TRUE(LumaTest::waitUntil([&] { return rtsp.requestCount("TEARDOWN") >= 2; }, 10000));
    EXPECT_EQ(QVIX_Logout(session), 1);
    QVIX_Cleanup();
}

} // namespace
