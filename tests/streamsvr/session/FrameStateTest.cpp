/*
 * Feeds hand-filled frame records to CFrameState and checks which events it raises. The fixture's
 * sent() fills one shared record and hands it on, the fake observer keeps an entry for each event,
 * and the tests compare that list. What is reported depends on the flags, so the reporting tests
 * call setFlags() before their first frame. Two channel numbers share a track: the track is the
 * channel divided by two. Refused input is checked through the return value and the text on
 * stderr.
 */
#include "streamsvr/session/FrameState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StreamSessionTestUtil.h"
#include "infra/Time.h"
#include "streamsvr/session/NAAMediaFrameImpl.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;

namespace {

class CFakeObserver : public IMediaEventObserver
{
public:
    struct Event
    {
        int event;
        std::uint32_t index;
        std::uint32_t length;
        std::string text;
        const void* data;
    };
    std::int32_t onSessionEvent(std::int32_t event, MediaEventInfo* info) override
    {
        // The data pointer is stored as it came and is later compared for identity, not read
        // through.
        Event e = {event, info->index, info->length, "", info->data};
        // For a lost frame the data is text, copied here with its given length. For frame
        // information it is the record itself, which must not be read as characters.
        if (event == CFrameState::eventLostFrame)
            e.text.assign(static_cast<const char*>(info->data), info->length);
        events.push_back(e);
        return 0;
    }
    std::vector<Event> events;
};

class FrameStateTest : public ::testing::Test
{
protected:
    // One sent frame on a channel: fill the record, then report it.
    void sent(std::uint32_t channel, std::uint32_t seq, int type = 'P')
    {
        // A failed assertion here leaves only sent(), not the test that called it.
        CMediaFrame f(16, 0);
        f.setSequence(seq);
        f.setType(type);
        // The clock is passed as a low and a high 32-bit half, which fillFrameInfo() joins again.
        std::uint64_t now = Infra::CTime::getCurrentMilliSecond();
        ASSERT_EQ(0, CFrameState::fillFrameInfo(&m_info, channel, CFrameState::kindMediaFrame, &f,
                                                static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32)));
        m_state.onFrameInfo(&m_info, 80, 16);
    }
    CFakeObserver m_observer;
    // Declared after the observer whose address it takes, so the observer is built first and
    // destroyed last.
    CFrameState m_state{&m_observer};
    CFrameInfo m_info;
};

}  // namespace

TEST_F(FrameStateTest, GapOnAReportedTrackLogsAndRaisesLostFrame)
{
    EXPECT_FALSE(m_state.isEnabled());
    m_state.setFlags(CFrameState::flagLostFrame);
    EXPECT_TRUE(m_state.isEnabled());
    sent(0, 5);
    sent(0, 6);
    // The step from 6 to 8 misses 7 and raises the one event. The first frame, 5, has nothing
    // before it to be compared with.
    sent(0, 8, 'I');
    ASSERT_EQ(1u, m_observer.events.size());
    EXPECT_EQ(9, m_observer.events[0].event);
    EXPECT_EQ(0u, m_observer.events[0].index);
    EXPECT_EQ(10u, m_observer.events[0].length);
    EXPECT_EQ("lost frame", m_observer.events[0].text);
}

TEST_F(FrameStateTest, TracksThreeAndUpAreFollowedWithoutReports)
{
    m_state.setFlags(CFrameState::flagLostFrame | CFrameState::flagFrameInfo);
    // Channel 6 is track 3, so neither the gap from 6 to 8 nor the frame information flag yields
    // an event.
    sent(6, 5);
    sent(6, 6);
    sent(6, 8);
    EXPECT_TRUE(m_observer.events.empty());
}

TEST_F(FrameStateTest, RepeatedOrSmallerSequencesAreGapsAndZeroSkipsTheNextTest)
{
    m_state.setFlags(CFrameState::flagLostFrame);
    sent(2, 10);
    sent(2, 10);  // repeated
    sent(2, 9);   // smaller
    sent(2, 0);   // a gap, and no test for the next
    sent(2, 77);
    // Traced: 10 after 10, 9 after 10 and 0 after 9 raise one event each. 77 after 0 raises none,
    // because a stored 0 counts as no previous number.
    ASSERT_EQ(3u, m_observer.events.size());
    for (const CFakeObserver::Event& e : m_observer.events)
        EXPECT_EQ(1u, e.index);  // channel 2 is track 1
}

TEST_F(FrameStateTest, FrameInformationOnEveryFrameOfTracksZeroToTwo)
{
    m_state.setFlags(CFrameState::flagFrameInfo);
    sent(0, 1);
    sent(4, 1);
    sent(4, 3);  // a gap, but lost frames are not asked for
    sent(6, 1);  // track 3: not reported
    ASSERT_EQ(3u, m_observer.events.size());
    for (const CFakeObserver::Event& e : m_observer.events) {
        EXPECT_EQ(15, e.event);
        EXPECT_EQ(0u, e.index);
        EXPECT_EQ(0u, e.length);
        // The event points at the caller's own record, not at a copy.
        EXPECT_EQ(&m_info, e.data);
    }
}

TEST_F(FrameStateTest, SetFlagsRestartsTheGapTest)
{
    m_state.setFlags(CFrameState::flagLostFrame);
    for (std::uint32_t s = 1; s <= 100; ++s)
        sent(0, s);
    // Setting the same flag again is enough to forget the last number, so 500 after 100 is taken
    // as a first frame.
    m_state.setFlags(CFrameState::flagLostFrame);
    sent(0, 500);
    EXPECT_TRUE(m_observer.events.empty());
    m_state.setFlags(0);
    EXPECT_FALSE(m_state.isEnabled());
}

TEST_F(FrameStateTest, InvalidTracksAndRecordsAreLoggedAndDropped)
{
    m_state.setFlags(CFrameState::flagLostFrame);
    struct Case
    {
        std::uint32_t channel;
        // 16 / 2 gives track 8. 0xFFFFFFFE read as signed is -2, which gives track -1, so the
        // range check has to cover both ends.
        const char* text;
    } cases[] = {{16, "trackid invalid = 8 \n"}, {0xFFFFFFFEu, "trackid invalid = -1 \n"}};
    for (const Case& c : cases) {
        m_info.timing().channelId = c.channel;
        m_info.timing().sequence = 3;
        std::string log = LumaTest::captureStderr([&] { m_state.onFrameInfo(&m_info, 0, 0); });
        EXPECT_NE(std::string::npos, log.find(c.text)) << log;
    }
    std::string log = LumaTest::captureStderr([&] { m_state.onFrameInfo(nullptr, 0, 0); });
    EXPECT_NE(std::string::npos, log.find("frameInfo error, packet:")) << log;
    EXPECT_TRUE(m_observer.events.empty());
}

TEST_F(FrameStateTest, FillFrameInfoCopiesTheFrameAndRefusesBadArguments)
{
    CMediaFrame f(16, 0);
    f.setSequence(42);
    f.setType('I');
    // Each stamp gets high word 1 and its own low word, 100 to 105, so a swapped index or half
    // would show below.
    for (int i = 0; i < 6; ++i)
        f.setTimeStamp(static_cast<std::uint32_t>(100 + i), 1, i);
    CFrameInfo info;
    ASSERT_EQ(0, CFrameState::fillFrameInfo(&info, 4, CFrameState::kindMediaFrame, &f, 7, 1));
    EXPECT_EQ(4u, info.timing().channelId);
    EXPECT_EQ(42u, info.timing().sequence);
    EXPECT_EQ(static_cast<std::uint32_t>('I'), info.timing().frameType);
    EXPECT_EQ((1ULL << 32) | 7, info.timing().handOverTime);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ((1ULL << 32) | static_cast<std::uint64_t>(100 + i), info.timing().timeStamps[i]);

    // The adaptation's frame wrapper gives its media frame.
    CNAAMediaFrameImpl naa(f);
    CFrameInfo fromNaa;
    ASSERT_EQ(0, CFrameState::fillFrameInfo(&fromNaa, 2, CFrameState::kindNaaFrame,
                                            static_cast<NetAutoAdaptor::IMediaFrame*>(&naa), 0, 0));
    EXPECT_EQ(42u, fromNaa.timing().sequence);

    // Odd channels are refused for both kinds of frame, but this message appears for the media
    // frame only, as the next check shows.
    std::string log = LumaTest::captureStderr([&] {
        EXPECT_EQ(-1, CFrameState::fillFrameInfo(&info, 1, CFrameState::kindMediaFrame, &f, 0, 0));
    });
    EXPECT_NE(std::string::npos, log.find("invaild channelid:1 \n")) << log;
    log = LumaTest::captureStderr([&] {
        EXPECT_EQ(-1, CFrameState::fillFrameInfo(&info, 3, CFrameState::kindNaaFrame,
                                                 static_cast<NetAutoAdaptor::IMediaFrame*>(&naa), 0, 0));
    });
    EXPECT_EQ(std::string::npos, log.find("invaild channelid")) << log;
    // A kind of 2 is refused with the null pointer text, although both pointers are good.
    log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, CFrameState::fillFrameInfo(&info, 0, 2, &f, 0, 0)); });
    EXPECT_NE(std::string::npos, log.find("null point, frameinfo=")) << log;
    EXPECT_EQ(-1, CFrameState::fillFrameInfo(nullptr, 0, CFrameState::kindMediaFrame, &f, 0, 0));
    EXPECT_EQ(-1, CFrameState::fillFrameInfo(&info, 0, CFrameState::kindMediaFrame, nullptr, 0, 0));
}
