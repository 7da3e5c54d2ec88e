// The RTMP transformat's output judged by ffprobe and ffmpeg: the H.264 and
// mono 48 kHz AAC fixtures as own frames, packed into RTMP chunks, then (a)
// de-chunked into an FLV file for ffprobe and (b) published to an ffmpeg
// RTMP listener after a test-side handshake, connect, createStream and
// publish; ffmpeg's recording must decode to the fixture's pictures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <random>

#include "support/ObjDriver.h"
#include "support/TxUtil.h"
#include "support/RtmpTestUtil.h"
#include "streamapp/TransformatFactory.h"
#include "support/CommonTestSupport.h"
#include "support/NetTestSupport.h"

using namespace Orvane::StreamSvr;
using namespace Orvane::StreamApp;
using namespace StreamAppTest;
using namespace FormatTest;

namespace {

const char kSdp[] = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=Media Server\r\nt=0 0\r\n"
                    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000\r\n"
                    "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1188;sizeLength=13\r\n"
                    "a=control:trackID=1\r\n";

// The entries must be sent or de-chunked in this order, as RTMP chunk headers can refer back to
// earlier chunks on the same chunk stream.
struct Packed
{
    std::vector<Bytes> chunks;  // output frames in order
    // Both counts are of frames put in, not of messages that come out; the sequence headers are
    // extra.
    std::size_t videoFrames = 0;
    std::size_t audioFrames = 0;
};

// The fixtures as own frames in time order (video 25 fps, AAC 1024 samples
// at 48 kHz), through the (0, 10) transformat.
Packed packFixtures(std::int64_t startTime, int chunkSize)
{
    Packed out;
    std::vector<EsFrame> video = accessUnits(readFile(fixturePath("tx_h264.h264")), false);
    std::vector<Bytes> audio = adtsFrames(readFile(fixturePath("tx_aac48_mono.adts")));
    EXPECT_EQ(50u, video.size());
    EXPECT_GT(audio.size(), 90u);
    TransformatHolder t(TransformatFactory::create(packetOwnFrames, packetRtmp));
    TransformatParam param = {0, kSdp};
    param.startTime = startTime;
    EXPECT_EQ(0, t->setParameter(&param));
    // 128 is the chunk size RTMP starts with, so the option is only needed for other sizes. A
    // receiver must be told the same number or it will cut the stream in the wrong places.
    if (chunkSize != 128) {
        EXPECT_EQ(0, t->setOption("PKTSIZE", &chunkSize, sizeof chunkSize));
    }
    // One input frame may give several output frames. All are kept, and no output at all counts as
    // a failure.
    auto feed = [&](const Bytes& own, int type, std::uint64_t ms) {
        std::vector<CMediaFrame> frames = putAndDrain(*t.p, 0, frameOf(own, type, ms));
        EXPECT_FALSE(frames.empty());
        for (const CMediaFrame& f : frames)
            out.chunks.push_back(bytesOf(f));
    };
    std::size_t a = 0;
    for (std::size_t v = 0; v < video.size(); ++v) {
        std::uint64_t vms = v * 40;
        // Audio due at or before this picture goes first, so the times fed in never step
        // backwards: 0 (audio), 0 (video), 21 (audio), 40 (video), 42 (audio) and so on.
        for (; a < audio.size() && a * 1024 * 1000 / 48000 <= vms; ++a) {
            OwnFields f;
            f.type = 0xF0;
            feed(ownFrame(f, audio[a]), 'A', a * 1024 * 1000 / 48000);
            ++out.audioFrames;
        }
        OwnFields f;
        f.type = video[v].key ? 0xFD : 0xFC;
        f.extLength = 8;
        feed(ownFrame(f, video[v].data), video[v].key ? 'I' : 'P', vms);
        ++out.videoFrames;
    }
    return out;
}

bool haveTools()
{
    return commandStatus("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

// Counts matching lines, not matches: a line that holds the text twice counts once.
int countLines(const std::string& text, const std::string& what)
{
    int n = 0;
    for (const std::string& l : lines(text))
        if (l.find(what) != std::string::npos)
            ++n;
    return n;
}

// What ffprobe says of a file: the stream lines and the packet counts.
void expectFixtureStreams(const std::string& path, std::size_t videoFrames, std::size_t audioFrames)
{
    std::string streams = runCommand("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,"
                                     "channels,profile -of compact " + path);
    // The string follows the order in which ffprobe prints the fields, which is not the order of
    // the request: profile is asked for last but comes right after the codec name.
    EXPECT_NE(std::string::npos, streams.find("codec_name=h264|profile=High|width=320|height=240")) << streams;
    EXPECT_NE(std::string::npos, streams.find("codec_name=aac|profile=LC|sample_rate=48000|channels=1")) << streams;
    std::string packets = runCommand("ffprobe -v error -show_packets -show_entries packet=codec_type -of compact " + path);
    EXPECT_EQ(static_cast<int>(videoFrames), countLines(packets, "codec_type=video"));
    EXPECT_EQ(static_cast<int>(audioFrames), countLines(packets, "codec_type=audio"));
}

void expectFixturePictures(const std::string& path)
{
    std::vector<std::string> want = md5Lines(readText(fixturePath("tx_h264.md5")));
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(50u, want.size());
    EXPECT_EQ(want, decodedMd5("-i " + path + " -map 0:v"));
}

class RtmpInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveTools())
            LUMA_PEER_MISSING("ffmpeg / ffprobe not installed (scripts/test.sh installs them)");
    }
};

// --- test-side RTMP client: handshake and the AMF0 commands ------------------

void amfString(Bytes& b, const std::string& s, bool marker = true)
{
    // String values carry the type marker 0x02. Property names inside an object have none, so
    // callers pass false for them.
    if (marker)
        b.push_back(0x02);
    b.push_back(static_cast<std::uint8_t>(s.size() >> 8));
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// Marker 0x00, then the eight bytes of the double from the highest down: 1.0 becomes 3F F0 and six
// zero bytes. memcpy gets at the bits without breaking the aliasing rules.
void amfNumber(Bytes& b, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    b.push_back(0x00);
    for (int i = 7; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Calls have to come in the order connectTo, handshake, publish, then sendAll for the media and
// shutdownWrite at the end. Everything runs over one blocking socket, which the destructor closes.
class RtmpClient
{
public:
    ~RtmpClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // ffmpeg needs a while before it listens, so refused connections are retried every 50 ms with
    // a new socket each time. A timeout of 10000 allows 200 tries.
    bool connectTo(int port, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                return true;
            ::close(m_fd);
            // Keeps the destructor from closing the same descriptor a second time.
            m_fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool sendAll(const Bytes& b)
    {
        std::size_t off = 0;
        while (off < b.size()) {
            // send may take only a part, hence the loop. MSG_NOSIGNAL turns a peer that has gone
            // into an error return; otherwise SIGPIPE would end the test program.
            ssize_t n = ::send(m_fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads until exactly n more bytes are in, or the time is up.
    bool readBytes(std::size_t n, Bytes& out, int timeoutMs = 10000)
    {
        out.clear();
        while (out.size() < n) {
            if (!waitReadable(timeoutMs))
                return false;
            std::uint8_t buf[4096];
            // Never asks for more than is still missing, so bytes that follow the handshake stay
            // in the socket for waitFor. The timeout applies to each wait, not to the whole read.
            ssize_t got = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                return false;
            out.insert(out.end(), buf, buf + got);
        }
        return true;
    }

    // Reads until what the server sent holds text count times.
    bool waitFor(const std::string& text, int count = 1, int timeoutMs = 10000)
    {
        // Searches all text received so far before waiting, so a reply that arrived together with
        // an earlier one is still found.
        for (;;) {
            int seen = 0;
            for (std::size_t p = m_received.find(text); p != std::string::npos; p = m_received.find(text, p + 1))
                ++seen;
            if (seen >= count)
                return true;
            if (!waitReadable(timeoutMs))
                return false;
            char buf[4096];
            ssize_t got = ::recv(m_fd, buf, sizeof buf, 0);
            if (got <= 0)
                return false;
            m_received.append(buf, static_cast<std::size_t>(got));
        }
    }

    bool handshake()
    {
        Bytes c0c1(1 + 1536, 0);
        c0c1[0] = 3;
        std::mt19937 rng(5);
        // Bytes 1 to 8 of the buffer, the time and zero fields of C1, stay 0. The rest is filler
        // from a fixed seed, the same in every run.
        for (std::size_t i = 9; i < c0c1.size(); ++i)
            c0c1[i] = static_cast<std::uint8_t>(rng());
        Bytes s;
        // Waits for S0, S1 and S2 together, 1 + 1536 + 1536 = 3073 bytes, before C2 goes out.
        if (!sendAll(c0c1) || !readBytes(1 + 1536 + 1536, s) || s[0] != 3)
            return false;
        Bytes c2(s.begin() + 1, s.begin() + 1 + 1536);  // echoes S1
        return sendAll(c2);
    }

    // One message on chunk stream 3 (type 20 command, type 1 set chunk
    // size on stream 2), cut at 128 bytes.
    bool sendMessage(std::uint8_t type, std::uint32_t msid, const Bytes& body)
    {
        std::uint8_t csid = type == 20 ? 3 : 2;
        std::uint32_t n = static_cast<std::uint32_t>(body.size());
        // A full 12-byte chunk header: chunk stream id, three time bytes of 0, three length bytes
        // with the highest first, the type, and the message stream id with the lowest byte first.
        // Only that lowest id byte is filled in, so msid must stay below 256.
        Bytes b = {csid, 0, 0, 0, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                   static_cast<std::uint8_t>(n), type, static_cast<std::uint8_t>(msid), 0, 0, 0};
        for (std::size_t off = 0; off < body.size(); off += 128) {
            // Each further piece starts with a one-byte continuation header. A body of 300 bytes
            // goes out as 128, 128 and 44 bytes with two such bytes between them.
            if (off)
                b.push_back(static_cast<std::uint8_t>(0xC0 | csid));
            std::size_t k = std::min<std::size_t>(128, body.size() - off);
            b.insert(b.end(), body.begin() + static_cast<long>(off), body.begin() + static_cast<long>(off + k));
        }
        return sendAll(b);
    }

    bool publish(int port, const std::string& app, const std::string& stream, int chunkSize)
    {
        Bytes connect;
        amfString(connect, "connect");
        amfNumber(connect, 1);
        // Opens the command object; the names and values up to the end mark are its properties.
        connect.push_back(0x03);
        amfString(connect, "app", false);
        amfString(connect, app);
        amfString(connect, "type", false);
        amfString(connect, "nonprivate");
        amfString(connect, "tcUrl", false);
        amfString(connect, "rtmp://127.0.0.1:" + std::to_string(port) + "/" + app);
        // An empty name (two zero length bytes) followed by 9 closes the object.
        connect.insert(connect.end(), {0, 0, 9});
        if (!sendMessage(20, 0, connect) || !waitFor("_result"))
            return false;
        Bytes create;
        amfString(create, "createStream");
        amfNumber(create, 2);
        // An AMF0 null where connect has its command object.
        create.push_back(0x05);
        // The reply to connect stays in m_received, so the reply to createStream is the second
        // _result.
        if (!sendMessage(20, 0, create) || !waitFor("_result", 2))
            return false;
        Bytes pub;
        amfString(pub, "publish");
        amfNumber(pub, 3);
        pub.push_back(0x05);
        amfString(pub, stream);
        amfString(pub, "live");
        if (!sendMessage(20, 1, pub) || !waitFor("NetStream.Publish.Start"))
            return false;
        // Announced after the last command, because sendMessage cuts at 128 bytes. From here on
        // the listener expects the size the media chunks were packed with.
        if (chunkSize != 128) {
            Bytes size(4);
            putBe32(size.data(), static_cast<std::uint32_t>(chunkSize));
            return sendMessage(1, 0, size);
        }
        return true;
    }

    // Closes the sending side only: ffmpeg reads the end of the input and can finish its file
    // while the socket still exists.
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

private:
    bool waitReadable(int timeoutMs)
    {
        // poll also returns 1 for a hang-up or an error; the recv that follows then fails or
        // returns 0, and the callers give up.
        pollfd p = {m_fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1;
    }

    int m_fd = -1;
    std::string m_received;
};

} // namespace

TEST_F(RtmpInterop, DechunkedFlvHasTheFixtureStreams)
{
    // Start time -1 and the default chunk size; the de-chunker must be set up with the same 128.
    Packed p = packFixtures(-1, 128);
    RtmpDechunker d(128);
    for (const Bytes& c : p.chunks)
        ASSERT_TRUE(d.feed(c)) << d.error;
    // Two sequence headers beside one message per frame.
    ASSERT_EQ(p.videoFrames + p.audioFrames + 2, d.messages.size());
    std::string path = tempPath("rtmp.flv");
    ASSERT_TRUE(writeFile(path, flvFile(d.messages)));
    expectFixtureStreams(path, p.videoFrames, p.audioFrames);
    expectFixturePictures(path);
    std::remove(path.c_str());
}

struct PushCase
{
    const char* name;
    std::int64_t startTime;
    int chunkSize;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside PushCase.
// Failures then show the case name instead of raw bytes.
void PrintTo(const PushCase& c, std::ostream* os)
{
    *os << c.name;
}

// Inherits the tool check, so SetUp runs it for every parameter.
class RtmpPushInterop : public RtmpInterop, public ::testing::WithParamInterface<PushCase>
{
};

TEST_P(RtmpPushInterop, FfmpegRecordsAPlayableFlv)
{
    const PushCase& c = GetParam();
    Packed p = packFixtures(c.startTime, c.chunkSize);
    int port = LumaTest::freePort();
    std::string out = tempPath(std::string("push_") + c.name + ".flv");
    std::string log = out + ".log";
    // exec replaces the shell with ffmpeg, so pid is ffmpeg's own and the signals below reach it.
    std::string cmd = "exec ffmpeg -nostdin -hide_banner -v warning -y -listen 1 -i rtmp://127.0.0.1:" +
                      std::to_string(port) + "/live/s -c copy -f flv " + out + " 2>" + log;
    pid_t pid = 0;
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    ASSERT_EQ(0, posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ));
    {
        // The inner block keeps the client's socket open until ffmpeg has been waited for.
        RtmpClient client;
        bool ok = client.connectTo(port, 10000) && client.handshake() && client.publish(port, "live", "s", c.chunkSize);
        EXPECT_TRUE(ok) << readText(log);
        for (std::size_t i = 0; ok && i < p.chunks.size(); ++i)
            ASSERT_TRUE(client.sendAll(p.chunks[i])) << "chunk group " << i;
        client.shutdownWrite();
        int status = 0;
        // Polls up to 300 times at 50 ms, about 15 seconds. After some 10 seconds SIGINT asks
        // ffmpeg to finish, which leaves it about 5 more to write the end of the file.
        for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (i == 200)
                kill(pid, SIGINT);
        }
        // A result of 0 means ffmpeg is still running. If the loop has already collected it,
        // waitpid returns -1 and nothing is killed.
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    expectFixtureStreams(out, p.videoFrames, p.audioFrames);
    expectFixturePictures(out);
    // ffmpeg's own lines that any publisher gets: the end of the input when
    // the publisher hangs up, and its AAC decoder refusing the parameter
    // change its FLV reader attaches to a first mono-flagged audio tag.
    for (const std::string& l : lines(readText(log))) {
        bool known = l.find("Input/output error") != std::string::npos || l.find("parameter change") != std::string::npos;
        EXPECT_TRUE(known) << l;
    }
    std::remove(out.c_str());
    std::remove(log.c_str());
}

// The names also become part of the output file names and the test names, so they must be unique
// and use only letters, digits and underscores. chunk4096 is the one case that takes the PKTSIZE
// option and the set chunk size message.
INSTANTIATE_TEST_SUITE_P(Cases, RtmpPushInterop,
                         ::testing::Values(PushCase{"relative", -1, 128},
                                           PushCase{"absolute_start", 1700000000123ll, 128},
                                           PushCase{"chunk4096", -1, 4096}),
                         [](const ::testing::TestParamInfo<PushCase>& i) { return std::string(i.param.name); });
