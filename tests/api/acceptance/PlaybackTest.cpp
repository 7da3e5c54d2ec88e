// Playback, download, the fluency setting and live reconnection through the
// exports against tools/rtspsim as the device's media side (tools/devsim for
// the login).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ApiFixture.h"
#include "support/RtmpTestUtil.h"
#include "support/RecordFileSupport.h"
#include "support/CommonTestSupport.h"
#include "support/NetTestSupport.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

using StreamAppTest::ownFrameSdp;

std::vector<std::string> ownFrames(int count)
{
    return StreamAppTest::ownFrames(count, 300);
}

struct Counter
{
    std::atomic<int> frames{0};
    std::atomic<bool> accept{true};
    std::atomic<std::uint32_t> lastDone{0};
    std::atomic<int> ends{0};
    int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
    {
        if (!accept.load())
            return 0;
        ++frames;
        return 1;
    }
    void onPos(QVIX_HANDLE, std::uint32_t, std::uint32_t done, QVIX_USER)
    {
        lastDone = done;
        if (done == 0xFFFFFFFFu)
            ++ends;
    }
};

class MediaSimTest : public ApiTest::LoggedInTest
{
protected:
    void prepare() override { rtsp.setSdp(ownFrameSdp()); }
    void record(int count, double gap, bool fileOver = true)
    {
        RtspSim::Recording r;
        r.frames = ownFrames(count);
        for (int i = 0; i < count; ++i)
            r.times.push_back(i * gap);
        r.fileOver = fileOver;
        rtsp.setRecording(r);
        frames = r.frames;
    }
    // The downloaded file is the recording's frames one after the other;
    // it is removed.
    void expectFileHoldsTheFrames(const std::string& path)
    {
        std::string want;
        for (const std::string& f : frames)
            want += f;
        FormatTest::Bytes got = FormatTest::readFile(path);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::string(got.begin(), got.end()) == want) << "file differs from the frames sent";
        std::remove(path.c_str());
    }
    // The requests of a method from index from on.
    std::vector<RtspSim::Request> since(std::size_t from, const std::string& method)
    {
        std::vector<RtspSim::Request> all = rtsp.requests(), out;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].method == method)
                out.push_back(all[i]);
        return out;
    }

    std::vector<std::string> frames;
};

TEST_F(MediaSimTest, FastPlayBackAsksForAtLeastDoubleSpeed)
{
    record(100, 0.2);
    Counter c;
    QVIX_TIME t0 = {2024, 1, 2, 3, 4, 5}, t1 = {2024, 1, 2, 3, 5, 5};
    QVIX_HANDLE pb = QVIX_PlayBackByTimeEx(login, 0, &t0, &t1, "", 0, QVIX_PosCallBack(), 0,
                                           QVIX_DataCallBack(&Counter::onData, &c), 0);
    ASSERT_NE(pb, 0);
    // The playback begins with the first seek, which asks for speed 2 first.
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.frames.load() > 0; }, 8000))
        << rtsp.requestCount() << " requests, " << rtsp.recordingFramesSent() << " frames sent";
    EXPECT_EQ(since(0, "PLAY").front().header("Speed"), "2.000");

    const struct
    {
        float speed;
        const char* header;
    } cases[] = {{1.0f, "2.000"}, {4.0f, "4.000"}};
    for (const auto& k : cases) {
        std::size_t from = rtsp.requests().size();
        EXPECT_EQ(QVIX_FastPlayBack(pb, k.speed), 1) << k.speed;
        ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(from, "PLAY").empty(); }, 8000)) << k.speed;
        EXPECT_EQ(since(from, "PLAY").back().header("Speed"), k.header) << k.speed;
    }
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);
}

// What a playback or download hands the application, in order.
struct Trace
{
    std::mutex mutex;
    std::vector<int> sequence;  // the own frames' sequence numbers
    std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;  // total, done
    std::vector<std::string> errors;
    std::atomic<int> ends{0};
    QVIX_HANDLE handle = 0;
    const std::vector<std::string>* sent = nullptr;

    int onData(QVIX_HANDLE h, int live, int, const unsigned char* data, std::uint32_t size, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        int seq = size >= 12 ? static_cast<int>(data[8] | data[9] << 8 | data[10] << 16 | data[11] << 24) : -1;
        if (h != handle || live != 0)
            errors.push_back("data with handle or kind of another play");
        if (seq < 0 || seq >= static_cast<int>(sent->size()) ||
            std::string(reinterpret_cast<const char*>(data), size) != (*sent)[static_cast<std::size_t>(seq)])
            errors.push_back("frame " + std::to_string(sequence.size()) + " is none the device sent");
        sequence.push_back(seq);
        return 1;
    }
    void onPos(QVIX_HANDLE h, std::uint32_t total, std::uint32_t done, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (h != handle)
            errors.push_back("position of another play");
        positions.emplace_back(total, done);
        if (done == 0xFFFFFFFFu)
            ++ends;
    }
    std::size_t frames()
    {
        std::lock_guard<std::mutex> g(mutex);
        return sequence.size();
    }
};

// A by-time playback delivers from the second the seek names at double
// speed and ends at the first frame after its range; positions count the new
// frame times inside the range against the seconds of the condition's ranges
// (clamped to it).
TEST_F(MediaSimTest, TimeSeekPlaysFromThatSecondAndCountsPositionsInTheRange)
{
    // The device's clock runs at 10 frames a second (npt), the frames' own
    // times at 25 from 03:04:05: frame i is at npt i/10, 03:04:05 + i/25.
    record(200, 0.1);
    Trace t;
    t.sent = &frames;
    QVIX_TIME t0 = {2024, 1, 2, 3, 4, 8}, t1 = {2024, 1, 2, 3, 4, 11};
    const char* condition = R"([{"StartTime":"2024-01-02 03:04:00","EndTime":"2024-01-02 03:04:09"}])";
    QVIX_HANDLE pb = QVIX_PlayBackByTimeEx(login, 2, &t0, &t1, condition, 0, QVIX_PosCallBack(&Trace::onPos, &t),
                                           0, QVIX_DataCallBack(&Trace::onData, &t), 0);
    ASSERT_NE(pb, 0);
    {
        std::lock_guard<std::mutex> g(t.mutex);
        t.handle = pb;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rtsp.requestCount(), 0) << "a playback waits for its first seek";

    EXPECT_EQ(QVIX_SeekPlayBack(pb, 5, 0xFFFFFFFFu), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return t.frames() >= 30; }, 10000)) << t.frames() << " frames";
    std::vector<RtspSim::Request> described = since(0, "DESCRIBE");
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0].url, "rtsp://127.0.0.1:" + std::to_string(rtsp.port()) +
                                    "/cam/playback?channel=3&subtype=0&starttime=2024_01_02_03_04_08"
                                    "&endtime=2024_01_02_03_04_11&proto=Private3");

    // A seek while playing: speed 2 first, then the new start.
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 15, 0xFFFFFFFFu), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return t.ends.load() > 0; }, 15000)) << t.frames() << " frames";
    std::vector<std::string> sent;  // method, Range, Speed
    for (const RtspSim::Request& r : rtsp.requests())
        if (r.method == "PLAY" || r.method == "PAUSE")
            sent.push_back(r.method + " " + r.header("Range") + " " + r.header("Speed"));
    EXPECT_EQ(sent, (std::vector<std::string>{"PLAY npt=5.000000- 2.000", "PAUSE  ", "PLAY  2.000", "PAUSE  ",
                                              "PLAY npt=15.000000- 2.000"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(t.ends.load(), 1);
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);

    std::lock_guard<std::mutex> g(t.mutex);
    EXPECT_TRUE(t.errors.empty()) << t.errors.front();
    // 50, 51, ... up to where the second seek took effect, then 150 up to
    // the last frame of 03:04:11: the first later one ends the playback.
    ASSERT_FALSE(t.sequence.empty());
    EXPECT_EQ(t.sequence.front(), 50);
    std::size_t jump = 1;
    while (jump < t.sequence.size() && t.sequence[jump] == t.sequence[jump - 1] + 1 && t.sequence[jump] < 150)
        ++jump;
    ASSERT_LT(jump, t.sequence.size());
    std::vector<int> tail(25);
    std::iota(tail.begin(), tail.end(), 150);
    EXPECT_EQ(std::vector<int>(t.sequence.begin() + static_cast<long>(jump), t.sequence.end()), tail);
    // Frames carry whole seconds: each second from 03:04:08 on that differs
    // from the last one counted counts once, against a total of 2.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
    int last = -1;
    for (int seq : t.sequence) {
        int second = 5 + seq / 25;
        if (second >= 8 && second != last) {
            last = second;
            want.emplace_back(2u, static_cast<std::uint32_t>(want.size() + 1));
        }
    }
    want.emplace_back(0u, 0xFFFFFFFFu);
    EXPECT_EQ(t.positions, want);
}

TEST_F(MediaSimTest, ByteSeekPlaysFromThereAndTheEndIsReportedOnce)
{
    record(40, 0.01);
    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile();
    Counter c;
    QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(&Counter::onPos, &c), 0,
                                                 QVIX_DataCallBack(&Counter::onData, &c), 0);
    ASSERT_NE(pb, 0);
    std::size_t offset = frames[0].size() + frames[1].size() + frames[2].size();
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0xFFFFFFFFu, static_cast<std::uint32_t>(offset)), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.ends.load() > 0; }, 10000)) << c.frames.load() << " frames";
    std::vector<RtspSim::Request> plays = since(0, "PLAY");
    ASSERT_FALSE(plays.empty());
    EXPECT_EQ(plays.back().header("Range"), "byte=" + std::to_string(offset) + "-");
    EXPECT_EQ(plays.back().header("Speed"), "2.000");
    EXPECT_EQ(c.frames.load(), 37);  // from the fourth frame to the last
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(c.ends.load(), 1);
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);
}

TEST_F(MediaSimTest, RefusedFramesPauseTheDeviceAndTakingThemResumesIt)
{
    record(400, 0.002, false);
    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile();
    Counter c;
    c.accept = false;
    QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(), 0,
                                                 QVIX_DataCallBack(&Counter::onData, &c), 0);
    ASSERT_NE(pb, 0);
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(0, "PAUSE").empty(); }, 10000));
    std::size_t paused = rtsp.requests().size();
    int sentAtPause = rtsp.recordingFramesSent();
    EXPECT_GE(sentAtPause, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(since(paused, "PLAY").empty());
    c.accept = true;
    ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(paused, "PLAY").empty(); }, 10000));
    EXPECT_TRUE(since(paused, "PLAY").front().header("Range").empty());  // goes on where it paused
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.frames.load() == 400; }, 15000)) << c.frames.load();
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);
}

// Frames checked for order: each own frame's sequence number (bytes 8-11).
struct SequenceCheck
{
    std::atomic<bool> accept{false};
    std::atomic<int> frames{0};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> ends{0};
    int onData(QVIX_HANDLE, int, int, const unsigned char* bytes, std::uint32_t size, QVIX_USER)
    {
        if (!accept.load())
            return 0;
        std::uint32_t seq = size >= 12 ? bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<std::uint32_t>(bytes[11]) << 24
                                       : 0xFFFFFFFFu;
        if (seq != static_cast<std::uint32_t>(frames.load()))
            ++outOfOrder;
        ++frames;
        return 1;
    }
    void onPos(QVIX_HANDLE, std::uint32_t, std::uint32_t done, QVIX_USER)
    {
        if (done == 0xFFFFFFFFu)
            ++ends;
    }
};

// A device that sends as fast as it can, far more than the socket buffers
// hold: the PAUSE at 250 queued frames stops it before the end of the file,
// and once the frames are taken the resumed recording arrives without a frame
// lost or twice, then the end notice once.
TEST_F(MediaSimTest, FloodedPlaybackIsPausedBeforeTheEndAndResumesWithoutLoss)
{
    const int count = 3000;  // 25 a second by their stamps: 120 s, about 12 MB
    RtspSim::Recording r;
    r.frames = StreamAppTest::ownFrames(count, 4000);
    r.times.assign(count, 0.0);
    rtsp.setRecording(r);
    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile();
    file.endTime = {2024, 1, 2, 3, 6, 5};
    file.sizeKB = count * 4;
    SequenceCheck c;
    QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(&SequenceCheck::onPos, &c), 0,
                                                 QVIX_DataCallBack(&SequenceCheck::onData, &c), 0);
    ASSERT_NE(pb, 0);
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu), 1);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(0, "PAUSE").empty(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int sent = rtsp.recordingFramesSent();
    EXPECT_LT(sent, count);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rtsp.recordingFramesSent(), sent) << "the device kept sending after the PAUSE";
    c.accept = true;
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.ends.load() > 0; }, 30000)) << c.frames.load() << " frames";
    EXPECT_EQ(c.frames.load(), count);
    EXPECT_EQ(c.outOfOrder.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(c.ends.load(), 1);
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);
}

TEST_F(MediaSimTest, DownloadByFileWritesTheBytesTheDeviceSent)
{
    record(60, 0.01);
    std::string path = ::testing::TempDir() + "luma_sim_download_" + std::to_string(::getpid()) + ".ovx";
    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile();
    Counter c;
    QVIX_HANDLE dl = QVIX_DownloadByRecordFile(login, &file, path.c_str(), QVIX_PosCallBack(&Counter::onPos, &c), 0);
    ASSERT_NE(dl, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.lastDone.load() == 0xFFFFFFFFu; }, 15000));
    std::uint32_t total = 0, done = 0;
    EXPECT_EQ(QVIX_GetDownloadPos(dl, &total, &done), 1);
    EXPECT_EQ(total, 30u);
    EXPECT_EQ(QVIX_StopDownload(dl), 1);

    expectFileHoldsTheFrames(path);
}

struct TimeDownloadTrace
{
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;  // total, done
    std::set<QVIX_HANDLE> handles;
    std::vector<std::string> errors;
    std::atomic<int> ends{0};
    QVIX_RECORDFILE_INFO want = {};

    void onPos(QVIX_HANDLE h, std::uint32_t total, std::uint32_t done, int zero, QVIX_RECORDFILE_INFO record,
               QVIX_USER user)
    {
        std::lock_guard<std::mutex> g(mutex);
        handles.insert(h);
        if (zero != 0 || user != 77)
            errors.push_back("fourth or last argument");
        if (std::memcmp(&record, &want, sizeof record) != 0)
            errors.push_back("record other than channel, times and type");
        positions.emplace_back(total, done);
        if (done == 0xFFFFFFFFu)
            ++ends;
    }
};

TEST_F(MediaSimTest, DownloadByTimeWritesTheBytesTheDeviceSentAndReportsSeconds)
{
    record(60, 0.01);  // own times 03:04:05 to 03:04:07
    std::string path = ::testing::TempDir() + "luma_sim_timedownload_" + std::to_string(::getpid()) + ".ovx";
    QVIX_TIME t0 = {2024, 1, 2, 3, 4, 5}, t1 = {2024, 1, 2, 3, 4, 30};
    const char* condition = R"({"StartTime":"2024-01-02 03:04:05","EndTime":"2024-01-02 03:04:07"})";
    TimeDownloadTrace t;
    t.want.channel = 1;
    t.want.startTime = t0;
    t.want.endTime = t1;
    t.want.recordType = 4;
    QVIX_HANDLE dl = QVIX_DownloadByTime(login, 1, 4, &t0, &t1, condition, path.c_str(),
                                         QVIX_TimeDownloadPosCallBack(&TimeDownloadTrace::onPos, &t), 77);
    ASSERT_NE(dl, 0);
    // A by-time download keeps no position: 0 and 0 while it runs and after.
    auto expectNoPosition = [&](const char* when) {
        std::uint32_t total = 1, done = 1;
        EXPECT_EQ(QVIX_GetDownloadPos(dl, &total, &done), 1) << when;
        EXPECT_EQ(total, 0u) << when;
        EXPECT_EQ(done, 0u) << when;
    };
    ASSERT_TRUE(LumaTest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> g(t.mutex);
            return !t.positions.empty();
        },
        15000));
    expectNoPosition("running");
    ASSERT_TRUE(LumaTest::waitUntil([&] { return t.ends.load() > 0; }, 15000));
    expectNoPosition("ended");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(t.ends.load(), 1);
    EXPECT_EQ(QVIX_StopDownload(dl), 1);

    std::vector<RtspSim::Request> described = since(0, "DESCRIBE");
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0].url, "rtsp://127.0.0.1:" + std::to_string(rtsp.port()) +
                                    "/cam/playback?channel=2&subtype=0&starttime=2024_01_02_03_04_05"
                                    "&endtime=2024_01_02_03_04_30&proto=Private3");
    // One PLAY, from the start at normal speed.
    std::vector<RtspSim::RecordingPlay> plays = rtsp.recordingPlays();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].firstFrame, 0);
    EXPECT_EQ(plays[0].speed, 1.0);
    expectFileHoldsTheFrames(path);

    std::lock_guard<std::mutex> g(t.mutex);
    EXPECT_TRUE(t.errors.empty()) << t.errors.front();
    // The inner playback reports, not the download's handle.
    ASSERT_EQ(t.handles.size(), 1u);
    EXPECT_NE(*t.handles.begin(), dl);
    // One count per new second against the condition's 3 seconds.
    EXPECT_EQ(t.positions, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                               {3u, 1u}, {3u, 2u}, {3u, 3u}, {0u, 0xFFFFFFFFu}}));
}

TEST_F(MediaSimTest, AdjustFluencySendsTheBufferRequestOnAPlayingLiveSession)
{
    rtsp.setStream(0, RtspSim::Stream::fromFrames(ownFrames(50), 40000, true));
    Counter c;
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Counter::onData, &c), 0, 0, 0);
    ASSERT_NE(play, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.frames.load() > 0; }, 8000))
        << rtsp.requestCount() << " requests, " << rtsp.recordingFramesSent() << " frames sent";
    // The start sends its own buffer request (strategy 0), which may follow
    // the first frames: let it arrive first.
    std::size_t count = 0;
    for (int i = 0; i < 50 && rtsp.requests().size() != count; ++i) {
        count = rtsp.requests().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    const struct
    {
        int level;
        const char* body;
    } cases[] = {{1, "Request:Buffer fluency"}, {2, "Request:Buffer fluency"},
                 {4, "Request:Buffer default"}, {5, "Request:Buffer realtime"}};
    for (const auto& k : cases) {
        std::size_t from = rtsp.requests().size();
        EXPECT_EQ(QVIX_AdjustFluency(login, play, k.level), 1) << k.level;
        ASSERT_TRUE(LumaTest::waitUntil([&] { return !since(from, "SET_PARAMETER").empty(); }, 5000)) << k.level;
        std::vector<RtspSim::Request> sent = since(from, "SET_PARAMETER");
        EXPECT_EQ(sent.size(), 1u) << k.level;
        EXPECT_EQ(sent.back().body, k.body) << k.level;
    }
    EXPECT_EQ(QVIX_AdjustFluency(login, static_cast<QVIX_HANDLE>(0x1234), 1), 0);
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
}

// Stands in for a device whose media server is down: takes each connection
// on the port and closes it at once, noting when.
class AcceptAndClose
{
public:
    ~AcceptAndClose() { stop(); }
    bool start(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0)
            return false;
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                ::close(c);
                std::lock_guard<std::mutex> g(m_mutex);
                m_times.push_back(std::chrono::steady_clock::now());
            }
        });
        return true;
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    std::vector<std::chrono::steady_clock::time_point> times()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_times;
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

struct Notices
{
    std::atomic<int> disconnects{0};
    std::atomic<int> otherReasons{0};
    std::atomic<int> reconnects{0};
    std::atomic<std::thread::id> disconnectThread{};
    void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int reason, QVIX_USER)
    {
        disconnectThread = std::this_thread::get_id();
        ++disconnects;
        if (reason != 0)
            ++otherReasons;
    }
    void onReconnect(QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER) { ++reconnects; }
};

// A live play whose server goes away tries again about once a second (each
// try is one connection on the port) and resumes when it is back, with one
// reconnect notice; a stop ends the retries.
TEST_F(MediaSimTest, LiveServerGoneIsRetriedOnceASecondAndResumesWithOneNotice)
{
    const std::uint16_t port = rtsp.port();
    rtsp.setStream(0, RtspSim::Stream::fromFrames(ownFrames(50), 40000, true));
    Notices n;
    Counter c;
    QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Notices::onDisconnect, &n), 0);
    QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(&Notices::onReconnect, &n), 0);
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Counter::onData, &c), 0, 0, 0);
    ASSERT_NE(play, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.frames.load() > 10; }, 8000));

    // The media server goes away; the port only takes and drops connections.
    rtsp.stop();
    AcceptAndClose down;
    ASSERT_TRUE(down.start(port));
    ASSERT_TRUE(LumaTest::waitUntil([&] { return n.disconnects.load() > 0; }, 8000));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    down.stop();
    std::vector<std::chrono::steady_clock::time_point> tries = down.times();
    EXPECT_GE(tries.size(), 3u);
    EXPECT_LE(tries.size(), 8u);
    for (std::size_t i = 1; i < tries.size(); ++i)
        EXPECT_GE(tries[i] - tries[i - 1], std::chrono::milliseconds(500)) << "attempts " << i - 1 << " and " << i;
    EXPECT_EQ(n.otherReasons.load(), 0);
    EXPECT_EQ(n.reconnects.load(), 0);

    RtspSim::Server::Options o;
    o.port = port;
    RtspSim::Server back(o);
    back.setSdp(ownFrameSdp());
    back.setStream(0, RtspSim::Stream::fromFrames(ownFrames(50), 40000, true));
    ASSERT_TRUE(back.start());
    int before = c.frames.load();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return c.frames.load() > before + 25; }, 15000));
    EXPECT_EQ(n.reconnects.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(n.reconnects.load(), 1);
    EXPECT_EQ(n.otherReasons.load(), 0);

    // Gone again: stopping the play while it retries ends the retries.
    int lost = n.disconnects.load();
    back.stop();
    AcceptAndClose again;
    ASSERT_TRUE(again.start(port));
    // The loss, then a retry's own failure: the loop now waits for the next.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return n.disconnects.load() >= lost + 2; }, 8000));
    ASSERT_FALSE(again.times().empty());
    QVIX_StopRealPlayEx(login, play);  // 1 or 0: whether a retry had the source started
    std::size_t tried = again.times().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(again.times().size(), tried) << "retries after the stop";
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 0);  // no longer listed
}

// The device named by the application's host name: every media URL carries
// its numeric address, since URL readers take names from nobody.
class HostNameMediaTest : public MediaSimTest
{
protected:
    HostNameMediaTest() { address = "localhost"; }
};

TEST_F(HostNameMediaTest, LivePlayPlaybackAndDownloadDeliver)
{
    record(40, 0.01);
    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile();
    Counter back;
    QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(&Counter::onPos, &back), 0,
                                                 QVIX_DataCallBack(&Counter::onData, &back), 0);
    ASSERT_NE(pb, 0);
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu), 1);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return back.ends.load() > 0; }, 10000)) << back.frames.load();
    EXPECT_EQ(back.frames.load(), 40);
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);

    std::string path = ::testing::TempDir() + "luma_name_download_" + std::to_string(::getpid()) + ".ovx";
    Counter saved;
    QVIX_HANDLE dl = QVIX_DownloadByRecordFile(login, &file, path.c_str(), QVIX_PosCallBack(&Counter::onPos, &saved), 0);
    ASSERT_NE(dl, 0);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return saved.ends.load() > 0; }, 15000));
    EXPECT_EQ(QVIX_StopDownload(dl), 1);
    expectFileHoldsTheFrames(path);

    // Last: the device streams live frames on every PLAY from now on.
    rtsp.setStream(0, RtspSim::Stream::fromFrames(ownFrames(50), 40000, true));
    Counter live;
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Counter::onData, &live), 0, 0, 0);
    ASSERT_NE(play, 0);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return live.frames.load() > 10; }, 8000)) << live.frames.load();
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);

    std::vector<RtspSim::Request> described = since(0, "DESCRIBE");
    EXPECT_EQ(described.size(), 3u);
    for (const RtspSim::Request& r : described)
        EXPECT_EQ(r.url.rfind("rtsp://127.0.0.1:" + std::to_string(rtsp.port()) + "/", 0), 0u) << r.url;
}

// Opens whose stream cannot start report it: a live play by the disconnect
// notice, a playback by its seek's 0, a download by no handle. Here the
// streams go over TLS to a port where nothing listens, so each start fails
// at once.
TEST_F(MediaSimTest, OpensThatCannotStartReportIt)
{
    std::uint16_t closed = LumaTest::freePort();
    ASSERT_NE(closed, 0);
    std::string info = R"({"info":{"StreamEncrypted":true,"rtspPort":)" + std::to_string(closed) + "}}";
    ASSERT_TRUE(QVIX_SetCustomerInfo(login, info.c_str()));

    Notices n;
    QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Notices::onDisconnect, &n), 0);
    Counter c;
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Counter::onData, &c), 0, 0, 0);
    ASSERT_NE(play, 0);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return n.disconnects.load() > 0; }, 5000));
    EXPECT_EQ(n.otherReasons.load(), 0);
    EXPECT_NE(n.disconnectThread.load(), std::this_thread::get_id()) << "a notice on the caller's thread";
    QVIX_StopRealPlayEx(login, play);

    QVIX_RECORDFILE_INFO file = LumaTest::simRecordFile();
    QVIX_HANDLE pb = QVIX_PlayBackByRecordFileEx(login, &file, 0, QVIX_PosCallBack(), 0,
                                                 QVIX_DataCallBack(&Counter::onData, &c), 0);
    ASSERT_NE(pb, 0);
    EXPECT_EQ(QVIX_SeekPlayBack(pb, 0, 0xFFFFFFFFu), 0);
    EXPECT_EQ(QVIX_StopPlayBack(pb), 1);

    std::string path = ::testing::TempDir() + "luma_unstarted_" + std::to_string(::getpid()) + ".ovx";
    EXPECT_EQ(QVIX_DownloadByRecordFile(login, &file, path.c_str(), QVIX_PosCallBack(), 0), 0);
    QVIX_TIME t0 = {2024, 1, 2, 3, 4, 5}, t1 = {2024, 1, 2, 3, 4, 30};
    EXPECT_EQ(QVIX_DownloadByTime(login, 0, 0, &t0, &t1, "", path.c_str(), QVIX_TimeDownloadPosCallBack(), 0), 0);
    EXPECT_EQ(::access(path.c_str(), F_OK), -1) << "no file for a download that never started";
    EXPECT_EQ(c.frames.load(), 0);
}

// A device that redirects the stream to another that redirects it back:
// the live play gives up after five redirects and tells the application,
// instead of opening connection after connection without a word.
TEST_F(MediaSimTest, LiveRedirectLoopEndsWithADisconnectNotice)
{
    RtspSim::Server other;
    ASSERT_TRUE(other.start());
    rtsp.onMethod("DESCRIBE", [&](const RtspSim::Request&) { return RtspSim::Reply::redirect(other.url("/live")); });
    other.onMethod("DESCRIBE", [&](const RtspSim::Request&) { return RtspSim::Reply::redirect(rtsp.url("/live")); });
    Notices n;
    Counter c;
    QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Notices::onDisconnect, &n), 0);
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Counter::onData, &c), 0, 0, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return n.disconnects.load() > 0; }, 8000));
    // Each start (the first and the retries once a second) follows five
    // redirects at most.
    const int describes = rtsp.requestCount("DESCRIBE") + other.requestCount("DESCRIBE");
    EXPECT_GE(describes, 6);
    EXPECT_LE(describes, 6 * 3);
    EXPECT_EQ(c.frames.load(), 0);
    if (play != 0) {
        QVIX_StopRealPlayEx(login, play);
    }
}

} // namespace
