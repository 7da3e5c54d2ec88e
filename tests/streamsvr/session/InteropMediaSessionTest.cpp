// The media session judged by real peers: ffmpeg decodes the own frames of
// the receive road (interleaved channel -> session -> data sink), tshark
// dissects the reports the session writes, on a loopback capture of a
// session receiving from GStreamer's RTSP server and in the end-of-stream
// BYE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/CommonTestSupport.h"
#include "support/GstRtspServer.h"
#include "support/ObjDriver.h"
#include "support/TxUtil.h"
#include "support/MediaSessionFakes.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportChannelInterleave.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionTest;
using FormatTest::fixturePath;
using FormatTest::md5Lines;
using FormatTest::readText;
using FormatTest::runCommand;

namespace {

bool haveTshark() { return ::access("/usr/bin/tshark", X_OK) == 0 && ::access("/usr/bin/text2pcap", X_OK) == 0; }

// Own frames at the session's type-0 procedure, read with the reader
// written from the format; their payloads make an elementary stream.
struct OwnFrames
{
    // Runs on the thread that delivers the frame while the test thread polls count(), hence the
    // lock. A frame with another index or one the reader rejects only raises bad; the others
    // append their payload in order of arrival, which is what keeps es decodable.
    void onFrame(int index, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (index != 0) {
            ++bad;
            return;
        }
        FormatTest::OwnFrame o = FormatTest::readOwnFrame(bytesOf(f));
        if (!o.ok) {
            ++bad;
            return;
        }
        es.insert(es.end(), o.payload.begin(), o.payload.end());
        ++frames;
    }
    int count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return frames;
    }
    std::mutex mutex;
    Bytes es;
    int frames = 0;
    // The tests read bad and es without the lock, which holds only because they do so after the
    // session and its channel are gone.
    int bad = 0;
};

// An interleaved channel over one side of a loopback TCP pair (or a
// connected socket), with the RTSP separator, read by the network pool.
struct Channel
{
    // Attaches fd to a new socket object and hands that to the channel through a shared pointer,
    // so the tests never close fd themselves. A constructor cannot use ASSERT, so the result is
    // kept in ok and the caller checks it.
    explicit Channel(int fd)
    {
        NetFramework::CSockStream* s = new NetFramework::CSockStream;
        s->Attach(fd);
        ch = CTransportChannelInterleave::create();
        ok = ch->setInterleaveChannelSock(Memory::TSharedPtr<NetFramework::CSock>(s), 1) == 0;
    }
    // The session works on this channel, so it has to be destroyed first; the tests do that before
    // their inner block ends. The mutex and the answers are still alive here, as members go after
    // this body.
    ~Channel() { CTransportChannelInterleave::destroy(ch); }
    void onCommand(CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(mutex);
        answers.emplace_back(reinterpret_cast<const char*>(f.getBuffer()), f.size());
    }
    // The callback is set before the separator, so the first answer cut out of the stream already
    // has a receiver. If setting it fails, the separator is not installed.
    bool startReceiving()
    {
        return ch->setCommandCallback(CTransportChannelInterleave::CommandProc(&Channel::onCommand, this)) == 0 &&
               ch->setStreamSeparator(new CRtspSeparator, 1) == 0;
    }
    // Writes a request and waits for the answer of its CSeq.
    std::string request(const std::string& text, int cseq, int timeoutMs = 5000)
    {
        // An empty string means that the write failed or that no answer came in time; callers
        // notice because they search the text for the 200 status.
        if (ch->sendCommand(frameOf(Bytes(text.begin(), text.end()))) <= 0)
            return std::string();
        // The line end is part of the pattern, so CSeq 1 does not match an answer to CSeq 10. Old
        // answers stay in the list, so a number must not be used twice on one channel.
        std::string want = "CSeq: " + std::to_string(cseq) + "\r\n";
        std::string found;
        // The lock is taken anew for each look and released in between, otherwise onCommand could
        // not add the answer that is being waited for.
        LumaTest::waitUntil(
            [&] {
                std::lock_guard<std::mutex> g(mutex);
                for (const std::string& a : answers)
                    if (a.find(want) != std::string::npos)
                        found = a;
                return !found.empty();
            },
            timeoutMs);
        return found;
    }
    CTransportChannelInterleave* ch;
    bool ok;
    std::mutex mutex;
    std::vector<std::string> answers;
};

// Reads the peer's side of a pair until n bytes came or the time is up.
Bytes readPeer(int fd, std::size_t n, int timeoutMs = 5000)
{
    // A timeout, a closed peer or an error gives back fewer than n bytes, and one recv may bring
    // more than n. Callers therefore compare the size before they use the content.
    Bytes got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1)
            continue;
        std::uint8_t buf[4096];
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

std::string hostName()
{
    // The buffer starts zeroed and gethostname gets one byte less, so a name that fills it still
    // ends in a zero. An empty name gives the fixed text instead.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name[0] ? name : "ZUDirozu";
}

// The thread pool and the stream parsers are set up once per suite, not per test. The
// parameterised class below inherits this but is a suite of its own, so the pool is created and
// destroyed again for it.
class InteropMediaSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, NetFramework::CNetThread::CreateThreadPool(2, false));
        initStreamSvrParseCreaterComponent();
    }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }
};

}  // namespace

// The parameter, 0 or 1, is the value handed to the channel's TransportRtpPacketOptimizing option.
class InteropMediaSessionRoad : public InteropMediaSession, public ::testing::WithParamInterface<int>
{
};

// Both forms of the separator: the RTSP session turns RTP optimising
// (copy-saving) on for RTP packet types.
TEST_P(InteropMediaSessionRoad, ReceiveRoadGivesOwnFramesThatDecodeToTheFixture)
{
    const int optimizing = GetParam();
    std::vector<Bytes> packets = FormatTest::loadHexPackets("e2e_h264.rtp.hex");
    // These minimum sizes keep a missing or cut fixture from passing: with an empty want, the wait
    // for frames below would be over at once.
    ASSERT_GT(packets.size(), 20u);
    std::vector<std::string> want = md5Lines(readText(fixturePath("e2e_h264.framemd5")));
    ASSERT_GT(want.size(), 10u);
    int pair[2];
    ASSERT_TRUE(NetTest::tcpPair(pair));
    FakeObserver observer;
    OwnFrames own;
    {
        Channel channel(pair[0]);
        ASSERT_TRUE(channel.ok);
        // The option is passed as raw memory with its length, here the 4 bytes of an int.
        ASSERT_EQ(0, channel.ch->setOption("TransportRtpPacketOptimizing", &optimizing, 4));
        CMediaSession* session = CMediaSession::create(&observer);
        ASSERT_EQ(0, session->init(channel.ch, nullptr));
        MediaDataAttr attr;
        attr.attr = mediaDataIn;
        ASSERT_EQ(0, session->initData(attr));
        MediaConfigInfo c = mediaConfig(0, mediaDirectionReceive, packetRtp);
        c.trackDesc.type = 1;
        c.trackDesc.text = readText(fixturePath("sdp/e2e_h264.sdp"));
        MediaConfigResult r;
        ASSERT_EQ(0, session->configMedia(c, r));
        // The sink and both interleave channels are in place before startReceiving, so the first
        // packet already has its whole way through the session.
        ASSERT_EQ(0, session->attachDataProc(packetOwnFrames, CMediaSession::DataProc(&OwnFrames::onFrame, &own)));
        channel.ch->addInterleaveChannel(0);
        channel.ch->addInterleaveChannel(1);
        ASSERT_TRUE(channel.startReceiving());
        Bytes stream;
        // All packets go into one buffer and out in one send. Only the interleave headers mark
        // where a packet ends, so the separator has to find the borders itself.
        for (const Bytes& p : packets) {
            Bytes il = interleaved(p, 0);
            stream.insert(stream.end(), il.begin(), il.end());
        }
        ASSERT_EQ(static_cast<ssize_t>(stream.size()), ::send(pair[1], stream.data(), stream.size(), 0));
        // Waits for as many own frames as the fixture has lines. Running out of time does not end
        // the test, so the teardown still happens.
        EXPECT_TRUE(LumaTest::waitUntil([&] { return own.count() >= static_cast<int>(want.size()); }, 10000));
        MediaStopInfo all;
        session->stopMedia(all);
        channel.ch->stop();
        // The session was given the channel's pointer in init, so it goes first; the Channel
        // object frees the channel at the end of this block.
        session->destroy();
    }
    ::close(pair[1]);
    EXPECT_EQ(0, own.bad);
    // Counts at the packet level as well: a packet lost on the way shows here even if the decoder
    // would cover it up.
    EXPECT_EQ(static_cast<int>(packets.size()), observer.packets.load());
    std::string path = FormatTest::tempPath("session_road.h264");
    FormatTest::writeFile(path, own.es);
    // The file holds a bare elementary stream, so -f h264 names the format instead of leaving it
    // to a guess. framemd5 prints a hash per decoded frame, which makes the comparison one of
    // pictures and not of bytes.
    std::vector<std::string> got =
        md5Lines(runCommand("ffmpeg -hide_banner -v error -f h264 -i " + path + " -f framemd5 - 2>&1"));
    std::remove(path.c_str());
    EXPECT_EQ(want, got);
}

// The generator replaces the bare index in the test name: 0 becomes standard and 1 becomes
// copySaving.
INSTANTIATE_TEST_SUITE_P(Separator, InteropMediaSessionRoad, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "copySaving" : "standard"; });

// No separator is installed and no media is sent to the session, so this test is about writing
// alone. The session is played on a fake live source, the source raises an event, and the bytes
// that reach the other end of the pair are handed to tshark.
TEST_F(InteropMediaSession, EndOfStreamSendsReceiverReportAndByeThatTsharkReads)
{
    if (!haveTshark())
        LUMA_PEER_MISSING("tshark/text2pcap not installed (scripts/test.sh installs them)");
    FakeSourceMaker maker;
    FakeObserver observer;
    int pair[2];
    ASSERT_TRUE(NetTest::tcpPair(pair));
    Bytes written;
    {
        Channel channel(pair[0]);
        ASSERT_TRUE(channel.ok);
        channel.ch->addInterleaveChannel(0);
        channel.ch->addInterleaveChannel(1);
        CMediaSession* session = CMediaSession::create(&observer);
        ASSERT_EQ(0, session->init(channel.ch, nullptr));
        MediaDataAttr attr;
        attr.attr = mediaDataIn | mediaDataOut;
        attr.src_type = mediaSourceLive;
        attr.sourceId = "interop:bye";
        ASSERT_EQ(0, session->initData(attr));
        MediaConfigInfo c = mediaConfig(0, mediaDirectionReceive, packetRtp);
        MediaConfigResult r;
        ASSERT_EQ(0, session->configMedia(c, r));
        MediaPlayInfo play;
        MediaPlayResponseInfo out;
        ASSERT_EQ(0, session->playMedia(play, out));
        // Event 4 at the source is what makes the session write its closing RTCP. The observer has
        // to see the same 4 exactly once, which is checked below.
        maker.source->raise(4);
        // Read before stopMedia, so the bytes come from the event and not from the stop. They are
        // 4 interleave bytes, a report of 8 + 24, and a BYE of 4 + 4 + 1 + 13 for the reason "End
        // of Stream", which is 22 and padded to 24.
        written = readPeer(pair[1], 4 + 32 + 24);
        MediaStopInfo all;
        session->stopMedia(all);
        session->destroy();
    }
    ::close(pair[1]);
    ASSERT_EQ(4u + 32 + 24, written.size());
    EXPECT_EQ(1, observer.count(4, false));

    // A made-up SETUP reply for the front of the capture; without its channel mapping tshark would
    // not know that channel 1 carries RTCP.
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                        "Session: 1234\r\n\r\n";
    char dir[] = "/tmp/luma_ms_XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    std::string txt = std::string(dir) + "/c.txt", pcap = std::string(dir) + "/c.pcap";
    {
        std::ofstream f(txt);
        f << hexDump(Bytes(reply.begin(), reply.end()), 'I') << hexDump(written, 'O');
    }
    ASSERT_EQ("0\n", runCommand("text2pcap -q -D -T 554,50000 " + txt + " " + pcap + " >/dev/null 2>&1; echo $?"));
    // RTCP counts its length in 32-bit words less one, so 32 bytes read as 7 and 24 bytes as 5.
    // The cumulative loss is 0 because nothing was received.
    std::string fields = runCommand("tshark -r " + pcap +
                                    " -T fields -e rtsp.channel -e rtcp.pt -e rtcp.length -e rtcp.ssrc.cum_nr"
                                    " 2>/dev/null");
    std::string detail = runCommand("tshark -r " + pcap + " -V 2>/dev/null");
    // expert,warn lists remarks from warning level upwards, so errors are in it too. tshark would
    // report malformed RTCP here even when the fields above look right.
    std::string expert = runCommand("tshark -r " + pcap + " -q -z expert,warn 2>/dev/null");
    std::remove(txt.c_str());
    std::remove(pcap.c_str());
    ::rmdir(dir);
    // Our segment: channel 1, an RR of 32 bytes (length 7) and a BYE of 24 (length 5).
    EXPECT_NE(std::string::npos, fields.find("0x01\t201,203\t7,5\t0")) << fields;
    EXPECT_NE(std::string::npos, detail.find("End of Stream")) << detail;
    EXPECT_EQ(std::string::npos, expert.find("Warning")) << expert;
    EXPECT_EQ(std::string::npos, expert.find("Error")) << expert;
}

namespace {

// dumpcap on the loopback interface with a port filter, as a child.
class LoopbackCapture
{
public:
    // Also ends the child when a failed ASSERT leaves the test early.
    ~LoopbackCapture() { stop(); }
    // Returns true only once dumpcap has reported that it captures and a further second has
    // passed. On failure why holds the text of its log and the child has been stopped. The capture
    // file at path is left for the caller to remove.
    bool start(int port, const std::string& path, std::string* why)
    {
        // Its standard error goes to a file: it writes there again when it
        // stops, and a closed pipe would kill it before the capture is saved.
        m_log = path + ".log";
        // Put together before the fork: the pool's threads exist by then, and the child of a
        // process with threads should not allocate memory, since another thread may have held the
        // allocator's lock.
        std::string filter = "tcp port " + std::to_string(port);
        m_pid = ::fork();
        if (m_pid == 0) {
            int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(log, 2);
            ::execl("/usr/bin/dumpcap", "dumpcap", "-q", "-i", "lo", "-f", filter.c_str(), "-w", path.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // dumpcap names the interface once it captures.
        bool capturing = LumaTest::waitUntil(
            [&] { return readText(m_log).find("Capturing on") != std::string::npos; }, 10000);
        if (!capturing) {
            *why = "dumpcap did not start capturing: " + readText(m_log);
            // Comes after why is filled, because stop() removes the log that the text is read
            // from.
            stop();
            return false;
        }
        // It says so a little before its filter takes the first packets.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return true;
    }
    void stop()
    {
        // Covers an object whose start() was never called or whose fork failed.
        if (m_pid <= 0)
            return;
        // SIGINT: it saves the capture and ends.
        LumaTest::endChild(m_pid, SIGINT);
        std::remove(m_log.c_str());
    }

private:
    pid_t m_pid = -1;
    std::string m_log;
};

// Gives back a connected socket, or -1 with localPort untouched. The local port is the one the
// kernel picked; the test needs it to tell its own reports from the server's in the capture.
int connectTo(int port, int* localPort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback("127.0.0.1", static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *localPort = ntohs(a.sin_port);
    return fd;
}

// Looks for the name right after a line end, so it cannot match inside another header; upper and
// lower case must agree. For "Session: 12;timeout=60" it skips 7 + 3 characters, then the space,
// and returns "12;timeout=60". A missing header gives an empty string.
std::string headerValue(const std::string& answer, const std::string& name)
{
    std::size_t at = answer.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return std::string();
    at += name.size() + 3;
    while (at < answer.size() && answer[at] == ' ')
        ++at;
    return answer.substr(at, answer.find("\r\n", at) - at);
}

// An empty last field is dropped, as getline finds nothing after the final separator: "a;b;" gives
// two parts. The check for three fields below relies on this to notice a report without its text.
std::vector<std::string> split(const std::string& s, char c)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, c))
        out.push_back(part);
    return out;
}

}  // namespace

TEST_F(InteropMediaSession, SessionReceivingFromGStreamerSendsReceiverReportsEveryFiveSeconds)
{
    std::string why;
    if (!haveTshark() || ::access("/usr/bin/dumpcap", X_OK) != 0)
        LUMA_PEER_MISSING("tshark/dumpcap not installed (scripts/test.sh installs them)");
    if (::geteuid() != 0)
        LUMA_PEER_MISSING("capturing loopback needs root (CI runs the interop tests as root)");
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    // With video alone there is one track to set up, so the reports in the capture belong to a
    // single stream.
    LumaTest::GstRtspServer server({"--no-audio"});
    ASSERT_TRUE(server.start(&why)) << why;
    const int serverPort = server.port();
    std::string pcap = FormatTest::tempPath("gst_rtcp.pcapng");
    LoopbackCapture capture;
    // The capture starts before the connection is made, because tshark needs the SETUP exchange to
    // make sense of the interleaved packets after it.
    ASSERT_TRUE(capture.start(serverPort, pcap, &why)) << why;

    int localPort = 0;
    int fd = connectTo(server.port(), &localPort);
    ASSERT_GE(fd, 0);
    FakeObserver observer;
    OwnFrames own;
    const std::string url = server.url("/test");
    {
        Channel channel(fd);
        ASSERT_TRUE(channel.ok);
        CMediaSession* session = CMediaSession::create(&observer);
        ASSERT_EQ(0, session->init(channel.ch, nullptr));
        // The receiving side must be ready before OPTIONS, as request() gets its answers through
        // the separator and the callback.
        ASSERT_TRUE(channel.startReceiving());
        std::string a = channel.request("OPTIONS " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1);
        ASSERT_NE(std::string::npos, a.find("RTSP/1.0 200")) << a;
        a = channel.request("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n", 2);
        ASSERT_NE(std::string::npos, a.find("RTSP/1.0 200")) << a;
        std::size_t body = a.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, body);
        std::string sdp = a.substr(body + 4);
        std::string base = headerValue(a, "Content-Base");
        // The fallback ends in a slash because "stream=0" is appended directly for SETUP.
        if (base.empty())
            base = url + "/";
        // The SETUP below has stream=0 written into its URL, so the server's description must
        // really offer that control name.
        std::size_t ctl = sdp.find("a=control:stream=0");
        ASSERT_NE(std::string::npos, ctl) << sdp;

        MediaDataAttr attr;
        attr.attr = mediaDataIn;
        ASSERT_EQ(0, session->initData(attr));
        a = channel.request("SETUP " + base + "stream=0 RTSP/1.0\r\nCSeq: 3\r\n"
                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n", 3);
        ASSERT_NE(std::string::npos, a.find("RTSP/1.0 200")) << a;
        // The header may carry more after a semicolon, such as a timeout; later requests must
        // repeat the identifier alone.
        std::string sessionId = split(headerValue(a, "Session"), ';')[0];
        ASSERT_FALSE(sessionId.empty()) << a;
        MediaConfigInfo c = mediaConfig(0, mediaDirectionReceive, packetRtp);
        c.trackDesc.type = 1;
        c.trackDesc.text = sdp;
        MediaConfigResult r;
        // The track, the sink and the channels are all set before PLAY goes out, since the server
        // may send media right behind its answer.
        ASSERT_EQ(0, session->configMedia(c, r));
        ASSERT_EQ(0, session->attachDataProc(packetOwnFrames, CMediaSession::DataProc(&OwnFrames::onFrame, &own)));
        channel.ch->addInterleaveChannel(0);
        channel.ch->addInterleaveChannel(1);
        a = channel.request("PLAY " + base + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + sessionId + "\r\nRange: npt=0-\r\n\r\n",
                            4);
        ASSERT_NE(std::string::npos, a.find("RTSP/1.0 200")) << a;
        MediaPlayInfo play;
        MediaPlayResponseInfo out;
        ASSERT_EQ(0, session->playMedia(play, out));
        // Two report periods and a little.
        std::this_thread::sleep_for(std::chrono::milliseconds(10800));
        MediaStopInfo all;
        session->stopMedia(all);
        // The answer is not checked; the wait of at most 2 s just gives the server time to reply
        // before the channel stops.
        channel.request("TEARDOWN " + base + " RTSP/1.0\r\nCSeq: 5\r\nSession: " + sessionId + "\r\n\r\n", 5, 2000);
        channel.ch->stop();
        session->destroy();
    }
    // Leaves dumpcap a moment to take in the last packets before it is told to save.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    capture.stop();
    server.stop();
    EXPECT_GT(own.count(), 100);  // 25 fps for 10 s
    EXPECT_EQ(0, own.bad);
    // The server's SRs reached the session as RTCP of the received media.
    EXPECT_GT(observer.count(mediaEventRtcpReceived, true), 0);

    // The server's port is not one that tshark links with RTSP by itself, so -d tells it how to
    // decode that port.
    const std::string decode = "tshark -r " + pcap + " -d tcp.port==" + std::to_string(serverPort) + ",rtsp";
    std::string play = runCommand(decode + " -Y 'rtsp.method == \"PLAY\"' -T fields -e frame.time_relative 2>/dev/null");
    // The source port keeps the session's own reports and drops the server's. occurrence=a prints
    // all values of a field joined by commas, so a report followed by a description shows as
    // 201,202.
    std::string reports = runCommand(decode + " -Y 'rtcp && tcp.srcport == " + std::to_string(localPort) +
                                     "' -T fields -E occurrence=a -e frame.time_relative -e rtcp.pt -e rtcp.sdes.text"
                                     " 2>/dev/null");
    std::string expert = runCommand(decode + " -q -z expert,warn 2>/dev/null");
    std::remove(pcap.c_str());
    ASSERT_FALSE(play.empty()) << "no PLAY in the capture";
    // Both commands read the same file and print seconds since its first packet, so the times can
    // be subtracted: a PLAY at 1.2 and reports at 6.2 and 11.2 give 5.0 twice.
    double playAt = std::atof(play.c_str());
    std::vector<std::string> lines = FormatTest::lines(reports);
    // Exactly two over the whole capture: periods of 5 s fit twice into the 10.8 s of playing, and
    // an extra report at stop or TEARDOWN would fail here.
    ASSERT_EQ(2u, lines.size()) << reports;
    std::vector<double> at;
    for (const std::string& l : lines) {
        std::vector<std::string> f = split(l, '\t');
        ASSERT_EQ(3u, f.size()) << l;
        EXPECT_EQ("201,202", f[1]) << l;
        EXPECT_EQ(hostName(), f[2]) << l;
        at.push_back(std::atof(f[0].c_str()));
    }
    EXPECT_GE(at[0] - playAt, 3.9) << reports;
    EXPECT_LE(at[0] - playAt, 5.5) << reports;
    EXPECT_NEAR(5.0, at[1] - at[0], 0.5) << reports;
    EXPECT_EQ(std::string::npos, expert.find("Warning")) << expert;
    EXPECT_EQ(std::string::npos, expert.find("Error")) << expert;
}
