// Acceptance: QVIX_Init registers the media components in their order, the
// RTSP stream sources first, then the stream-parse creator, then talk; a
// second call registers nothing again.

#include <cstdio>
#include <cstdlib>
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

// What is wrong with the first QVIX_Init of a process (empty: nothing).
// Components register once per process, so the test runs this in a fresh
// process of its own (the binary run again for this test alone), whatever
// ran before it in this one; the child reports on its standard error.
std::string firstInitProblems()
{
    std::string problems;
    auto check = [&](bool ok, const char* what) {
        if (!ok)
            problems += std::string(what) + "\n";
    };
    int first = 0;
    std::string log = LumaTest::captureStderr([&] { first = QVIX_Init(); });
    check(first == 1, "the first QVIX_Init failed");
    check(count(log, kRtsp) == 1, "RTSP sources not registered once");
    check(count(log, kParse) == 1, "stream-parse creator not registered once");
    check(count(log, kTalk) == 1, "talk client not registered once");
    check(log.find(kRtsp) < log.find(kParse), "stream-parse creator before the RTSP sources");
    check(log.find(kParse) < log.find(kTalk), "talk client before the stream-parse creator");
    // Routine start-up shows no error line.
    check(log.find("ERR") == std::string::npos && log.find("error ") == std::string::npos, "an error line");

    int second = 0;
    std::string again = LumaTest::captureStderr([&] { second = QVIX_Init(); });
    check(second == 1, "the second QVIX_Init failed");
    check(count(again, kRtsp) + count(again, kParse) + count(again, kTalk) == 0, "registered again");
    check(QVIX_Cleanup() == 1, "the first QVIX_Cleanup failed");
    check(QVIX_Cleanup() == 1, "the second QVIX_Cleanup failed");
    if (!problems.empty())
        problems += "first log:\n" + log + "second log:\n" + again;
    return problems;
}

} // namespace

TEST(Startup, InitRegistersTheRtspSourcesFirstAndNothingTwice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, not a fork of this one
    EXPECT_EXIT(
        {
            std::string problems = firstInitProblems();
            std::fputs(problems.c_str(), stderr);
            std::exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
