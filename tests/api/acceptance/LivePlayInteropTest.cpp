// Live play through the exports against GStreamer's RTSP server: the device's
// RPC side is tools/devsim, its media port the GStreamer server's port.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ApiFixture.h"
#include "support/ObjDriver.h"
#include "support/CommonTestSupport.h"
#include "support/GstRtspServer.h"
#include "support/NetTestSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

// The path the library asks for on channel 0, main stream.
const char* const kMount = "/cam/realmonitor?channel=1&subtype=0&proto=Private3";

// Filled by the library's callbacks while the test thread polls it: mutex guards video,
// videoFrames, bytes and errors, and the atomics are read without it.
struct Receiver
{
    std::mutex mutex;
    // Joined without separators, so the whole is one raw H.264 stream that ffmpeg can decode.
    FormatTest::Bytes video;  // the video frames' payloads, in order
    unsigned videoFrames = 0;
    unsigned long long bytes = 0;  // whole frames, as the flux counts them
    std::vector<std::string> errors;
    std::atomic<int> disconnects{0};
    std::atomic<int> lastReason{-1};
    std::atomic<int> reconnects{0};

    // size is added before the frame is judged, so a malformed frame or one of another type still
    // counts in bytes. The comparison with the flux depends on that.
    int onData(QVIX_HANDLE, int live, int, const unsigned char* data, std::uint32_t size, QVIX_USER)
    {
        FormatTest::OwnFrame f = FormatTest::readOwnFrame(FormatTest::Bytes(data, data + size), false);
        std::lock_guard<std::mutex> g(mutex);
        bytes += size;
        if (live != 1)
            errors.push_back("live flag " + std::to_string(live));
        if (!f.ok) {
            errors.push_back(f.error);
            return 1;
        }
        // Frames of other types are checked and counted in bytes, but leave the picture count
        // alone.
        if (f.type == 0xFC || f.type == 0xFD || f.type == 0xFE) {
            ++videoFrames;
            video.insert(video.end(), f.payload.begin(), f.payload.end());
        }
        return 1;
    }
    void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int reason, QVIX_USER)
    {
        // Stored before the counter goes up, so a thread that has seen disconnects above 0 reads a
        // reason that was really reported, not the initial -1.
        lastReason = reason;
        ++disconnects;
    }
    void onReconnect(QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER) { ++reconnects; }
    // Takes the lock itself, so a caller that already holds mutex must read videoFrames directly
    // or it deadlocks.
    unsigned frames()
    {
        std::lock_guard<std::mutex> g(mutex);
        return videoFrames;
    }
};

// The md5 of each decoded picture, in decoding order.
std::vector<std::string> frameMd5s(const std::string& path)
{
    std::vector<std::string> out;
    // passthrough stops ffmpeg from repeating or dropping pictures to even out the rate, which
    // would upset the count of one picture per frame. The path stands in single quotes, so it must
    // not contain one.
    std::string text = FormatTest::runCommand("ffmpeg -v error -f h264 -i '" + path + "' -fps_mode passthrough -f framemd5 - 2>/dev/null");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // A last line without a newline is still taken, and moving to the end of the text then
        // ends the loop.
        at = nl == std::string::npos ? text.size() : nl + 1;
        std::size_t comma = line.rfind(',');
        // Header lines start with '#'. In a data line the hash is the last field: "0, 0, 0, 1,
        // 115200, ab12" gives "ab12".
        if (!line.empty() && line[0] != '#' && comma != std::string::npos)
            out.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return out;
}

// The parameter is the play type. It also picks the one protocol the server offers, so a play over
// the other transport finds no match.
class LivePlayGstTest : public ::testing::TestWithParam<std::uint32_t>
{
};

// Play types 0 (RTP over the RTSP connection) and 4 (RTP over UDP).
TEST_P(LivePlayGstTest, DeliversTheServersFramesCountsFluxAndTearsDown)
{
    std::string why;
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    if (::access("/usr/bin/ffmpeg", X_OK) != 0)
        LUMA_PEER_MISSING("ffmpeg is not installed (scripts/test.sh installs it)");

    // The process id and the play type keep parallel runs and the two transports from writing to
    // each other's files.
    std::string base = ::testing::TempDir() + "luma_live_" + std::to_string(::getpid()) + "_" +
                       std::to_string(GetParam());
    std::string tee = base + ".tee.h264";
    std::string ours = base + ".ours.h264";
    LumaTest::GstRtspServer srv(
        {"--no-audio", "--single-slice", "--log-requests", "--protocols", GetParam() == 4 ? "udp" : "tcp",
         "--tee", tee, "--mount", kMount});
    ASSERT_TRUE(srv.start(&why)) << why;

    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(QVIX_Init(), 1);
    int error = 0;
    QVIX_HANDLE login = ApiTest::logIn(sim.port(), static_cast<std::uint32_t>(srv.port()), &error);
    ASSERT_NE(login, 0) << "login error " << error;
    // The callbacks are bound to the address of rx, so the play and the login have to end before
    // it leaves scope.
    Receiver rx;
    QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Receiver::onDisconnect, &rx), 0);

    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Receiver::onData, &rx), 0, 0, GetParam());
    ASSERT_NE(play, 0);
    EXPECT_TRUE(srv.waitForLine("request PLAY", 10000));

    // Flux read while frames flow, then with the server paused: the reads add
    // up to every byte the callback saw, and an idle stream reads 0.
    unsigned long long flux = 0;
    // Each read gives the bytes since the read before, so the sum is the total: reads of 1000, 0
    // and 500 stand for 1500 bytes.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flux += QVIX_GetStatiscFlux(login, play);
    }
    // SIGSTOP freezes the server but leaves its sockets open, so the stream falls silent without a
    // disconnect.
    ASSERT_EQ(::kill(srv.pid(), SIGSTOP), 0);
    // Data already under way has to reach the callback before the last read, or flux and rx.bytes
    // would be compared while both still move.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    flux += QVIX_GetStatiscFlux(login, play);
    EXPECT_EQ(QVIX_GetStatiscFlux(login, play), 0u);
    {
        std::lock_guard<std::mutex> g(rx.mutex);
        EXPECT_GT(rx.bytes, 0u);
        EXPECT_EQ(flux, rx.bytes);
    }
    ::kill(srv.pid(), SIGCONT);
    // A stopped process can neither answer nor log a request, so the server has to run again
    // before the TEARDOWN below.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
    EXPECT_TRUE(srv.waitForLine("request TEARDOWN", 5000));
    // A play that has been stopped reads 0 instead of repeating its last count.
    EXPECT_EQ(QVIX_GetStatiscFlux(login, play), 0u);
    EXPECT_EQ(QVIX_Logout(login), 1);
    QVIX_Cleanup();
    srv.stop();  // the tee file is complete once the server has gone
    // Neither the pause nor the application's own stop may be reported as a lost connection.
    EXPECT_EQ(rx.disconnects.load(), 0);

    // Held to the end of the test, which is why the fields are read directly from here on.
    std::lock_guard<std::mutex> g(rx.mutex);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(rx.errors.empty()) << rx.errors.size() << " bad frames, first: " << rx.errors.front();
    ASSERT_GT(rx.videoFrames, 50u);
    {
        FILE* f = std::fopen(ours.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(rx.video.data(), 1, rx.video.size(), f), rx.video.size());
        std::fclose(f);
    }
    // Each own video frame is one picture, and the pictures from the first
    // one that decodes on are the server's, in a row (the server encodes
    // before PLAY and after TEARDOWN too, and the play may begin mid-GOP).
    std::vector<std::string> got = frameMd5s(ours);
    std::vector<std::string> sent = frameMd5s(tee);
    EXPECT_EQ(got.size(), rx.videoFrames);
    ASSERT_FALSE(got.empty());
    std::size_t start = 0;
    // Finds where the play joined: with A B C D E F sent and C D E received, start becomes 2, and
    // the three pictures from there must match.
    while (start < sent.size() && sent[start] != got[0])
        ++start;
    ASSERT_LT(start, sent.size()) << "first picture not among the " << sent.size() << " the server sent";
    // Keeps sent[start + same] below within range, so it has to end the test rather than just
    // record a failure.
    ASSERT_LE(start + got.size(), sent.size());
    std::size_t same = 0;
    while (same < got.size() && got[same] == sent[start + same])
        ++same;
    EXPECT_EQ(same, got.size()) << "pictures differ from the server's at " << same;
    std::remove(tee.c_str());
    std::remove(ours.c_str());
}

INSTANTIATE_TEST_SUITE_P(Transports, LivePlayGstTest, ::testing::Values(0u, 4u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& i) {
                             // Gives the cases readable names in place of the default indexes 0
                             // and 1.
                             return i.param == 0 ? std::string("Tcp") : std::string("Udp");
                         });

// Runs one play through a server stop and a restart on the same port. The application must hear of
// one disconnect, nothing during the failed retries, and one reconnect once frames flow again.
TEST(LivePlayGstRestart, ServerGoneReconnectsAndResumesWithOneNotice)
{
    std::string why;
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    // A port free now: the restarted server must come back on it.
    int port = LumaTest::freePort();
    ASSERT_GT(port, 0);
    LumaTest::GstRtspServer srv({"--port", std::to_string(port), "--no-audio", "--mount", kMount});
    ASSERT_TRUE(srv.start(&why)) << why;
    // The login is given this port just once, so a server on another port would not be found
    // again.
    ASSERT_EQ(srv.port(), port);

    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(QVIX_Init(), 1);
    int error = 0;
    QVIX_HANDLE login = ApiTest::logIn(sim.port(), static_cast<std::uint32_t>(port), &error);
    ASSERT_NE(login, 0) << "login error " << error;
    Receiver rx;
    QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Receiver::onDisconnect, &rx), 0);
    QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(&Receiver::onReconnect, &rx), 0);
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Receiver::onData, &rx), 0, 0, 0);
    ASSERT_NE(play, 0);
    // Frames must be flowing before the server goes, so that what follows is a lost play and not a
    // failed start. The first connection counts as no reconnect.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return rx.frames() > 10; }, 10000));
    EXPECT_EQ(rx.reconnects.load(), 0);

    srv.stop();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return rx.disconnects.load() > 0; }, 10000));
    // lastReason starts at -1, so 0 can only have come from the callback.
    EXPECT_EQ(rx.lastReason.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a few refused retries
    EXPECT_EQ(rx.reconnects.load(), 0);

    ASSERT_TRUE(srv.start(&why)) << why;
    // Taken after the restart, so the 25 further frames asked for cannot be ones from before the
    // stop.
    unsigned before = rx.frames();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return rx.frames() > before + 25; }, 15000));
    EXPECT_EQ(rx.reconnects.load(), 1);
    // Leaves time for a second notice to turn up, which the check just above would be too early to
    // see.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(rx.reconnects.load(), 1);

    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
    EXPECT_EQ(QVIX_Logout(login), 1);
    QVIX_Cleanup();
}

} // namespace
