// The frames a live play hands the application, read the way the public
// header describes them (its layout and codes only, none of the library's
// readers), from GStreamer's RTSP server: H.264 video with each kind of
// audio it can send.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/CommonTestSupport.h"
#include "support/GstRtspServer.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

// Plays H.264 video with one kind of audio from a GStreamer RTSP server through the library, and
// decodes each delivered frame with a small reader of its own. The collector's callback parses
// frames as they arrive and stores them under a lock, with any parse error kept as text. The test
// polls until enough frames are in, stops the play, logs out, and only then checks the stored
// frames one by one. readFrame covers the structure (lengths, check byte, trailer, items), while
// the test body checks the values each frame type should carry.
std::uint32_t le16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}

// Each byte is widened before its shift, because a top byte of 0x80 or more would not fit a signed
// int. The bytes 40 01 00 00 (hex) give 320.
std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One frame as the header's layout reads it.
struct Frame
{
    // The type passed to the callback ('I', 'P' or 'A'), kept apart from the header's own code so
    // that the test can compare them.
    int callbackType = 0;
    unsigned type = 0;  // header byte 4
    std::uint32_t sequence = 0;
    std::time_t utc = 0;
    // Read from two bytes, so it wraps after 65535 and is only good for differences.
    std::uint32_t ms = 0;
    // Each value holds the whole item, tag included, so its data starts at index 1. A repeated tag
    // replaces the earlier item.
    std::map<unsigned, std::vector<unsigned char>> items;  // by tag
    std::vector<unsigned char> payload;
    // Empty when the frame was read completely; otherwise the fields after the failed check may be
    // unset.
    std::string error;
};

// Reads a frame as a 24-byte header, an extension of items, the payload and an 8-byte trailer. It
// stops at the first fault and returns what it has, with error set.
Frame readFrame(int callbackType, const unsigned char* b, std::uint32_t size)
{
    Frame f;
    f.callbackType = callbackType;
    // 32 is the header plus the trailer with nothing between them. The size is tested first, so
    // the fixed offsets read below all lie inside the buffer.
    if (size < 32 || std::string(reinterpret_cast<const char*>(b), 4) != "OVAV") {
        f.error = "no OVAV header";
        return f;
    }
    // Byte 23 holds the sum of the 23 bytes before it, modulo 256.
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += b[i];
    std::uint32_t extension = b[22];
    if ((sum & 0xFF) != b[23])
        f.error = "header check byte";
    else if (le32(b + 12) != size)
        f.error = "total length";
    else if (std::string(reinterpret_cast<const char*>(b + size - 8), 4) != "ovav" || le32(b + size - 4) != size)
        f.error = "trailer";
    else if (24 + extension + 8 > size)
        f.error = "extension past the frame";
    // Must return before the items are walked, since the extension length has to be known to fit
    // within the frame.
    if (!f.error.empty())
        return f;
    f.type = b[4];
    f.sequence = le32(b + 8);
    // Date and time packed into 32 bits, from the top: 6 for the year since 2000, 4 month, 5 day,
    // 5 hour, 6 minute, 6 second.
    std::uint32_t dt = le32(b + 16);
    std::tm tm{};
    // tm_year counts from 1900, so a stored 25 becomes 125, which is 2025. The month below is
    // reduced by one because tm_mon starts at 0.
    tm.tm_year = static_cast<int>(dt >> 26) + 100;
    tm.tm_mon = static_cast<int>(dt >> 22 & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(dt >> 17 & 0x1F);
    tm.tm_hour = static_cast<int>(dt >> 12 & 0x1F);
    tm.tm_min = static_cast<int>(dt >> 6 & 0x3F);
    tm.tm_sec = static_cast<int>(dt & 0x3F);
    // timegm takes the fields as UTC; mktime would shift them by the local time zone.
    f.utc = timegm(&tm);
    f.ms = le16(b + 20);
    // Items by their tags' fixed lengths; 0xB1 gives its own in byte 1.
    const std::map<unsigned, std::uint32_t> lengths = {{0x80, 4}, {0x81, 4}, {0x82, 8}, {0x83, 4}, {0x88, 8},
                                                       {0x96, 4}, {0xA0, 4}, {0xA1, 4}};
    std::uint32_t at = 24, end = 24 + extension;
    while (at < end) {
        auto known = lengths.find(b[at]);
        // An unknown tag gets length 0, as there is no way to tell where the next item starts.
        // Reading b[at + 1] at the extension's last byte still falls inside the trailer.
        std::uint32_t n = known != lengths.end() ? known->second : b[at] == 0xB1 ? b[at + 1] : 0;
        // The zero test also keeps the loop from standing still, and the second test stops an item
        // from running into the payload.
        if (n == 0 || at + n > end) {
            f.error = "item " + std::to_string(b[at]);
            return f;
        }
        f.items[b[at]].assign(b + at, b + at + n);
        at += n;
    }
    f.payload.assign(b + end, b + size - 8);
    return f;
}

struct Collector
{
    std::mutex mutex;
    std::vector<Frame> frames;
    int video = 0, keys = 0, audio = 0;
    // Parsing happens before the lock is taken, and readFrame copies the bytes it keeps, so
    // nothing stored points into the callback's buffer.
    int onData(QVIX_HANDLE, int live, int type, const unsigned char* data, std::uint32_t size, QVIX_USER)
    {
        Frame f = readFrame(type, data, size);
        if (live != 1)
            f.error = "live flag " + std::to_string(live);
        std::lock_guard<std::mutex> g(mutex);
        video += type == 'I' || type == 'P';
        keys += type == 'I';
        audio += type == 'A';
        frames.push_back(std::move(f));
        return 1;
    }
    // Two key frames guarantee that both 'I' and later 'P' frames can be checked; 40 pictures are
    // about 1.6 seconds at 25 a second.
    bool enough()
    {
        std::lock_guard<std::mutex> g(mutex);
        return keys >= 2 && video >= 40 && audio >= 20;
    }
};

struct AudioCase
{
    const char* name;       // serve.py --audio
    unsigned encodeType;    // item 0x83 byte 2
    unsigned rateCode;      // item 0x83 byte 3
    bool adts;              // payload: ADTS frames
};

class FrameLayoutGstTest : public ::testing::TestWithParam<AudioCase>
{
};

TEST_P(FrameLayoutGstTest, FramesReadAsTheHeaderDescribes)
{
    const AudioCase& k = GetParam();
    std::string why;
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    LumaTest::GstRtspServer srv({"--audio", k.name, "--width", "320", "--height", "240", "--fps", "25",
                                 "--mount", "/cam/realmonitor?channel=1&subtype=0&proto=Private3"});
    ASSERT_TRUE(srv.start(&why)) << why;
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    ASSERT_EQ(QVIX_Init(), 1);
    int error = 0;
    QVIX_HANDLE login = ApiTest::logIn(dev.port(), static_cast<std::uint32_t>(srv.port()), &error);
    ASSERT_NE(login, 0) << "login error " << error;
    // The callback points at c, so the play must be stopped before c goes out of scope.
    Collector c;
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Collector::onData, &c), 0, 0, 0);
    ASSERT_NE(play, 0);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return c.enough(); }, 15000));
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 1);
    EXPECT_EQ(QVIX_Logout(login), 1);
    QVIX_Cleanup();
    std::time_t now = std::time(nullptr);

    std::lock_guard<std::mutex> g(c.mutex);
    // The wait above only records a timeout and carries on; this stops the test when there is too
    // little to check.
    ASSERT_TRUE(c.keys >= 2 && c.audio >= 20) << c.keys << " key frames, " << c.audio << " audio frames";
    const std::map<int, unsigned> typeOf = {{'I', 0xFD}, {'P', 0xFC}, {'A', 0xF0}};
    std::uint32_t lastVideoMs = 0;
    bool haveVideo = false;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        const Frame& f = c.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i) + " of type " + std::to_string(f.callbackType));
        ASSERT_TRUE(f.error.empty()) << f.error;
        ASSERT_TRUE(typeOf.count(f.callbackType));
        EXPECT_EQ(f.type, typeOf.at(f.callbackType));
        // No time extension from this server: the time of receipt, in UTC.
        EXPECT_LE(std::abs(static_cast<long>(f.utc - now)), 60L);
        ASSERT_TRUE(f.items.count(0x88));
        // The check value adds the payload as little-endian 32-bit words, wrapping on overflow.
        // One to three bytes left over count as a last word padded with zeros: 01 00 00 00 02
        // gives 1 + 2 = 3.
        std::uint32_t check = 0;
        std::size_t n = f.payload.size(), w = 0;
        for (; w + 4 <= n; w += 4)
            check += le32(&f.payload[w]);
        for (std::size_t r = 0; w + r < n; ++r)
            check += static_cast<std::uint32_t>(f.payload[w + r]) << (8 * r);
        // The value starts right after the tag byte and so is not aligned, which is why it is read
        // byte by byte.
        EXPECT_EQ(le32(&f.items.at(0x88)[1]), check) << "payload check value";
        if (f.callbackType == 'A') {
            ASSERT_TRUE(f.items.count(0x83) && f.items.count(0x96));
            const std::vector<unsigned char>& a = f.items.at(0x83);
            EXPECT_EQ(a[1], 1u) << "channels";
            EXPECT_EQ(a[2], k.encodeType) << "audio encode type";
            EXPECT_EQ(a[3], k.rateCode) << "sample rate code";
            EXPECT_EQ(f.items.at(0x96)[1], 1u) << "audio tracks";
            EXPECT_EQ(f.items.at(0x96)[2], 0u) << "this track";
            if (k.adts) {
                // Seven bytes is the shortest ADTS header.
                ASSERT_GE(n, 7u);
                EXPECT_TRUE(f.payload[0] == 0xFF && (f.payload[1] & 0xF0) == 0xF0) << "ADTS sync word";
            }
            continue;
        }
        // H.264 as an Annex B byte stream; 25 pictures a second on a 1 ms clock.
        ASSERT_GE(n, 5u);
        // Accepts both start codes, 00 00 01 and 00 00 00 01.
        EXPECT_TRUE(f.payload[0] == 0 && f.payload[1] == 0 &&
                    (f.payload[2] == 1 || (f.payload[2] == 0 && f.payload[3] == 1)))
            << "start code";
        if (haveVideo) {
            // The mask keeps the step right across a wrap: from 65530 to 34 is still 40, the 1000
            // / 25 ms between pictures.
            EXPECT_EQ((f.ms - lastVideoMs) & 0xFFFF, 40u) << "time stamp step";
        }
        // Audio frames have left the loop body by now, so the step is measured from picture to
        // picture.
        lastVideoMs = f.ms;
        haveVideo = true;
        if (f.callbackType == 'P') {
            EXPECT_FALSE(f.items.count(0x81)) << "P frames carry no codec item";
            continue;
        }
        // Only key frames get this far, and they must describe the codec and the picture size.
        ASSERT_TRUE(f.items.count(0x81));
        EXPECT_EQ(f.items.at(0x81)[2], 2u) << "video encode type H.264";
        EXPECT_EQ(f.items.at(0x81)[3], 25u) << "frame rate";
        // 320 x 240: multiples of 8 under 2048, so the short size item.
        ASSERT_TRUE(f.items.count(0x80)) << "picture size item";
        EXPECT_FALSE(f.items.count(0x82));
        // Sizes are stored in units of 8 pixels: 40 for the width and 30 for the height.
        EXPECT_EQ(f.items.at(0x80)[2] * 8u, 320u);
        EXPECT_EQ(f.items.at(0x80)[3] * 8u, 240u);
    }
}

// MP4A-LATM carries no name the library knows, so it counts as G.711 mu-law
// (10), as PCMU does.
INSTANTIATE_TEST_SUITE_P(Audio, FrameLayoutGstTest,
                         ::testing::Values(AudioCase{"aac", 26, 9, true}, AudioCase{"latm", 10, 9, false},
                                           AudioCase{"pcmu", 10, 2, false}),
                         [](const ::testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });

} // namespace
