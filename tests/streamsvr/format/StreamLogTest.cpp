#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "streamsvr/format/StreamLog.h"

using Orvane::StreamSvr::CStreamLog;

namespace {

std::string line(const void* obj, int tid, const char* file, const char* module, int level, const char* fmt, ...)
{
    char buf[CStreamLog::lineSize];
    va_list ap;
    va_start(ap, fmt);
    CStreamLog::instance()->formatLine(buf, obj, tid, file, 12, module, level, fmt, ap);
    va_end(ap);
    return buf;
}

std::string afterTime(const std::string& s)
{
    // "|hh:mm:ss|" is 10 characters.
    return s.size() > 10 ? s.substr(10) : s;
}

} // namespace

TEST(StreamLog, Filter)
{
    CStreamLog* log = CStreamLog::instance();
    EXPECT_EQ(log, CStreamLog::instance());
    EXPECT_FALSE(log->passes(nullptr, 3));
    EXPECT_FALSE(log->passes(nullptr, 1));
    EXPECT_TRUE(log->passes(nullptr, 0));
    EXPECT_TRUE(log->passes(nullptr, 4));
    EXPECT_TRUE(log->passes(nullptr, 6));
    EXPECT_TRUE(log->passes("StreamSvr#559528", 5));
    EXPECT_FALSE(log->passes("StreamSvr#559528", 2));
}

TEST(StreamLog, LineFormat)
{
    EXPECT_EQ("[][c:12]|ERR hello 5\n", afterTime(line(nullptr, 0, "a/b\\c", nullptr, 6, "hello %d\n", 5)));
    EXPECT_EQ("[StreamSvr#559528][x.cpp:12]|INFO m\n",
              afterTime(line(nullptr, 0, "/src/x.cpp", "StreamSvr#559528", 4, "m\n")));
    int obj;
    std::string withObj = afterTime(line(&obj, 77, "f.cpp", nullptr, 5, "z"));
    EXPECT_NE(std::string::npos, withObj.find("|WARN ["));
    EXPECT_NE(std::string::npos, withObj.find("], tid:77, z"));
    EXPECT_EQ("[][f.cpp:12]|WARN z", afterTime(line(&obj, 0, "f.cpp", nullptr, 5, "z")));
    std::string s = line(nullptr, 0, "f", nullptr, 0, "%s", std::string(5000, 'q').c_str());
    EXPECT_EQ(4093u, s.size());
    EXPECT_EQ("|", s.substr(0, 1));
    EXPECT_EQ(':', s[3]);
}
