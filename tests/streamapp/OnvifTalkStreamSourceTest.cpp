// The back-channel talk stream: answers the live data source, sends nothing.
#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "infra/LastError.h"
#include "streamapp/OnvifTalkStreamSource.h"
#include "streamsvr/session/LiveDataSource.h"

using namespace Orvane;
using namespace Orvane::StreamApp;
using namespace Orvane::StreamSvr;

namespace {

// Three parallel vectors: index i in each belongs to the same call. The text becomes a
// std::string, so it ends at the first NUL and stays readable after the callback has returned.
struct Events
{
    void onEvent(int e, const LiveStreamInfo& info)
    {
        events.push_back(e);
        texts.push_back(info.text);
        values.push_back(info.value);
    }
    std::vector<int> events;
    std::vector<std::string> texts;
    std::vector<std::int64_t> values;
};

struct Frames
{
    void onFrame(int, CMediaFrame&) { ++count; }
    int count = 0;
};

// clear() runs first so that the fields not set here have a defined state. snprintf cuts an
// overlong description to fit the array and still terminates it.
LiveStreamInfo sessionInfo(const std::string& sdp)
{
    LiveStreamInfo info;
    info.clear();
    std::snprintf(info.text, sizeof info.text, "%s", sdp.c_str());
    return info;
}

} // namespace

TEST(OnvifTalkStreamSource, InitReportsTheSessionRecordOnceBeforeReturning)
{
    COnvifTalkStreamSource* s = COnvifTalkStreamSource::create(sessionInfo("v=0\r\nm=audio 0 RTP/AVP 0\r\n"));
    // The refused init must leave the source usable, because the same object is initialised again
    // below with a real callback.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, s->init(ILiveStreamSource::EventProc())); });
    EXPECT_NE(std::string::npos, out.find("init onvif talk source failed,invalid parameter"));
    Events ev;
    EXPECT_EQ(0, s->init(ILiveStreamSource::EventProc(&Events::onEvent, &ev)));
    ASSERT_EQ(1u, ev.events.size());
    EXPECT_EQ(0, ev.events[0]);
    EXPECT_EQ("v=0\r\nm=audio 0 RTP/AVP 0\r\n", ev.texts[0]);
    EXPECT_EQ(-1, ev.values[0]);
    EXPECT_EQ(-1, s->setIFrame());
    // Zeroed first, so the code read back can only have been set by the reserved7() call.
    Infra::setLastError(0);
    EXPECT_FALSE(s->reserved7());
    EXPECT_EQ(0x10030010u, Infra::getLastError());
    s->destroy();
}

TEST(OnvifTalkStreamSource, LongDescriptionsAreCut)
{
    LiveStreamInfo info;
    info.clear();
    std::memset(info.text, 'a', sizeof info.text);  // no terminator at all
    COnvifTalkStreamSource* s = COnvifTalkStreamSource::create(info);
    Events ev;
    ASSERT_EQ(0, s->init(ILiveStreamSource::EventProc(&Events::onEvent, &ev)));
    // 5119 characters and a terminator make 5120 bytes.
    EXPECT_EQ(5119u, ev.texts[0].size());
    s->destroy();
}

TEST(OnvifTalkStreamSource, ALiveDataSourceRunsOnItAndNoFrameArrives)
{
    CLiveDataSource* live = new CLiveDataSource("rtsp://cam/backchannel");
    // Keeps a pointer to the source it hands over, so the test can look at its state while the
    // live data source runs it.
    struct Maker
    {
        ILiveStreamSource* make(const char*) { return made = COnvifTalkStreamSource::create(sessionInfo("v=0\r\n")); }
        COnvifTalkStreamSource* made = nullptr;
    } maker;
    live->addRef();
    ASSERT_EQ(0, live->init(LiveStreamCreateProc(&Maker::make, &maker)));
    EXPECT_EQ(2, live->status());  // the event came from inside init
    ASSERT_EQ(0, live->setPacketAttr(0, 0, 0, TransformatCreateProc(), 1400));
    Frames frames;
    // Called on the source directly, past the live data source. The refusal must not spoil the
    // regular start that follows.
    std::string out = LumaTest::captureStderr([&] { EXPECT_EQ(-1, maker.made->start(ILiveStreamSource::DataProc())); });
    EXPECT_NE(std::string::npos, out.find("start onvif talk source failed, invalid parameter"));
    ASSERT_EQ(0, live->start(0, DataSourceDataProc(&Frames::onFrame, &frames), nullptr));
    EXPECT_TRUE(maker.made->started());
    EXPECT_EQ(0, maker.made->getPacketType());
    EXPECT_EQ(0, frames.count);
    live->release();
    // The delegate is built anew from the same object and method as in start(). live is still used
    // after release(), so the reference taken above is not the one that keeps it alive.
    live->stop(0, DataSourceDataProc(&Frames::onFrame, &frames), nullptr);
    // Reading the source here relies on stop() leaving it in existence; it goes away with
    // destroy() below.
    EXPECT_FALSE(maker.made->started());
    EXPECT_EQ(0, maker.made->getPacketType());
    EXPECT_EQ(0, live->destroy());  // destroys the talk source too (ASan checks it)
}
