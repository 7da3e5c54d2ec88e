/*
 * Checks a process-wide logger: which levels pass, how a line is laid out, and what reaches the
 * file and callback sinks. The first tests call the filter and the formatter directly. The others
 * use a fixture that gives each test a temporary directory and offers a replaceable clock, log
 * through the macros, and then read the files or the collected lines. Because the logger outlives
 * each test, the fixture puts the sink settings back afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "streamsvr/format/StreamLog.h"

using Orvane::StreamSvr::CStreamLog;

namespace {

// Turns variable arguments into the va_list that formatLine takes and returns the finished line.
// The source line number is fixed at 12, which is why the expected texts contain ":12".
std::string line(const void* obj, int tid, const char* file, const char* module, int level, const char* fmt, ...)
{
    char buf[CStreamLog::lineSize];
    va_list ap;
    va_start(ap, fmt);
    CStreamLog::instance()->formatLine(buf, obj, tid, file, 12, module, level, fmt, ap);
    va_end(ap);
    return buf;
}

// These lines are stamped with the real time, so the stamp is removed before comparing. Shorter
// text is returned unchanged.
std::string afterTime(const std::string& s)
{
    // "|hh:mm:ss|" is 10 characters.
    return s.size() > 10 ? s.substr(10) : s;
}

} // namespace

// Without an entry of its own a module uses the default threshold, which lies between 3 and 4.
TEST(StreamLog, Filter)
{
    CStreamLog* log = CStreamLog::instance();
    EXPECT_EQ(log, CStreamLog::instance());
    EXPECT_FALSE(log->passes(nullptr, 3));
    EXPECT_FALSE(log->passes(nullptr, 1));
    // Level 0 passes although 1 and 3 do not, so the filter is more than a plain comparison with
    // the threshold.
    EXPECT_TRUE(log->passes(nullptr, 0));
    EXPECT_TRUE(log->passes(nullptr, 4));
    EXPECT_TRUE(log->passes(nullptr, 6));
    EXPECT_TRUE(log->passes("StreamSvr#559528", 5));
    EXPECT_FALSE(log->passes("StreamSvr#559528", 2));
}

TEST(StreamLog, LineFormat)
{
    // The file name is what follows the last slash of either kind: "a/b\c" becomes "c".
    EXPECT_EQ("[][c:12]|ERR hello 5\n", afterTime(line(nullptr, 0, "a/b\\c", nullptr, 6, "hello %d\n", 5)));
    EXPECT_EQ("[StreamSvr#559528][x.cpp:12]|INFO m\n",
              afterTime(line(nullptr, 0, "/src/x.cpp", "StreamSvr#559528", 4, "m\n")));
    int obj;
    std::string withObj = afterTime(line(&obj, 77, "f.cpp", nullptr, 5, "z"));
    EXPECT_NE(std::string::npos, withObj.find("|WARN ["));
    EXPECT_NE(std::string::npos, withObj.find("], tid:77, z"));
    // The object appears only together with a thread id: with tid 0 the same pointer leaves no
    // trace in the line.
    EXPECT_EQ("[][f.cpp:12]|WARN z", afterTime(line(&obj, 0, "f.cpp", nullptr, 5, "z")));
    std::string s = line(nullptr, 0, "f", nullptr, 0, "%s", std::string(5000, 'q').c_str());
    // The limit covers the whole line, time and header included, and not just the message of 5000
    // characters.
    EXPECT_EQ(4093u, s.size());
    EXPECT_EQ("|", s.substr(0, 1));
    EXPECT_EQ(':', s[3]);
}

namespace {

// The logger is process-wide: each test starts from the library's settings
// (console on, no file, no callback, the real clock) and leaves them so.
class StreamLogSinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/streamlog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        base = dir + "/media";
        // The day is static and keeps its value between tests, so it is set back to 1 here.
        day().store(1);
        log()->setConsole(false);
    }
    void TearDown() override
    {
        log()->setFileName("");
        log()->setMaxFileSize(CStreamLog::defaultMaxFileSize);
        // The callback is bound to this fixture object, which is destroyed after the test. Left in
        // place, the next logged line would call into a dead object.
        log()->setCallback(Orvane::StreamSvr::StreamLogProc());
        log()->setClock(nullptr);
        log()->setConsole(true);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    static CStreamLog* log() { return CStreamLog::instance(); }
    // The clock is handed over as a plain function without arguments, so it cannot reach a fixture
    // member; it takes the day from this static value instead.
    static std::atomic<int>& day()
    {
        static std::atomic<int> d(1);
        return d;
    }
    static Orvane::Infra::CTime clock() { return Orvane::Infra::CTime(2024, 3, day().load(), 12, 30, 45); }

    // Builds the name the logger is expected to use: day 1 with backup gives base +
    // "-2024-03-01_bak.log". Year and month are fixed and must agree with clock().
    std::string path(int d, bool backup) const
    {
        char tail[40];
        std::snprintf(tail, sizeof tail, "-2024-03-%02d%s.log", d, backup ? "_bak" : "");
        return base + tail;
    }
    // A file that is missing reads as an empty string, so a check that some text is absent does
    // not prove that the file exists.
    static std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool exists(const std::string& file) { return ::access(file.c_str(), F_OK) == 0; }
    void onLine(const char* line) { lines.push_back(line); }
    void collectLines() { log()->setCallback(Orvane::StreamSvr::StreamLogProc(&StreamLogSinks::onLine, this)); }

    std::string dir;
    std::string base;
    std::vector<std::string> lines;
};

// Lines cut to 4093 characters (the newline is cut off too).
void longLine(char fill)
{
    // 5000 fill characters guarantee the cut, so each call adds exactly 4093 bytes and the last
    // byte is the fill character.
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelError, "%s\n", std::string(5000, fill).c_str());
}

} // namespace

TEST_F(StreamLogSinks, FileRotatesPastTheMaximumAndTheBackupIsReplaced)
{
    log()->setClock(&clock);
    log()->setFileName(base.c_str());
    // Grows past 512000 bytes: 126 lines of 4093 characters make 515718.
    for (int i = 0; i < 126; ++i)
        longLine('a');
    EXPECT_EQ(read(path(1, false)).size(), 126u * 4093u);
    EXPECT_FALSE(exists(path(1, true)));
    // The next line moves the file to the backup and starts a new one.
    longLine('b');
    std::string backup = read(path(1, true));
    EXPECT_EQ(backup.size(), 126u * 4093u);
    // Searching for a single letter works because the line header holds none of the lowercase fill
    // letters used here.
    EXPECT_EQ(backup.find('b'), std::string::npos);
    std::string fresh = read(path(1, false));
    EXPECT_EQ(fresh.size(), 4093u);
    EXPECT_EQ(fresh.back(), 'b');

    // A second rotation replaces the backup.
    log()->setMaxFileSize(5000);
    // The file holds only the 'b' line, 4093 bytes and below the new maximum, so this line is
    // still appended to it.
    longLine('c');  // 8186 bytes now, past 5000
    longLine('d');  // rotates first
    backup = read(path(1, true));
    EXPECT_EQ(backup.size(), 2u * 4093u);
    EXPECT_NE(backup.find('c'), std::string::npos);
    EXPECT_EQ(backup.find('a'), std::string::npos);
    fresh = read(path(1, false));
    EXPECT_EQ(fresh.size(), 4093u);
    EXPECT_EQ(fresh.back(), 'd');
}

// With a maximum of 0 there is no rotation by size, and the first line logged on a new day opens
// that day's file.
TEST_F(StreamLogSinks, DayChangeOpensTheNextFileWithoutMaximum)
{
    log()->setClock(&clock);
    log()->setMaxFileSize(0);
    log()->setFileName(base.c_str());
    // The statement below takes this call's line number from __LINE__ - 1, so nothing may be put
    // between the two.
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelError, "first\n");
    const int first = __LINE__ - 1;
    day().store(2);
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelError, "second\n");
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelInfo, "third\n");
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelNote, "dropped\n");
    // Comparing the whole content also shows that nothing from the second day reached the first
    // file.
    EXPECT_EQ(read(path(1, false)), "|12:30:45|[][f:" + std::to_string(first) + "]|ERR first\n");
    std::string next = read(path(2, false));
    EXPECT_NE(next.find("|ERR second\n"), std::string::npos) << next;
    EXPECT_NE(next.find("|INFO third\n"), std::string::npos) << next;
    EXPECT_EQ(next.find("dropped"), std::string::npos) << next;
}

// With a maximum set, a new day alone does not switch files; the dated name is chosen again only
// when the size forces a rotation.
TEST_F(StreamLogSinks, WithAMaximumTheDayFileIsKeptUntilItGrows)
{
    log()->setClock(&clock);
    log()->setFileName(base.c_str());
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelError, "first\n");
    day().store(2);
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelError, "second\n");
    EXPECT_NE(read(path(1, false)).find("second"), std::string::npos);
    EXPECT_FALSE(exists(path(2, false)));
    // Grown past the maximum on a later day: the old day's file goes to
    // today's backup and today's file starts.
    log()->setMaxFileSize(10);
    // The two earlier lines are already past 10 bytes, so the rotation happens before this line is
    // written, and the backup takes the date of day 2.
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelError, "third\n");
    EXPECT_FALSE(exists(path(1, false)));
    EXPECT_NE(read(path(2, true)).find("second"), std::string::npos);
    EXPECT_NE(read(path(2, false)).find("third"), std::string::npos);
}

// The directories under the temporary one do not exist, so the file cannot be opened. The callback
// must still receive the line, exactly once.
TEST_F(StreamLogSinks, AFileThatCannotBeOpenedLeavesTheOtherSinks)
{
    collectLines();
    log()->setFileName((dir + "/missing/dir/media").c_str());
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelError, "still here\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("still here"), std::string::npos);
}

TEST_F(StreamLogSinks, CallbackGetsTheLineAndModuleLevelsDecide)
{
    log()->setClock(&clock);
    collectLines();
    int obj = 0;
    // The statement below computes this call's line number, so the two have to stay next to each
    // other.
    STREAMSVR_LOG_MOD(STREAMSVR_MODULE_SESSION, CStreamLog::levelWarn, "tagged %d\n", 7);
    const int tagged = __LINE__ - 1;
    // Calls the logger without the macro, so the object, thread id, path and line number are all
    // chosen here.
    CStreamLog::instance()->printObj(&obj, 5, "a/b\\c.cpp", 9, nullptr, CStreamLog::levelError, "obj\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "|12:30:45|[StreamSvr#559528][StreamLogTest.cpp:" + std::to_string(tagged) +
                            "]|WARN tagged 7\n");
    char expected[128];
    std::snprintf(expected, sizeof expected, "|12:30:45|[][c.cpp:9]|ERR [%p], tid:5, obj\n",
                  static_cast<void*>(&obj));
    EXPECT_EQ(lines[1], expected);

    // A module's own entry decides for it alone.
    ASSERT_TRUE(log()->setModuleLevel("Test#1", CStreamLog::levelError));
    STREAMSVR_LOG_MOD("Test#1", CStreamLog::levelWarn, "dropped\n");
    STREAMSVR_LOG_MOD("Test#1", CStreamLog::levelError, "kept\n");
    ASSERT_TRUE(log()->setModuleLevel("Test#1", CStreamLog::levelDebug));
    STREAMSVR_LOG_MOD("Test#1", CStreamLog::levelDebug, "debug kept\n");
    STREAMSVR_LOG_MOD("Other#2", CStreamLog::levelDebug, "default drops\n");
    // Two lines from before plus "kept" and "debug kept". The second setModuleLevel call replaces
    // the module's entry, while Other#2 has none and falls under the default.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find("|ERR kept\n"), std::string::npos);
    EXPECT_NE(lines[3].find("|DEBUG debug kept\n"), std::string::npos);
    EXPECT_FALSE(log()->setModuleLevel("", 1));
    // An empty name and one of 32 characters are refused with false, and no entry is expected for
    // them.
    EXPECT_FALSE(log()->setModuleLevel(std::string(32, 'm').c_str(), 1));

    // Off again: nothing more arrives.
    log()->setCallback(Orvane::StreamSvr::StreamLogProc());
    STREAMSVR_LOG_AT("f", nullptr, CStreamLog::levelError, "after\n");
    EXPECT_EQ(lines.size(), 4u);
}
