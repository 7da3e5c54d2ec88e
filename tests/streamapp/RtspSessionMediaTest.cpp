// Media through the RTSP client session from the test device: RTP over the
// RTSP connection and over UDP into own frames at the media index of each
// track (for SDPs with and without direction attributes), own frames in the
// own '$' framing, and receiver reports going back.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ObjDriver.h"
#include "support/RtmpTestUtil.h"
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

// Plays recorded RTP packets or ready-made frames from a simulated device into a client session
// and checks which frames come out at which media index. A test sets up and starts the simulator,
// then run() creates the session, sets the range, initialises, waits for ready, attaches the
// packet procedure, plays and waits for play. Delivered frames land in Frames, which the test
// polls while more may still arrive. Expected counts come from a framemd5 list for video and from
// feeding the transformat directly for audio. The back channel test walks through the same steps
// itself, because it has to set an option between create() and init().
typedef CRtspClientSessionImpl Impl;
const int kWait = 8000;

std::string fixture(const std::string& name)
{
    return std::string(LUMA_SOURCE_DIR) + "/tests/streamsvr/format/fixtures/" + name;
}

// Counts non-empty lines, one for each video frame expected. A file that cannot be opened gives 0.
int lineCount(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (!line.empty())
            ++n;
    return n;
}

// The frames the media library's RTP transformat makes of the fixture's
// packets on its own: what the session must deliver, no more, no less.
int referenceFrames(const std::string& hexFile, int index, const std::string& sdp)
{
    StreamSvr::CStreamParseCreater creater;
    FormatTest::TransformatHolder t(creater.createTransformat(2, 0));
    // The parameter holds a bare pointer into sdp, so the string has to outlive the transformat's
    // use of it; the caller's argument lives until this function returns.
    StreamSvr::TransformatParam p = {1, sdp.c_str()};
    // With -1 the caller's wait for "at least" this many frames passes at once, but its exact
    // comparison then fails, since a frame count is never negative.
    if (!t.p || t->setParameter(&p) != 0)
        return -1;
    // The transformat is drained after every packet, so a packet that completes no frame adds 0
    // and one that completes several adds them all.
    int n = 0;
    for (const FormatTest::Bytes& packet : FormatTest::loadHexPackets(hexFile))
        n += static_cast<int>(FormatTest::putAndDrain(*t.p, index, FormatTest::frameOf(packet)).size());
    return n;
}

// What the packet procedure received, by media index.
struct Frames
{
    // Guards frames: the session appends to it while the test is still polling of() and count().
    std::mutex mutex;
    // Kept in order of arrival across all media, each entry with the index it was delivered at.
    std::vector<std::pair<int, FormatTest::Bytes>> frames;
    void onFrame(int index, StreamSvr::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> g(mutex);
        // The bytes are stored rather than the frame reference, because the tests read them long
        // after this call has returned.
        frames.emplace_back(index, FormatTest::bytesOf(frame));
    }
    // Returns a copy in arrival order, so a caller can loop over it without the mutex while new
    // frames keep coming in.
    std::vector<FormatTest::Bytes> of(int index)
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<FormatTest::Bytes> out;
        for (auto& f : frames)
            if (f.first == index)
                out.push_back(f.second);
        return out;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames.size();
    }
};

// The H.264 + AAC description of the two RTP fixtures; controls trackID=first
// and first + 1, an optional direction line on each media.
std::string fixtureSdp(int firstTrackId, const std::string& direction)
{
    // An empty direction adds no line at all; "sendonly" becomes "a=sendonly" with its line end,
    // placed in both media sections.
    std::string dir = direction.empty() ? std::string() : "a=" + direction + "\r\n";
    // The track number is independent of the media index: with firstTrackId 1 the controls are
    // trackID=1 for video and trackID=2 for audio, while the media indexes remain 0 and 1.
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=fixtures\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n" +
           dir + "a=control:trackID=" + std::to_string(firstTrackId) +
           "\r\n"
           "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/2\r\n"
           "a=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3; "
           "config=1210\r\n" +
           dir + "a=control:trackID=" + std::to_string(firstTrackId + 1) + "\r\n";
}

class RtspSessionMedia : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pool.ok);
        StreamSvr::initStreamSvrParseCreaterComponent();
        owner = EventOwner::make();
    }
    void TearDown() override
    {
        // Null when a test has already closed its session or never created one.
        if (session)
            session->close();
        owner->release();
    }
    // The simulator must be started before this call, since its URL is used here. The assertions
    // end only run() itself; the calling test carries on with its next statement.
    void run(RtspSim::Server& sim, int trans)
    {
        session = CRtspClientSession::create(trans);
        ASSERT_NE(session, nullptr);
        RangeInfo live;
        live.nptStart = -1.0;
        session->setPlayRange(live, 1.0f, 0);
        ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
        // A 0 from init() is not yet a usable session; the ready message is what allows the next
        // steps.
        ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << log.text();
        // Attached before play() so that the first frames are not lost; the exact counts later
        // depend on it.
        ASSERT_EQ(session->attachPacketProc(CRtspClientSession::PacketProc(&Frames::onFrame, &frames)), 0);
        ASSERT_EQ(session->play(), 0);
        ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait)) << log.text();
    }
    // Both fixtures arrive whole, each own frame readable, at media 0 and 1.
    void expectFixtureFrames()
    {
        const int videoFrames = lineCount(fixture("e2e_h264.framemd5"));
        // The reference always uses the plain SDP, whichever form the simulator serves, so both
        // forms are held to the same audio count. Index 1 is the audio section's place in that
        // SDP.
        const int audioFrames = referenceFrames("rx_aac.rtp.hex", 1, fixtureSdp(0, ""));
        // Compares with "at least", so a surplus does not turn into a timeout here; the exact
        // checks below catch it.
        ASSERT_TRUE(SessionTest::waitUntil(
            [&] {
                return static_cast<int>(frames.of(0).size()) >= videoFrames &&
                       static_cast<int>(frames.of(1).size()) >= audioFrames;
            },
            kWait))
            << frames.of(0).size() << " of " << videoFrames << "\n"
            << log.text();
        // Gives surplus or duplicated frames time to show up before the counts are compared for
        // equality.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(static_cast<int>(frames.of(0).size()), videoFrames);
        for (const FormatTest::Bytes& f : frames.of(0)) {
            FormatTest::OwnFrame own = FormatTest::readOwnFrame(f, false);
            ASSERT_TRUE(own.ok) << own.error;
            EXPECT_TRUE(own.type == 0xFD || own.type == 0xFC) << int(own.type);
        }
        // One snapshot serves both the count and the loop.
        std::vector<FormatTest::Bytes> audio = frames.of(1);
        EXPECT_EQ(static_cast<int>(audio.size()), audioFrames);
        for (const FormatTest::Bytes& f : audio) {
            FormatTest::OwnFrame own = FormatTest::readOwnFrame(f, false);
            ASSERT_TRUE(own.ok) << own.error;
            EXPECT_EQ(own.type, 0xF0);
        }
        EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
    }

    SessionTest::StreamLogCapture log;
    SessionTest::NetPool pool;
    EventOwner* owner = nullptr;
    CRtspClientSession* session = nullptr;
    Frames frames;
};

}  // namespace

TEST_F(RtspSessionMedia, EveryReceivedTrackLandsAtItsMediaIndexWithEitherSdpForm)
{
    struct Form
    {
        const char* name;
        int firstTrackId;
        const char* direction;
    };
    // Without direction lines (GStreamer), and a device's "sendonly" media
    // whose trackIDs are not the media indexes.
    for (const Form& form : {Form{"plain", 0, ""}, Form{"sendonly", 1, "sendonly"}}) {
        SCOPED_TRACE(form.name);
        RtspSim::Server sim;
        // In the second form the video's control is trackID=1 but its frames are still expected at
        // index 0, so a session that took the track number for the index would fail.
        sim.setSdp(fixtureSdp(form.firstTrackId, form.direction));
        sim.setStream(0, RtspSim::Stream::fromRtpHex(fixture("e2e_h264.rtp.hex")));
        // 44100 matches the clock rate in the audio rtpmap line.
        sim.setStream(1, RtspSim::Stream::fromRtpHex(fixture("rx_aac.rtp.hex"), 44100));
        ASSERT_TRUE(sim.start());
        // The fixture's list lives through both passes; frames left from the first would satisfy
        // the second one's wait early and spoil its counts.
        frames.frames.clear();
        // A new owner starts without the first pass's ready and play messages, which the second
        // pass waits for again.
        owner->release();
        owner = EventOwner::make();
        run(sim, CRtspClientSession::RtpOverRtsp);
        expectFixtureFrames();
        session->close();
        // Keeps TearDown from closing the same session twice.
        session = nullptr;
    }
}

TEST_F(RtspSessionMedia, UdpDeliversTheSameFramesAndReceiverReportsGoBack)
{
    RtspSim::Server sim;
    sim.setSdp(fixtureSdp(0, ""));
    sim.setStream(0, RtspSim::Stream::fromRtpHex(fixture("e2e_h264.rtp.hex")));
    sim.setStream(1, RtspSim::Stream::fromRtpHex(fixture("rx_aac.rtp.hex"), 44100));
    ASSERT_TRUE(sim.start());
    run(sim, CRtspClientSession::RtpOverUdp);
    expectFixtureFrames();
    // A run without a fault logs no error line.
    EXPECT_EQ(log.text().find("]|ERR "), std::string::npos) << log.text();
    // Receiver reports every 5 s, to the device's RTCP port.
    EXPECT_TRUE(sim.waitForInterleaved(-1, 2, 8000));
}

TEST_F(RtspSessionMedia, InterleavedReceiverReportsUseTheOddChannels)
{
    RtspSim::Server sim;
    sim.setSdp(fixtureSdp(0, ""));
    sim.setStream(0, RtspSim::Stream::fromRtpHex(fixture("e2e_h264.rtp.hex"), 90000, true));
    sim.setStream(1, RtspSim::Stream::fromRtpHex(fixture("rx_aac.rtp.hex"), 44100, true));
    ASSERT_TRUE(sim.start());
    run(sim, CRtspClientSession::RtpOverRtsp);
    // Each track has a channel pair, even for media and odd for reports: 0 and 1 for the video, 2
    // and 3 for the audio.
    EXPECT_TRUE(sim.waitForInterleaved(1, 1, 8000));
    EXPECT_TRUE(sim.waitForInterleaved(3, 1, 2000));
    // Checked only after reports were seen on 1 and 3, so a zero here means they went to the odd
    // channels and not that none were sent yet.
    EXPECT_EQ(sim.interleavedCount(0), 0);
    EXPECT_EQ(sim.interleavedCount(2), 0);
}

TEST_F(RtspSessionMedia, OwnFramesSwitchTheSeparatorAndArriveUnchanged)
{
    RtspSim::Server sim;
    sim.setSdp(SessionTest::sdp(false, 0, "", "a=packetization-supported:OV\r\n"));
    std::vector<std::string> sent;
    for (int i = 0; i < 12; ++i) {
        StreamAppTest::OwnFields fields;
        // Frames 0, 4 and 8 get 0xFD, the other nine 0xFC, so a mixed-up order also shows in the
        // type.
        fields.type = i % 4 == 0 ? 0xFD : 0xFC;
        fields.sequence = static_cast<std::uint32_t>(i);
        fields.dateTime = StreamAppTest::packDate(2024, 5, 6, 7, 8, 9);
        fields.ms = static_cast<std::uint16_t>(40 * i);
        // Payloads of every size class: one past a 16-bit length too.
        FormatTest::Bytes payload(i == 5 ? 70000 : 100 + 977 * i, static_cast<std::uint8_t>(i));
        FormatTest::Bytes frame = StreamAppTest::ownFrame(fields, payload);
        sent.emplace_back(frame.begin(), frame.end());
    }
    sim.setStream(0, RtspSim::Stream::fromFrames(sent, 20000));
    ASSERT_TRUE(sim.start());
    run(sim, CRtspClientSession::RtpOverRtsp);
    ASSERT_TRUE(SessionTest::waitUntil([&] { return frames.of(0).size() >= sent.size(); }, kWait)) << log.text();
    std::vector<FormatTest::Bytes> got = frames.of(0);
    // Has to be fatal, because the loop indexes sent by positions in got.
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        FormatTest::OwnFrame own = FormatTest::readOwnFrame(got[i], false);
        ASSERT_TRUE(own.ok) << own.error;
        // The sent frame goes through the same reader, so payload and type are compared, not the
        // raw header bytes.
        FormatTest::OwnFrame in = FormatTest::readOwnFrame(FormatTest::Bytes(sent[i].begin(), sent[i].end()), false);
        EXPECT_EQ(own.payload, in.payload) << i;
        EXPECT_EQ(own.type, in.type);
    }
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
}

TEST_F(RtspSessionMedia, BackChannelFindsTheTalkTrackAndStillReceivesTheVideo)
{
    RtspSim::Server sim;
    std::string sdp = fixtureSdp(0, "");
    // Keeps the session part and the video section and puts a sendonly PCMA section in place of
    // the AAC one.
    sdp = sdp.substr(0, sdp.find("m=audio")) +
          "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=sendonly\r\na=control:trackID=1\r\n";
    sim.setSdp(sdp);
    sim.setStream(0, RtspSim::Stream::fromRtpHex(fixture("e2e_h264.rtp.hex")));
    ASSERT_TRUE(sim.start());
    session = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    std::uint8_t on = 1;
    // Must precede init(), which starts the requests; its effect is checked below in the Require
    // header of the second request.
    ASSERT_EQ(session->setOption(3, &on, 1), 0);
    RangeInfo live;
    live.nptStart = -1.0;
    session->setPlayRange(live, 1.0f, 0);
    ASSERT_EQ(session->init(sim.url("/live").c_str(), owner->GetID()), 0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << log.text();
    Impl* impl = session->impl();
    EXPECT_TRUE(impl->talkFound());
    EXPECT_EQ(impl->talkIndex(), 1);
    EXPECT_EQ(impl->talkEncoding(), 1);  // PCMA
    EXPECT_EQ(impl->mediaKind(), 3);
    EXPECT_EQ(impl->talkSourceName(), "&talkbackChannelId=0E");
    ASSERT_EQ(session->attachPacketProc(CRtspClientSession::PacketProc(&Frames::onFrame, &frames)), 0);
    ASSERT_EQ(session->play(), 0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait)) << log.text();
    std::vector<RtspSim::Request> reqs = sim.requests();
    // Guards the access to reqs[1].
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].header("Require"), "www.onvif.org/ver20/backchannel");
    const int videoFrames = lineCount(fixture("e2e_h264.framemd5"));
    EXPECT_TRUE(SessionTest::waitUntil([&] { return static_cast<int>(frames.of(0).size()) >= videoFrames; }, kWait));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
}
