/*
 * Checks how getLocalVideoEnc and the encoder object it returns compute a format range, report
 * capability errors and pass temporary formats on. The fake device, configuration and encode
 * components hold no state: they read and write the one Answers object, so a test sets Answers,
 * makes its call and then looks at the result, the log text or Answers again. The fixture
 * registers the factories that create these fakes, while the last test leaves them out on purpose.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <json/json.h>

#include "component/ComponentHelper.h"
#include "netautoadaptor/encodeadjust/NAAVideoEncIntra.h"
#include "support/NaaTestSupport.h"

using namespace Orvane;
using namespace Orvane::NetAutoAdaptor;
using NaaTest::LogCapture;

namespace {

// A file that cannot be opened leaves the text empty, so the trouble shows up in the parse
// expectation, which names the fixture. EXPECT does not stop the test, so the caller still gets a
// value and goes on.
Json::Value fixture(const std::string& name)
{
    std::ifstream in(std::string(LUMA_SOURCE_DIR) + "/tests/netautoadaptor/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text.str(), v)) << name;
    return v;
}

// What the fake outside components answer.
struct Answers
{
    Json::Value config;
    Json::Value caps;
    Json::Value tmpFormat;
    Json::Value lastSet;
    int restores = 0;
    // The factories create the fakes without any link to the running test, so this single static
    // object is how the two sides meet.
    static Answers& get()
    {
        static Answers a;
        return a;
    }
};

class FakeDevVideoEnc : public Media::IDevVideoEnc
{
public:
    // Deletes itself, so a fake has to come from new, as it does in the factories below.
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override { return Infra::CVersion(); }
    bool getTemporaryFormat(Json::Value& f) override
    {
        // A null tmpFormat plays the device that has no format to give. SetUp leaves it null, so
        // reading fails until a test fills it in.
        f = Answers::get().tmpFormat;
        return !f.isNull();
    }
    bool setTemporaryFormat(const Json::Value& f) override
    {
        // Keeps the whole value, so a test can also see which members were sent besides those it
        // set.
        Answers::get().lastSet = f;
        return true;
    }
    bool restorePresetFormat() override
    {
        ++Answers::get().restores;
        return true;
    }
};

class FakeConfigManager : public Manager::IConfigManager
{
public:
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override { return Infra::CVersion(); }
    bool getConfig(const char* name, Json::Value& out) override
    {
        if (std::string(name) != "Encode")
            return false;
        out = Answers::get().config;
        return true;
    }
};

class FakeEncode : public Media::IEncode
{
public:
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override { return Infra::CVersion(); }
    bool getConfigCaps(int, int, const Json::Value& params, Json::Value& caps) override
    {
        // Accepts only an array with exactly one entry. A caller that hands over a configuration
        // array of several channels, or a bare object, is refused.
        if (!params.isArray() || params.size() != 1)
            return false;
        caps = Answers::get().caps;
        return true;
    }
};

struct DevFactory : Media::IDevVideoEnc::IFactory
{
    Component::ClassID getClassID() const override { return "Local"; }
    Media::IDevVideoEnc* create(int, int, int) override { return new FakeDevVideoEnc; }
};
struct ConfigFactory : Manager::IConfigManager::IFactory
{
    Component::ClassID getClassID() const override { return "Local"; }
    Manager::IConfigManager* create() override { return new FakeConfigManager; }
};
struct EncodeFactory : Media::IEncode::IFactory
{
    Component::ClassID getClassID() const override { return "Local"; }
    Media::IEncode* create() override { return new FakeEncode; }
};

class VideoEncIntraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Answers outlives each test, so leftovers such as restores or lastSet are wiped first.
        // The reset also clears config and caps and therefore has to come before they are loaded.
        Answers::get() = Answers();
        Answers::get().config = fixture("encode_config.json");
        Answers::get().caps = fixture("caps_ok.json");
        Component::Detail::CComponentHelper::registerFactory("DevVideoEnc", &dev);
        Component::Detail::CComponentHelper::registerFactory("ConfigManager", &config);
        Component::Detail::CComponentHelper::registerFactory("Encode", &encode);
    }
    void TearDown() override
    {
        // The factories are members of the fixture and end with it, so their addresses have to be
        // withdrawn here.
        Component::Detail::CComponentHelper::unregisterFactory("DevVideoEnc", &dev);
        Component::Detail::CComponentHelper::unregisterFactory("ConfigManager", &config);
        Component::Detail::CComponentHelper::unregisterFactory("Encode", &encode);
    }
    DevFactory dev;
    ConfigFactory config;
    EncodeFactory encode;
};

TEST_F(VideoEncIntraTest, FormatRangeByStream)
{
    // Only refused rows carry a message, and only they are checked against the log. In row 2 the
    // second minimum, 1024, lies above the second maximum, 512; in row 3 a minimum and a maximum
    // are 0; row 4 asks for a stream that is not supported.
    struct Case
    {
        int stream;
        bool ok;
        std::uint32_t low, high, fps;
        const char* message;
    } cases[] = {
        {0, true, 256, 4096, 25, nullptr},
        {1, true, 64, 1024, 15, nullptr},
        {2, false, 0, 0, 0, "UI[0:2]min(1, 1024),max(10, 512)."},
        {3, false, 0, 0, 0, "UI[0:3]min(1, 0),max(0, 256)."},
        {4, false, 0, 0, 0, "UI[0:4]Unsupported stream:4"},
    };
    for (const Case& c : cases) {
        NAAVideoEncPtr enc = getLocalVideoEnc(0, c.stream);
        ASSERT_TRUE(enc) << c.stream;
        VideoFormat low = VideoFormat(), high = VideoFormat();
        LogCapture log;
        EXPECT_EQ(c.ok, enc->getFormatRange(low, high)) << c.stream;
        if (c.ok) {
            EXPECT_EQ(c.low, low.bitRate);
            EXPECT_EQ(1u, low.fps);
            EXPECT_EQ(c.high, high.bitRate);
            EXPECT_EQ(c.fps, high.fps);
        } else {
            EXPECT_TRUE(LogCapture::contains(c.message)) << LogCapture::text();
        }
    }
}

TEST_F(VideoEncIntraTest, CapabilityTableErrors)
{
    for (const char* name : {"caps_three_options.json", "caps_two_entries.json"}) {
        Answers::get().caps = fixture(name);
        NAAVideoEncPtr enc = getLocalVideoEnc(1, 0);
        ASSERT_TRUE(enc);
        VideoFormat low, high;
        LogCapture log;
        // Built anew in each round, otherwise the second round would append to the first one's
        // array. The test uses channel 1, so index 0 gets a null filler and the usable entry lands
        // at index 1.
        Answers::get().config = Json::Value(Json::arrayValue);
        Answers::get().config.append(Json::Value());
        Answers::get().config.append(fixture("encode_config.json")[0u]);
        EXPECT_FALSE(enc->getFormatRange(low, high));
        EXPECT_TRUE(LogCapture::contains("UI[1:0]table error.")) << name;
    }
    // The fake still returns true here, so the expected "getConfig failed." has to come from the
    // null value, not from a failed call.
    Answers::get().config = Json::Value();
    NAAVideoEncPtr enc = getLocalVideoEnc(1, 0);
    VideoFormat low, high;
    LogCapture log;
    EXPECT_FALSE(enc->getFormatRange(low, high));
    EXPECT_TRUE(LogCapture::contains("UI[1:0]getConfig failed."));
}

TEST_F(VideoEncIntraTest, TemporaryFormats)
{
    // The order of calls matters: the first set has to run before any successful read, because a
    // read changes what later sets send.
    NAAVideoEncPtr enc = getLocalVideoEnc(0, 0);
    ASSERT_TRUE(enc);
    // Nothing read yet: only the two members go to the encoder.
    VideoFormat f = VideoFormat();
    // Both values differ from the fixture's 4096 and 25, so the later checks can tell a set value
    // from one that was read.
    f.bitRate = 2048;
    f.fps = 12;
    EXPECT_TRUE(enc->setTemporaryFormat(f));
    EXPECT_EQ(2u, Answers::get().lastSet.size());
    EXPECT_EQ(2048u, Answers::get().lastSet["BitRate"].asUInt());

    Answers::get().tmpFormat = fixture("encode_config.json")[0u]["MainFormat"][0u]["Video"];
    VideoFormat read = VideoFormat();
    ASSERT_TRUE(enc->getTemporaryFormat(read));
    EXPECT_EQ(4096u, read.bitRate);
    EXPECT_EQ(25u, read.fps);
    // The same f is sent again, now on top of the format just read: Compression comes from the
    // fixture, while FPS is 12 from f and not the fixture's 25.
    EXPECT_TRUE(enc->setTemporaryFormat(f));
    EXPECT_EQ("H.264", Answers::get().lastSet["Compression"].asString());
    EXPECT_EQ(12u, Answers::get().lastSet["FPS"].asUInt());

    // With FPS absent the read is refused, and the log has to show the JSON that was received. The
    // check depends on the writer putting spaces around the colon.
    Json::Value noFps(Json::objectValue);
    noFps["BitRate"] = 100;
    Answers::get().tmpFormat = noFps;
    LogCapture log;
    EXPECT_FALSE(enc->getTemporaryFormat(read));
    EXPECT_TRUE(LogCapture::contains("\"BitRate\" : 100")) << LogCapture::text();
    EXPECT_TRUE(enc->restorePresetFormat());
    EXPECT_EQ(1, Answers::get().restores);

    // One instance per (channel, stream).
    NAAVideoEncPtr again = getLocalVideoEnc(0, 0);
    // enc is still held, so equal addresses mean the same object and not a new one in reused
    // memory.
    EXPECT_EQ(enc.get(), again.get());
    EXPECT_EQ(4, enc->getVersion().majorVersion);
}

// A plain TEST, so no factory is registered by the fixture. Channel 9 is used by no other test
// here, so no instance made for another test can answer.
TEST(VideoEncIntraMissingTest, NoInstanceWithoutComponents)
{
    LogCapture log;
    NAAVideoEncPtr enc = getLocalVideoEnc(9, 0);
    EXPECT_FALSE(enc);
    EXPECT_TRUE(LogCapture::contains("UI[9:0]getComponentInstance<Media::IDevVideoEnc> failed."));
}

} // namespace
