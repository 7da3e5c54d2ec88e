// Acceptance: export arguments that the wire cannot carry (a port above
// 65535, no device address, a channel or stream number its RTSP URL cannot
// hold) are refused with the export's failure value and one warning naming
// the argument, before anything reaches a device; the values beside them
// still work. tools/devsim is the login, tools/rtspsim the media side.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"
#include "support/RecordFileSupport.h"
#include "support/RtmpTestUtil.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

// The warning lines of a captured log that hold every one of the parts.
int warningsWith(const std::string& log, const std::vector<std::string>& parts)
{
    std::istringstream lines(log);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        bool all = line.find("warn ") != std::string::npos;
        for (const std::string& p : parts)
            all = all && line.find(p) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

int refusals(const std::string& log)
{
    return warningsWith(log, {" refused"});
}

struct Frames
{
    std::mutex mutex;
    std::vector<std::string> got;
    std::atomic<int> count{0};
    int onData(QVIX_HANDLE, int, int, const unsigned char* bytes, std::uint32_t size, QVIX_USER)
    {
        std::lock_guard<std::mutex> g(mutex);
        got.emplace_back(reinterpret_cast<const char*>(bytes), size);
        ++count;
        return 1;
    }
};

class ExportArguments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sent = StreamAppTest::ownFrames(50, 300);
        media.setSdp(StreamAppTest::ownFrameSdp());
        media.setStream(0, RtspSim::Stream::fromFrames(sent, 40000, true));
        ASSERT_TRUE(media.start());
        ASSERT_TRUE(dev.start());
        ASSERT_EQ(QVIX_Init(), 1);
    }
    void TearDown() override
    {
        if (login) {
            EXPECT_EQ(QVIX_Logout(login), 1);
        }
        QVIX_Cleanup();
    }
    QVIX_HANDLE logIn(std::uint32_t mediaPort)
    {
        int error = 0;
        QVIX_HANDLE h = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0, mediaPort, &error);
        EXPECT_NE(h, 0) << "login error " << error;
        return h;
    }
    // The live URLs the media device was asked for.
    std::vector<std::string> describedUrls() const
    {
        std::vector<std::string> urls;
        for (const RtspSim::Request& r : media.requests())
            if (r.method == "DESCRIBE")
                urls.push_back(r.url);
        return urls;
    }
    // Every frame that arrived is one that was sent, byte for byte.
    void expectWholeFrames(Frames& frames)
    {
        const std::set<std::string> known(sent.begin(), sent.end());
        std::lock_guard<std::mutex> g(frames.mutex);
        for (const std::string& f : frames.got)
            EXPECT_TRUE(known.count(f) == 1) << "a frame of " << f.size() << " bytes that was not sent";
    }

    RtspSim::Server media;
    DevSim::Server dev;
    std::vector<std::string> sent;
    QVIX_HANDLE login = 0;
};

// Before: port 103367 logged in on 37831 (its low 16 bits), "" connected to
// 0.0.0.0, which is the local host.
TEST_F(ExportArguments, LoginRefusesPortsAndAddressesTheWireCannotCarry)
{
    const std::uint32_t wrapsOntoDevice = dev.port() + 0x10000u;
    const struct
    {
        const char* address;
        std::uint32_t port;  // 0: the device's
        std::uint32_t mediaPort;
        int error;
        std::vector<std::string> named;
    } cases[] = {
        {"127.0.0.1", wrapsOntoDevice, 554, 3, {"QVIX_LoginEx", "port " + std::to_string(wrapsOntoDevice)}},
        {"127.0.0.1", 0xFFFFFFFFu, 554, 3, {"QVIX_LoginEx", "port 4294967295"}},
        {"127.0.0.1", 0, 0x10000u + 554, 3, {"QVIX_LoginEx", "mediaPort 66090"}},
        {"127.0.0.1", 0, 0xFFFFFFFFu, 3, {"QVIX_LoginEx", "mediaPort 4294967295"}},
        {"", 0, 554, -1, {"QVIX_LoginEx", "address \"\""}},
        {"0.0.0.0", 0, 554, -1, {"QVIX_LoginEx", "address \"0.0.0.0\""}},
        {"0", 0, 554, -1, {"QVIX_LoginEx", "address \"0\""}},
        {"::", 0, 554, -1, {"QVIX_LoginEx", "address \"::\""}},
        {"[::]", 0, 554, -1, {"QVIX_LoginEx", "address \"[::]\""}},
        {"::ffff:0.0.0.0", 0, 554, -1, {"QVIX_LoginEx", "address \"::ffff:0.0.0.0\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " port " + std::to_string(c.port) + " media " +
                     std::to_string(c.mediaPort));
        int error = 77;
        QVIX_HANDLE h = 1;
        const std::uint32_t port = c.port ? c.port : dev.port();
        std::string log = LumaTest::captureStderr([&] {
            h = QVIX_LoginEx(c.address, port, "admin", "admin123", 0, 0, 0, c.mediaPort, &error);
        });
        EXPECT_EQ(h, 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(refusals(log), 1) << log;
        EXPECT_EQ(warningsWith(log, c.named), 1) << log;
        if (h)
            QVIX_Logout(h);
    }
    EXPECT_EQ(dev.connectionCount(), 0);

    // The values beside them are taken: the device's own port, media ports 0
    // (the default) and 65535.
    for (std::uint32_t mediaPort : {0u, 65535u, 554u}) {
        QVIX_HANDLE h = logIn(mediaPort);
        EXPECT_EQ(QVIX_Logout(h), 1);
    }
}

// Before: channel 0xFFFFFFFF asked for channel=0 (another camera), 2147483647
// overflowed while the URL was built.
TEST_F(ExportArguments, LivePlayRefusesChannelsAndStreamsItsUrlCannotCarry)
{
    login = logIn(media.port());
    ASSERT_NE(login, 0);
    Frames frames;
    const QVIX_DataCallBack data(&Frames::onData, &frames);
    const struct
    {
        std::uint32_t channel;
        std::uint32_t stream;
        std::vector<std::string> named;
    } cases[] = {
        {0x7FFFFFFFu, 0, {"QVIX_RealPlayEx", "channel 2147483647"}},
        {0x80000000u, 0, {"QVIX_RealPlayEx", "channel 2147483648"}},
        {0xFFFFFFFFu, 0, {"QVIX_RealPlayEx", "channel 4294967295"}},
        {0, 7, {"QVIX_RealPlayEx", "stream 7"}},
        {0, 0x7FFFFFFFu, {"QVIX_RealPlayEx", "stream 2147483647"}},
        {0, 0xFFFFFFFFu, {"QVIX_RealPlayEx", "stream 4294967295"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " stream " + std::to_string(c.stream));
        QVIX_HANDLE h = 1;
        std::string log = LumaTest::captureStderr([&] { h = QVIX_RealPlayEx(login, c.channel, data, 0, c.stream, 0); });
        EXPECT_EQ(h, 0);
        EXPECT_EQ(refusals(log), 1) << log;
        EXPECT_EQ(warningsWith(log, c.named), 1) << log;
    }
    EXPECT_EQ(media.connectionCount(), 0);

    // The largest of each is carried as it is.
    QVIX_HANDLE last = QVIX_RealPlayEx(login, 0x7FFFFFFEu, data, 0, 6, 0);
    ASSERT_NE(last, 0);
    ASSERT_TRUE(media.waitForRequests(1, 8000, "DESCRIBE"));
    EXPECT_EQ(QVIX_StopRealPlayEx(login, last), 1);
    ASSERT_EQ(describedUrls().size(), 1u);
    EXPECT_NE(describedUrls()[0].find("channel=2147483647&subtype=6"), std::string::npos) << describedUrls()[0];

    // Channel 0 beside them plays, and its frames arrive whole.
    frames.count = 0;
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, data, 0, 0, 0);
    ASSERT_NE(play, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return frames.count.load() >= 20; }, 8000));
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
    expectWholeFrames(frames);
    for (const std::string& url : describedUrls())
        EXPECT_EQ(url.find("channel=0&"), std::string::npos) << url;
}

// The by-time playback and download carry the channel in the same URL form.
TEST_F(ExportArguments, ByTimeOpenersRefuseChannelsTheirUrlCannotCarry)
{
    login = logIn(media.port());
    ASSERT_NE(login, 0);
    const QVIX_TIME start = {2024, 1, 2, 3, 4, 5};
    const QVIX_TIME end = {2024, 1, 2, 3, 5, 5};
    const std::string path = ::testing::TempDir() + "export_arguments.ovx";
    for (std::uint32_t channel : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(channel);
        QVIX_HANDLE h = 1;
        std::string log = LumaTest::captureStderr([&] {
            h = QVIX_PlayBackByTimeEx(login, channel, &start, &end, "", 0, QVIX_PosCallBack(), 0,
                                      QVIX_DataCallBack(), 0);
        });
        EXPECT_EQ(h, 0);
        EXPECT_EQ(warningsWith(log, {"QVIX_PlayBackByTimeEx", "channel " + std::to_string(channel)}), 1) << log;
        EXPECT_EQ(refusals(log), 1) << log;
        log = LumaTest::captureStderr([&] {
            h = QVIX_DownloadByTime(login, channel, 0, &start, &end, "", path.c_str(),
                                    QVIX_TimeDownloadPosCallBack(), 0);
        });
        EXPECT_EQ(h, 0);
        EXPECT_EQ(warningsWith(log, {"QVIX_DownloadByTime", "channel " + std::to_string(channel)}), 1) << log;
        EXPECT_EQ(refusals(log), 1) << log;
    }
    EXPECT_EQ(media.connectionCount(), 0);

    // The largest channel is carried: a playback, started by its seek.
    QVIX_HANDLE play = QVIX_PlayBackByTimeEx(login, 0x7FFFFFFEu, &start, &end, "", 0, QVIX_PosCallBack(), 0,
                                             QVIX_DataCallBack(), 0);
    ASSERT_NE(play, 0);
    QVIX_SeekPlayBack(play, 0, 0xFFFFFFFFu);
    ASSERT_TRUE(media.waitForRequests(1, 8000, "DESCRIBE"));
    EXPECT_EQ(QVIX_StopPlayBack(play), 1);
    ASSERT_FALSE(describedUrls().empty());
    EXPECT_NE(describedUrls()[0].find("cam/playback?channel=2147483647&"), std::string::npos) << describedUrls()[0];
    std::remove(path.c_str());
}

// The customer information's media port goes into URLs and the talk
// connection as it is: one above 65535 is refused whole.
TEST_F(ExportArguments, CustomerInfoRefusesAnRtspPortAbove65535)
{
    login = logIn(media.port());
    ASSERT_NE(login, 0);
    for (const char* port : {"65536", "103367", "-1", "18446744073709551615"}) {
        SCOPED_TRACE(port);
        const std::string info = std::string("{\"info\":{\"StreamEncrypted\":true,\"rtspPort\":") + port + "}}";
        bool taken = true;
        std::string log = LumaTest::captureStderr([&] { taken = QVIX_SetCustomerInfo(login, info.c_str()); });
        EXPECT_FALSE(taken);
        EXPECT_EQ(warningsWith(log, {"QVIX_SetCustomerInfo", "rtspPort"}), 1) << log;
    }
    EXPECT_TRUE(QVIX_SetCustomerInfo(login, "{\"info\":{\"StreamEncrypted\":true,\"rtspPort\":65535}}"));
    EXPECT_TRUE(QVIX_SetCustomerInfo(login, "{\"info\":{\"rtspPort\":70000}}"));  // not read without encryption
}

} // namespace
