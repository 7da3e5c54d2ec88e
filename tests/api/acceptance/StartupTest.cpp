// Acceptance: QVIX_Init registers the media components in their order, the
// RTSP stream sources first, then the stream-parse creator, then talk; a
// second call registers nothing again.

#include <string>

#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"
#include "lumastrel/Lumastrel.h"

namespace {

const char* const kRtsp = "[StreamAppComponent] initStreamAppRtspStreamSourceComponent";
const char* const kParse = "initStreamSvrParseCreaterComponent";
const char* const kTalk = "[StreamAppComponent] initStreamAppHttpTalkClientComponent";

int count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(Startup, InitRegistersTheRtspSourcesFirstAndNothingTwice)
{
    std::string log = LumaTest::captureStderr([] { EXPECT_EQ(QVIX_Init(), 1); });
    EXPECT_EQ(count(log, kRtsp), 1) << log;
    EXPECT_EQ(count(log, kParse), 1) << log;
    EXPECT_EQ(count(log, kTalk), 1) << log;
    EXPECT_LT(log.find(kRtsp), log.find(kParse)) << log;
    EXPECT_LT(log.find(kParse), log.find(kTalk)) << log;
    // Routine start-up shows no error line.
    EXPECT_EQ(log.find("ERR"), std::string::npos) << log;
    EXPECT_EQ(log.find("error "), std::string::npos) << log;

    std::string again = LumaTest::captureStderr([] { EXPECT_EQ(QVIX_Init(), 1); });
    EXPECT_EQ(count(again, kRtsp), 0) << again;
    EXPECT_EQ(count(again, kParse), 0) << again;
    EXPECT_EQ(count(again, kTalk), 0) << again;
    EXPECT_EQ(QVIX_Cleanup(), 1);
    EXPECT_EQ(QVIX_Cleanup(), 1);
}
