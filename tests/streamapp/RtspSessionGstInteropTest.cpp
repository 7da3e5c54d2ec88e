// The RTSP client session against GStreamer's RTSP server: the exchange with
// each authentication set-up, keep-alive under a short server session
// time-out, and the failures (server gone, wrong password, unknown path).
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/CommonTestSupport.h"
#include "support/GstRtspServer.h"
#include "support/RtspSessionTestSupport.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"
#include "streamsvr/format/StreamParseCreater.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace Orvane;
using namespace Orvane::StreamApp;
using SessionTest::EventOwner;

namespace {

typedef CRtspClientSessionImpl Impl;
const int kWait = 10000;

// Every text the session sent or received, in order.
struct Transcript
{
    // Guards texts, which the session appends to while the test thread reads them.
    std::mutex mutex;
    std::vector<std::string> texts;
    void onText(const char* text)
    {
        std::lock_guard<std::mutex> g(mutex);
        texts.push_back(text);
    }
    // Returns a copy, so that a caller can walk through it without the lock while more texts come
    // in.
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
    // Looks at first lines only, and at both directions. "DESCRIBE " counts requests sent and
    // "RTSP/1.0 401" counts answers received; the same word inside a header or body is not
    // counted.
    int count(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                ++n;
        return n;
    }
};

// What the packet procedure received, by media index.
struct Received
{
    std::mutex mutex;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> frames;
    // Set once the session's close returned: nothing may arrive after it.
    bool closed = false;
    int late = 0;
    void onFrame(int index, StreamSvr::CMediaFrame& frame)
    {
        std::lock_guard<std::mutex> g(mutex);
        // Tested under the same lock that closeAndCountLate takes to set it, so each frame is
        // either stored or counted as late, never both.
        if (closed) {
            ++late;
            return;
        }
        const std::uint8_t* p = frame.getBuffer();
        // The bytes are copied out, so what is kept does not depend on the frame once the
        // procedure has returned.
        frames.emplace_back(index, std::vector<std::uint8_t>(p, p + frame.size()));
    }
    std::vector<std::vector<std::uint8_t>> of(int index)
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::vector<std::uint8_t>> out;
        for (auto& f : frames)
            if (f.first == index)
                out.push_back(f.second);
        return out;
    }
    // Closes the session (media still arriving) and counts what reaches
    // the procedure afterwards.
    int closeAndCountLate(CRtspClientSession*& session)
    {
        session->close();
        // The parameter is a reference to the caller's pointer. Clearing it keeps TearDown from
        // closing the same session a second time.
        session = nullptr;
        {
            std::lock_guard<std::mutex> g(mutex);
            // Set only after close() returned, so frames delivered while the close is still
            // running are stored as usual and do not count as late.
            closed = true;
        }
        // The lock must be free during this wait. With it held, a late frame would block in
        // onFrame and could not be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> g(mutex);
        return late;
    }
};

// Holds one server, one session and what they exchanged. A test calls start(), open() and then
// play(). The media tests write out the steps of play() themselves, because they attach the packet
// procedure between the READY event and the PLAY request.
class RtspSessionGst : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!LumaTest::GstRtspServer::available(&why))
            LUMA_PEER_MISSING(why);
        ASSERT_TRUE(pool.ok);
        // Made last, so it is still null when SetUp ends early. TearDown runs in that case too and
        // therefore tests both pointers.
        owner = EventOwner::make();
    }
    void TearDown() override
    {
        // The session closes first because it reports to the owner by the owner's ID. The
        // transcript and the received frames are members, so they still exist while it closes.
        if (session)
            session->close();
        if (owner)
            owner->release();
    }
    void start(std::vector<std::string> args)
    {
        // reset() destroys the object of an earlier start() before the new server is started,
        // which is what lets a test call this in a loop. A failed ASSERT in here ends only this
        // helper, and the test body goes on.
        server.reset(new LumaTest::GstRtspServer(args));
        std::string why;
        ASSERT_TRUE(server->start(&why)) << why;
    }
    void open(const std::string& path, const char* user = nullptr, const char* password = nullptr,
              int trans = CRtspClientSession::RtpOverRtsp)
    {
        session = CRtspClientSession::create(trans);
        ASSERT_NE(session, nullptr);
        // Credentials and play range are given before init(), which starts the exchange. Without a
        // user the session is left with no credentials.
        if (user)
            session->setAuthorization(user, password);
        RangeInfo live;
        // A start of -1 asks for the live stream, and PLAY then goes out without a Range header,
        // as the authentication test checks.
        live.nptStart = -1.0;
        session->setPlayRange(live, 1.0f, 0);
        ASSERT_EQ(session->init(server->url(path).c_str(), owner->GetID(), -1,
                                CRtspClientSession::MessageProc(&Transcript::onText, &transcript)),
                  0);
    }
    void play()
    {
        // play() may be called only once the session has reported that it is ready, and its own
        // success comes as a second event. The transcript is printed when either one fails to
        // arrive.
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

    // Declared ahead of the server and therefore destroyed after it, as members go in reverse
    // order.
    SessionTest::NetPool pool;
    std::unique_ptr<LumaTest::GstRtspServer> server;
    EventOwner* owner = nullptr;
    // Not owned by a smart pointer: it ends through close(). A test that closes it early must set
    // it to null for TearDown.
    CRtspClientSession* session = nullptr;
    Transcript transcript;
    // A member, so that it outlives the close in TearDown.
    Received received;
};

}  // namespace

// Runs the full exchange once for each scheme and compares the first lines of all texts in order.
// Each round has its own owner and session and ends both itself, so the fixture's pointers stay
// null and TearDown has nothing to close.
TEST_F(RtspSessionGst, EachAuthenticationSetUpPlays)
{
    for (const char* scheme : {"none", "basic", "digest", "both"}) {
        SCOPED_TRACE(scheme);
        start({"--auth", scheme, "--user", "admin", "--password", "s3cret"});
        // The rounds share one transcript. It is emptied before the new session exists, so that
        // the comparison below sees this round only.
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
        // Credentials are sent only after the server asked for them: the first DESCRIBE meets a
        // 401 and is repeated. That makes ten lines for "none" and twelve for the other schemes.
        // The later requests need no second try.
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
            if (t.compare(0, 6, "SETUP ") == 0) {
                EXPECT_TRUE(t.find("interleaved=0-1") != std::string::npos ||
                            t.find("interleaved=2-3") != std::string::npos);
            }
            if (t.compare(0, 5, "PLAY ") == 0) {
                EXPECT_EQ(t.find("Range:"), std::string::npos);
            }
            // The leading CRLF makes the match start at the beginning of a line. The searched text
            // is 17 characters long, so the six after it are the scheme, either "Digest" or "Basic
            // " with its space.
            std::size_t a = t.find("\r\nAuthorization: ");
            if (a != std::string::npos) {
                std::string kind = t.substr(a + 17, 6);
                // With "both" the server offers the two schemes and Digest has to be the one
                // chosen; Basic is accepted only where nothing else is on offer.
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
    // The opening exchange already holds one OPTIONS, so four of them mean at least three
    // keep-alives within the 5.5 seconds.
    EXPECT_GE(transcript.count("OPTIONS "), 4) << dump();
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
    // The interval follows the time-out the server was started with, 2 seconds.
    EXPECT_EQ(session->impl()->aliveInterval(), 2);
    std::vector<std::string> lines = transcript.lines();
    // The last text is an answer, so the newest keep-alive did not go unanswered.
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
    // Leaves time for a second report. The count must still be 1 afterwards, so the owner is told
    // once, however long the session stays open.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 1);
}

// Covers two failures one after the other: a password the server refuses, on the fixture's
// session, then a path it does not have, on a session of its own with the right password.
TEST_F(RtspSessionGst, WrongPasswordAndUnknownPathFail)
{
    start({"--auth", "digest", "--user", "admin", "--password", "s3cret"});
    open("/test", "admin", "wrong");
    std::uint32_t code = 0;
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_FAIL, kWait, &code)) << dump();
    EXPECT_EQ(code, Impl::ERR_AUTH);
    // The first DESCRIBE carries no credentials and two repeats follow, each refused with a 401.
    // Those two repeats are the two MSG_RTSP_AUTH_AGAIN events; after the third refusal the
    // session gives up with ERR_AUTH.
    EXPECT_EQ(transcript.count("DESCRIBE "), 3);
    EXPECT_EQ(transcript.count("RTSP/1.0 401"), 3);
    // The failure may reach the owner before the last repeat (another
    // network thread).
    EXPECT_TRUE(owner->waitFor(Impl::MSG_RTSP_AUTH_AGAIN, kWait, nullptr, 2));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_AUTH_AGAIN), 2);
    session->close();
    session = nullptr;

    EventOwner* o = EventOwner::make();
    CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
    s->setAuthorization("admin", "s3cret");
    // No message procedure is passed, so the texts of this session do not get into the transcript.
    ASSERT_EQ(s->init(server->url("/nothing").c_str(), o->GetID()), 0);
    ASSERT_TRUE(o->waitFor(Impl::MSG_RTSP_FAIL, kWait, &code));
    EXPECT_EQ(code, 0x100903e8u);
    s->close();
    o->release();
}

namespace {

using LumaTest::runCommand;

bool have(const char* tool)
{
    // command -v prints the path or name of a tool it finds and nothing for one it does not, so
    // looking for the name in the output answers the question.
    return runCommand(std::string("command -v ") + tool + " 2>/dev/null").find(tool) != std::string::npos;
}

// A loopback capture of one TCP or UDP port range while alive.
class Capture
{
public:
    // The file name holds the process ID, so test runs side by side do not share a capture. Within
    // one process only one object may be in use at a time.
    explicit Capture(const std::string& filter) : m_file("/tmp/luma-rtsp-" + std::to_string(::getpid()) + ".pcap")
    {
        std::string log = m_file + ".log";
        // tshark runs in the background and the shell writes its process ID to a file, which
        // stop() reads to end it. Its messages go to the log that the loop below watches. The
        // filter stands in single quotes and so must not contain one.
        runCommand("tshark -q -i lo -f '" + filter + "' -w " + m_file + " >" + log + " 2>&1 & echo $! >" + m_file + ".pid");
        // Traffic sent before tshark listens would be missing from the file. The loop waits for
        // its start message, 100 rounds of 50 ms or about 5 seconds at the most, and then goes on
        // either way.
        for (int i = 0; i < 100; ++i) {
            if (runCommand("cat " + log).find("Capture started") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Stops the capture; the file stays until the object goes.
    const std::string& stop()
    {
        // The first pause lets the last packets be captured; the second, after the kill, gives
        // tshark time to finish the file before anyone reads it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        runCommand("kill $(cat " + m_file + ".pid) 2>/dev/null; sleep 1");
        return m_file;
    }
    ~Capture() { runCommand("rm -f " + m_file + " " + m_file + ".pid " + m_file + ".log"); }

private:
    std::string m_file;
};

// The video payloads of own frames, concatenated (H.264 with start codes).
std::string writeVideo(const std::vector<std::vector<std::uint8_t>>& frames, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    for (const auto& fr : frames) {
        if (fr.size() < 32)
            continue;
        // A frame is a 24-byte header, an extension whose length is in byte 22, the payload, and 8
        // bytes at the end. With 1000 bytes and an extension of 16, the payload starts at 40 and
        // is 1000 - 40 - 8 = 952 bytes long.
        std::size_t h = 24 + fr[22];
        // Without this test an extension length too large for the frame would make the unsigned
        // subtraction below wrap round to a huge count.
        if (h + 8 <= fr.size())
            std::fwrite(fr.data() + h, 1, fr.size() - h - 8, f);
    }
    std::fclose(f);
    return path;
}

}  // namespace

// Checks one TCP run from two sides: the frames the procedure received, and the connection as
// tshark saw it on the loopback interface.
TEST_F(RtspSessionGst, MediaOverTcpDecodesAndReceiverReportsGoOnTheOddChannels)
{
    if (!have("tshark") || !have("ffprobe"))
        LUMA_PEER_MISSING("tshark / ffprobe not installed (scripts/test.sh installs them)");
    StreamSvr::initStreamSvrParseCreaterComponent();
    // 7 seconds at 25 pictures make 175 video frames, the number that both the count of received
    // frames and the decoder have to reach.
    const int seconds = 7, fps = 25;
    start({"--seconds", std::to_string(seconds), "--fps", std::to_string(fps), "--single-slice"});
    // Started after the server, whose port it needs, and before the session, so that the whole
    // connection is in the file from its first packet.
    Capture capture("tcp port " + std::to_string(server->port()));
    open("/test");
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << dump();
    // Attached before PLAY is sent, so that no frame can arrive ahead of the procedure; the exact
    // count below depends on it.
    ASSERT_EQ(session->attachPacketProc(CRtspClientSession::PacketProc(&Received::onFrame, &received)), 0);
    ASSERT_EQ(session->play(), 0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait));
    ASSERT_TRUE(SessionTest::waitUntil([&] { return received.of(0).size() >= std::size_t(seconds * fps); },
                                       (seconds + 8) * 1000))
        << received.of(0).size();
    // Gives surplus frames time to arrive, as the count is compared for equality afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The session must close before the capture stops, or the TEARDOWN looked for at the end would
    // not be in the file.
    session->close();
    session = nullptr;
    const std::string& pcap = capture.stop();

    // Own frames that read back, and a video that decodes to every frame.
    std::vector<std::vector<std::uint8_t>> video = received.of(0);
    EXPECT_EQ(video.size(), std::size_t(seconds * fps));
    // Counts the frames by the type in their fifth byte.
    std::map<int, int> types;
    for (const auto& f : video)
        ++types[f[4]];
    EXPECT_EQ(types[0xFD], seconds);  // one key frame a second
    for (const auto& f : video)
        ASSERT_TRUE(f.size() >= 32 && std::memcmp(f.data(), "OVAV", 4) == 0);
    // For the second track only a lower bound is set, 140 frames in 7 seconds.
    EXPECT_GT(received.of(1).size(), std::size_t(seconds * 20));
    std::string h264 = writeVideo(video, pcap + ".h264");
    // With -count_frames ffprobe decodes the stream and prints the number of frames it got, so a
    // damaged picture shows up as a lower number than 175.
    std::string count = runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                            "-of csv=p=0 " + h264);
    EXPECT_EQ(std::atoi(count.c_str()), seconds * fps) << count;
    runCommand("rm -f " + h264);

    // tshark: RTP on 0 and 2 from the server, receiver reports on 1 and 3
    // from us, without warnings.
    std::string port = std::to_string(server->port());
    // The server's port is not one tshark takes for RTSP by itself, so -d tells it to. uniq -c
    // puts a count before each channel, which is why the checks below look for a space in front
    // and a line end behind.
    std::string rr = runCommand("tshark -r " + pcap + " -d tcp.port==" + port +
                         ",rtsp -Y 'rtcp.pt==201' -T fields -e rtsp.channel 2>/dev/null | sort | uniq -c");
    EXPECT_NE(rr.find(" 0x01\n"), std::string::npos) << rr;
    EXPECT_NE(rr.find(" 0x03\n"), std::string::npos) << rr;
    std::string rtp = runCommand("tshark -r " + pcap + " -d tcp.port==" + port +
                          ",rtsp -Y 'rtsp.channel' -T fields -e rtsp.channel 2>/dev/null | sort -u");
    EXPECT_NE(rtp.find("0x00\n"), std::string::npos) << rtp;
    EXPECT_NE(rtp.find("0x02\n"), std::string::npos) << rtp;
    // Counts the RTCP packets on which tshark has a remark of warning level or higher; wc prints 0
    // when there are none.
    std::string warn = runCommand("tshark -r " + pcap + " -d tcp.port==" + port +
                           ",rtsp -Y 'rtcp && _ws.expert.severity >= warning' 2>/dev/null | wc -l");
    EXPECT_EQ(std::atoi(warn.c_str()), 0) << warn;
    // The TEARDOWN went out at close.
    std::string teardown = runCommand("tshark -r " + pcap + " -d tcp.port==" + port +
                               ",rtsp -Y 'rtsp.method == \"TEARDOWN\"' 2>/dev/null | wc -l");
    EXPECT_EQ(std::atoi(teardown.c_str()), 1);
}

// RTP and RTCP over UDP from the server; the close, while datagrams may
// still arrive, leaves nothing for the procedure afterwards.
TEST_F(RtspSessionGst, MediaOverUdp)
{
    StreamSvr::initStreamSvrParseCreaterComponent();
    start({"--protocols", "udp", "--seconds", "3"});
    open("/test", nullptr, nullptr, CRtspClientSession::RtpOverUdp);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << dump();
    ASSERT_EQ(session->attachPacketProc(CRtspClientSession::PacketProc(&Received::onFrame, &received)), 0);
    ASSERT_EQ(session->play(), 0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait)) << dump();
    // Loopback UDP may drop under a loaded machine: every picture of the
    // 3 s stream is not required, a steady flow on both tracks is.
    SessionTest::waitUntil([&] { return received.of(0).size() >= 75u; }, 8000);
    // The result of the wait above is not checked, because lost datagrams may keep the count below
    // 75 for good. A third of that is enough here.
    EXPECT_GE(received.of(0).size(), 25u);
    EXPECT_GT(received.of(1).size(), 20u);
    for (const std::string& t : transcript.all())
        if (t.compare(0, 6, "SETUP ") == 0) {
            EXPECT_NE(t.find("RTP/AVP/UDP;unicast;client_port="), std::string::npos) << t;
        }
    // The bounded stream ends with an RTCP BYE: the session's one failure.
    std::uint32_t code = 0;
    EXPECT_TRUE(owner->waitFor(Impl::MSG_RTSP_FAIL, 8000, &code));
    EXPECT_EQ(code, 0x100901f4u);
    // A second failure would need a moment to arrive, so the count is taken after a short pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 1);
    EXPECT_EQ(received.closeAndCountLate(session), 0);
}

// Multicast between two private network namespaces joined by a veth pair
// with a 224.0.0.0/4 route on each end: the server's multicast sockets are
// bound without address reuse, so it cannot share one host's ports with a
// receiver. The test runs itself again in the client's namespace; that run's
// output goes to a file (a server left behind by a dying run would hold a
// pipe open), and every process left in either namespace is killed before the
// namespaces go.
TEST_F(RtspSessionGst, MulticastBetweenPrivateNetworkNamespaces)
{
    if (::geteuid() != 0 || !have("ip"))
        GTEST_SKIP() << "needs root and ip (iproute2) to make network namespaces";
    // Every name carries up to five digits of the process ID, so namespaces, links and the log
    // file of two runs at the same time stay apart.
    const std::string id = std::to_string(::getpid() % 100000);
    const std::string s = "lumaS" + id, c = "lumaC" + id;
    const std::string output = "/tmp/luma-multicast-" + id + ".log";
    // All commands are joined by &&, so the first one that fails stops the rest and its status is
    // the one reported as rc.
    std::string setup = "ip netns add " + s + " && ip netns add " + c + " && ip link add vs" + id + " netns " + s +
                        " type veth peer name vc" + id + " netns " + c + " && ip -n " + s +
                        " addr add 10.77.0.2/24 dev vs" + id + " && ip -n " + c + " addr add 10.77.0.1/24 dev vc" +
                        id;
    for (const std::string& ns : {s, c}) {
        std::string dev = (ns == s ? "vs" : "vc") + id;
        // A new namespace starts with its loopback interface down, so that is brought up as well
        // as the veth end.
        setup += " && ip -n " + ns + " link set lo up && ip -n " + ns + " link set " + dev + " up multicast on" +
                 " && ip -n " + ns + " route add 224.0.0.0/4 dev " + dev;
    }
    // Created before the first command runs, so that namespaces are removed on every way out of
    // the test, also when only some of them could be made. Processes are killed first, then the
    // namespace is deleted, then the log.
    struct Cleanup
    {
        std::string s, c, output;
        ~Cleanup()
        {
            for (const std::string& ns : {s, c})
                runCommand("ip netns pids " + ns + " 2>/dev/null | xargs -r kill -9 2>/dev/null; ip netns del " + ns +
                    " 2>/dev/null");
            runCommand("rm -f " + output);
        }
    } cleanup{s, c, output};
    // The exit status is printed as text after the output, so the one string holds both the status
    // to test and the message to show when the test is skipped.
    std::string made = runCommand("(" + setup + ") 2>&1; echo rc=$?");
    if (made.find("rc=0") == std::string::npos)
        GTEST_SKIP() << "cannot make the network namespaces here: " << made;
    char self[4096] = {0};
    // readlink does not write a closing zero. The buffer starts out all zero and one byte less
    // than its size is offered, so the path is always terminated.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Bounded: a run that hangs is killed and shows as a failure below.
    runCommand("LUMA_SERVER_NETNS=" + s + " timeout -k 5 120 ip netns exec " + c + " " + self +
        " --gtest_also_run_disabled_tests --gtest_filter=RtspSessionGst.DISABLED_MulticastInside >" + output +
        " 2>&1 </dev/null");
    std::string out = runCommand("cat " + output);
    // An inner run that was skipped reports 0 passed tests, so it does not pass here unnoticed. On
    // failure the last 6000 characters of its output are shown.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

// The client half of the multicast test. The DISABLED_ prefix keeps it out of an ordinary run, and
// the variable, set by the outer test, tells it which namespace the server belongs in.
TEST_F(RtspSessionGst, DISABLED_MulticastInside)
{
    const char* serverNs = std::getenv("LUMA_SERVER_NETNS");
    if (!serverNs)
        GTEST_SKIP() << "runs inside the namespaces the multicast test makes";
    StreamSvr::initStreamSvrParseCreaterComponent();
    server.reset(new LumaTest::GstRtspServer({"--address", "10.77.0.2", "--protocols", "multicast", "--multicast-pool",
                                              "224.3.0.1-224.3.0.10:5000-5010:1", "--seconds", "3"}));
    // The server is started through ip netns exec in its own namespace, while this process, and
    // with it the session, already runs in the client's.
    server->setLauncher({"ip", "netns", "exec", serverNs}, "10.77.0.2");
    std::string why;
    ASSERT_TRUE(server->start(&why)) << why;
    open("/test", nullptr, nullptr, CRtspClientSession::MultiCast);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_READY, kWait)) << dump();
    ASSERT_EQ(session->attachPacketProc(CRtspClientSession::PacketProc(&Received::onFrame, &received)), 0);
    ASSERT_EQ(session->play(), 0);
    ASSERT_TRUE(owner->waitFor(Impl::MSG_RTSP_PLAY, kWait)) << dump();
    ASSERT_TRUE(SessionTest::waitUntil([&] { return received.of(0).size() >= 60u; }, 10000))
        << received.of(0).size() << "\n"
        << dump();
    EXPECT_GT(received.of(1).size(), 40u);
    int setups = 0;
    for (const std::string& t : transcript.all())
        if (t.compare(0, 6, "SETUP ") == 0) {
            // Only the texts that begin with SETUP are requests and must ask for multicast.
            // Another text with a Transport header is the server's answer and must name a group
            // from the pool the server was given.
            ++setups;
            EXPECT_NE(t.find("Transport: RTP/AVP;multicast"), std::string::npos) << t;
        } else if (t.find("Transport:") != std::string::npos) {
            EXPECT_NE(t.find("destination=224.3.0."), std::string::npos) << t;
        }
    // One SETUP for each of the two tracks. Without this count the loop would also pass if it had
    // met no SETUP at all.
    EXPECT_EQ(setups, 2);
    EXPECT_EQ(owner->count(Impl::MSG_RTSP_FAIL), 0);
    EXPECT_EQ(received.closeAndCountLate(session), 0);
}
