// Log lines that name their source file name it from the repository's root,
// whichever checkout and build directory the library was built in: both
// logs, through the lines that print __FILE__ whole.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/CommonTestSupport.h"
#include "support/FoundationTestSupport.h"
#include "netframework/NetThread.h"
#include "streamsvr/format/SdpHelper.h"
#include "streamsvr/format/SdpParser.h"

namespace {

// `file` appears as given, and no line holds an absolute path to a source or
// a path that climbs out of the build directory.
void expectRepositoryPath(const std::string& log, const std::string& file)
{
    EXPECT_NE(log.find(" " + file + ":"), std::string::npos) << log;
    EXPECT_EQ(log.find(LUMA_SOURCE_DIR), std::string::npos) << log;
    EXPECT_EQ(log.find("../"), std::string::npos) << log;
    std::istringstream words(log);
    std::string word;
    while (words >> word) {
        std::size_t start = word.find_first_not_of("[(");
        bool absolute = start != std::string::npos && word[start] == '/';
        bool source = word.find(".cpp") != std::string::npos || word.find(".h:") != std::string::npos;
        EXPECT_FALSE(absolute && source) << word;
    }
}

} // namespace

TEST(LogSourcePath, MainLogNamesTheFileFromTheRepository)
{
    LumaTest::LogCapture log;
    ASSERT_EQ(Orvane::NetFramework::CNetThread::CreateThreadPool(1, false), 0);
    ASSERT_EQ(Orvane::NetFramework::CNetThread::DestroyThreadPool(), 0);
    ASSERT_TRUE(log.contains("destroy Thread pool [stage 1]"));
    expectRepositoryPath(log.text(), "src/netframework/NetThread.cpp");
}

TEST(LogSourcePath, StreamLogNamesTheFileFromTheRepository)
{
    using namespace Orvane::StreamSvr;
    CSdpParser p;
    ASSERT_EQ(0, p.parse("v=0\r\nm=video 0 RTP/AVP 100\r\na=rtpmap:100 VP8/90000\r\n"));
    CSdpHelper h(&p);
    std::string log = LumaTest::captureStderr([&] { h.getPayload(0, nullptr, nullptr); });
    ASSERT_NE(log.find(":Not Support Video ForMat:VP8"), std::string::npos) << log;
    expectRepositoryPath(log, "src/streamsvr/format/SdpHelper.cpp");
}
