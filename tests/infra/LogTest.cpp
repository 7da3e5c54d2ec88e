/*
 * Checks the logger from line layout to process abort, mostly by capturing standard error and
 * comparing it with the expected text and the returned character count. The time at the start of a
 * line varies, so its shape is checked apart from the rest. Log level, attached delegates and an
 * unfinished line are state that outlives a single call, so tests restore the level, detach what
 * they attach and finish the lines they open. Aborts and terminal colours are observed in child
 * processes.
 */
#include "infra/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ThreadId.h"

using namespace Orvane::Infra;
using testing::HasSubstr;
using testing::Not;

namespace {

class LogTest : public testing::Test
{
protected:
    // Level 6 lets through all the levels used here, 1 to 6; a test may lower it, and TearDown
    // sets 3 whatever happened.
    void SetUp() override { setPrintLogLevel(6); }
    void TearDown() override { setPrintLogLevel(3); }

    static std::string tid() { return std::to_string(Orvane::Platform::currentThreadId()); }
};

// "hh:mm:ss|"
bool isTimePrefix(const std::string& text)
{
    if (text.size() != 9)
        return false;
    // Indexes 2 and 5 leave remainder 2 and must be colons, the other six must be digits. Only the
    // shape is tested, so "99:99:99|" passes too.
    for (int i = 0; i < 8; ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if ((i % 3 == 2) ? text[i] != ':' : !digit)
            return false;
    }
    return text[8] == '|';
}

// Lines with their newline.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        // A last piece without a newline is kept as its own entry: "a\nb" gives "a\n" and "b".
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A line is "hh:mm:ss|" followed by the expected rest.
void expectLine(const std::string& line, const std::string& rest)
{
    // Must come before the cut at 9, since substr throws when the start lies beyond the end. A
    // failure here leaves only this helper; the calling test goes on.
    ASSERT_GE(line.size(), 9u) << line;
    EXPECT_TRUE(isTimePrefix(line.substr(0, 9))) << line;
    EXPECT_EQ(line.substr(9), rest);
}

// Stores copies of the texts, so they stay readable after the logging call is over; the mutex
// allows calls from several threads.
struct CCollector
{
    std::mutex mutex;
    std::vector<std::string> lines;
    void print(const char* text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    }
};

} // namespace

TEST_F(LogTest, LogLibNamePrefixAndResult)
{
    testing::internal::CaptureStderr();
    // The three calls cover a path with backslashes, one with slashes and a bare name, each
    // printed as the bare name. They also show that a null version leaves the field empty, as
    // "[ver:]".
    int n = logLibName(3, "Unknown", "C:\\work\\src\\Infra3\\Timer.cpp",
                       "Orvane::Infra::CTimerManager::CTimerManager", 42, "Unknown", "value %d\n", 7);
    int m = logLibName(2, "Unknown", "/work/src/infra/Thread.cpp", "F", 9, nullptr, "x\n");
    int k = logLibName(2, "Unknown", "Plain.cpp", "F", 1, "1.0", "y\n");
    std::string out = testing::internal::GetCapturedStderr();

    std::string first = "[Unknown] [ver:Unknown] warn Timer.cpp "
                        "Orvane::Infra::CTimerManager::CTimerManager 42 tid:" + tid() + " value 7\n";
    std::string second = "[Unknown] [ver:] error Thread.cpp F 9 tid:" + tid() + " x\n";
    std::string third = "[Unknown] [ver:1.0] error Plain.cpp F 1 tid:" + tid() + " y\n";
    std::vector<std::string> lines = splitLines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    expectLine(lines[0], first);
    expectLine(lines[1], second);
    expectLine(lines[2], third);
    // The returned count covers the whole line, with the 9 characters of time and the newline.
    EXPECT_EQ(n, static_cast<int>(9 + first.size()));
    EXPECT_EQ(m, static_cast<int>(9 + second.size()));
    EXPECT_EQ(k, static_cast<int>(9 + third.size()));
}

TEST_F(LogTest, FixedLevelPrinters)
{
    struct Case
    {
        int (*printer)(const char*, ...);
        const char* word;
    } cases[] = {
        {&errorf, "error "}, {&warnf, "warn  "}, {&infof, "info  "}, {&debugf, "debug "}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // The argument completes the word, "t" plus "ext", so the tail matches only if the
        // arguments are really formatted.
        int n = c.printer("t%s\n", "ext");
        std::string out = testing::internal::GetCapturedStderr();
        std::string tail = std::string("[] [ver:] ") + c.word + " tid:" + tid() + " text\n";
        ASSERT_GE(out.size(), 9u);
        EXPECT_TRUE(isTimePrefix(out.substr(0, 9))) << out;
        EXPECT_EQ(out.substr(9), tail);
        EXPECT_EQ(n, static_cast<int>(out.size()));
    }
    // The warning's word carries three blanks before the thread id.
    testing::internal::CaptureStderr();
    warnf("w\n");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[] [ver:] warn   tid:"));
}

TEST_F(LogTest, ThresholdDropsHigherLevels)
{
    for (int threshold : {3, 6}) {
        setPrintLogLevel(threshold);
        // With threshold 3, levels 1 to 3 must write and 4 to 6 must return 0 and write nothing;
        // with 6 all of them write. Capturing per level ties each output to its own return value.
        for (int level = 1; level <= 6; ++level) {
            testing::internal::CaptureStderr();
            int n = logLibName(level, "Unknown", "a.cpp", "f", 1, "Unknown", "level %d\n", level);
            std::string out = testing::internal::GetCapturedStderr();
            if (level <= threshold) {
                EXPECT_GT(n, 0) << threshold << "/" << level;
                EXPECT_EQ(static_cast<int>(out.size()), n);
            } else {
                EXPECT_EQ(n, 0) << threshold << "/" << level;
                EXPECT_EQ(out, "");
            }
        }
    }
    setPrintLogLevel(3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(infof("dropped\n"), 0);
    EXPECT_EQ(debugf("dropped\n"), 0);
    EXPECT_GT(errorf("kept\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("dropped"), std::string::npos);
}

TEST_F(LogTest, LineZeroWritesNeitherFileNorLine)
{
    testing::internal::CaptureStderr();
    logLibName(4, "Unknown", "src/Some.cpp", "Orvane::F", 0, "Unknown", "z\n");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.substr(9), "[Unknown] [ver:Unknown] info Orvane::F tid:" + tid() + " z\n");
}

TEST_F(LogTest, TextWithoutNewlineIsContinuedByAnotherThread)
{
    testing::internal::CaptureStderr();
    // No newline at the end, so the line stays open and the next call appends to it.
    int first = logLibName(3, "Unknown", "a.cpp", "f", 1, "Unknown", "part one, ");
    int second = 0;
    // The continuation adds its text alone: no prefix, and no trace of its own level, file or
    // thread. Its count is therefore 9, the length of "part two\n".
    std::thread other([&] { second = logLibName(6, "Unknown", "b.cpp", "g", 2, "Unknown", "part two\n"); });
    // Joining here fixes the order; otherwise the third call could be the one that continues the
    // open line.
    other.join();
    int third = logLibName(3, "Unknown", "a.cpp", "f", 1, "Unknown", "next\n");
    std::string out = testing::internal::GetCapturedStderr();

    std::string::size_type cut = out.find('\n');
    ASSERT_NE(cut, std::string::npos);
    std::string line = out.substr(0, cut + 1);
    EXPECT_EQ(line.substr(9), "[Unknown] [ver:Unknown] warn a.cpp f 1 tid:" + tid() + " part one, part two\n");
    EXPECT_EQ(second, static_cast<int>(std::strlen("part two\n")));
    // The two counts add up to the full line, so the prefix is counted once, by the call that
    // opened it.
    EXPECT_EQ(first + second, static_cast<int>(line.size()));
    EXPECT_EQ(third, static_cast<int>(out.size() - line.size()));
    EXPECT_THAT(out.substr(line.size()), HasSubstr("warn a.cpp f 1 tid:"));
}

TEST_F(LogTest, LongTextIsCutAndEndsTheLine)
{
    // Longer than the 8191 characters a call can write, prefix included.
    std::string text(10000, 'x');
    testing::internal::CaptureStderr();
    int n = logLibName(3, "Unknown", "a.cpp", "f", 1, "Unknown", "%s", text.c_str());
    int next = logLibName(3, "Unknown", "a.cpp", "f", 1, "Unknown", "after\n");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 8191);
    ASSERT_GE(out.size(), 8191u);
    // The last characters before the cut are still text, so no newline is put in to mark the end.
    EXPECT_EQ(out.substr(8191 - 4, 4), "xxxx");
    // The cut line counts as complete: the next call starts with a prefix.
    EXPECT_TRUE(isTimePrefix(out.substr(8191, 9))) << out.substr(8191);
    EXPECT_EQ(next, static_cast<int>(out.size() - 8191));
}

TEST_F(LogTest, PrintDelegatesGetEveryLine)
{
    CCollector collector;
    PrintProc proc(&CCollector::print, &collector);
    EXPECT_TRUE(attachPrint(proc));
    // An equal delegate is refused the second time, so a single detach is enough to remove it.
    EXPECT_FALSE(attachPrint(proc));
    // Same function but another object address, so it matches nothing attached. The address one
    // past the collector is only compared, never used for a call.
    EXPECT_FALSE(detachPrint(PrintProc(&CCollector::print, &collector + 1)));

    testing::internal::CaptureStderr();
    int n = logLibName(2, "Unknown", "a.cpp", "f", 5, "Unknown", "to delegates\n");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(detachPrint(proc));
    EXPECT_FALSE(detachPrint(proc));
    // This capture just keeps the line out of the test output; that the delegate misses it shows
    // in the collector's size of 1.
    testing::internal::CaptureStderr();
    errorf("not seen\n");
    testing::internal::GetCapturedStderr();

    ASSERT_EQ(collector.lines.size(), 1u);
    // The delegate receives the finished line, time prefix included, exactly as standard error
    // does.
    EXPECT_EQ(collector.lines[0], out);
    EXPECT_EQ(n, static_cast<int>(out.size()));
}

namespace {

// Logs through the macros; the expected texts come from the same compiler.
struct CMacroUser
{
    int line = 0;
    int member()
    {
        // Records the line of the macro call, which must stay directly below; anything put between
        // the two makes the expected number wrong. The same holds in statik.
        line = __LINE__ + 1;
        return LUMA_LOG_THIS(4, "count=%d\n", 3);
    }
    static int statik(int* line)
    {
        *line = __LINE__ + 1;
        return LUMA_LOG_STATIC(2, "static\n");
    }
};

// Counts evaluations of a macro argument, which shows whether the argument was touched at all.
int g_evaluated = 0;
int sideEffect()
{
    return ++g_evaluated;
}

} // namespace

TEST_F(LogTest, MacrosCaptureFileLineAndFunction)
{
    CMacroUser user;
    int staticLine = 0;
    testing::internal::CaptureStderr();
    int n = user.member();
    CMacroUser::statik(&staticLine);
    std::string out = testing::internal::GetCapturedStderr();

    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<void*>(&user));
    std::string file = Detail::baseName(__FILE__);
    // File and line appear twice: once in the header and once in the bracketed text that the macro
    // puts before the message. The member form also prints the object's address, which the static
    // form leaves out.
    std::string first = "[Unknown] [ver:Unknown] info " + file + " {anonymous}::CMacroUser::member "
        + std::to_string(user.line) + " tid:" + tid() + " [" + file + ":" + std::to_string(user.line)
        + "] this:" + address + " tid:" + tid() + ", count=3\n";
    std::string::size_type cut = out.find('\n');
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(out.substr(9, cut + 1 - 9), first);
    EXPECT_EQ(n, static_cast<int>(cut + 1));
    EXPECT_THAT(out.substr(cut + 1),
                HasSubstr("error " + file + " {anonymous}::CMacroUser::statik "
                          + std::to_string(staticLine) + " tid:" + tid() + " [" + file + ":"
                          + std::to_string(staticLine) + "] tid:" + tid() + ", static\n"));

    // Above the threshold the arguments are not even evaluated.
    setPrintLogLevel(3);
    // A plain function call would have evaluated sideEffect() first and left 1 here.
    g_evaluated = 0;
    EXPECT_EQ(LUMA_LOG(6, "%d\n", sideEffect()), 0);
    EXPECT_EQ(g_evaluated, 0);
}

namespace {

// The compiler describes this function with T unreplaced and the type in a trailing "[with T =
// int]", so the expected name keeps "<T>".
template <class T>
struct CPrettyHolder
{
    static const char* tmpl(T) { return __PRETTY_FUNCTION__; }
};

struct CPretty
{
    CPretty() { ctor = __PRETTY_FUNCTION__; }
    const char* ctor;
    const char* constMember() const { return __PRETTY_FUNCTION__; }
    // The operators must return bool, so they pass their text out through static pointers, which a
    // const member may still write.
    bool operator<(const CPretty&) const { s_less = __PRETTY_FUNCTION__; return false; }
    explicit operator bool() const { s_bool = __PRETTY_FUNCTION__; return true; }
    static const char* s_less;
    static const char* s_bool;
};
const char* CPretty::s_less = nullptr;
const char* CPretty::s_bool = nullptr;

std::string nameOf(const char* pretty)
{
    char out[256];
    Detail::functionNameFromPretty(pretty, out, sizeof(out));
    return out;
}

} // namespace

TEST(LogFunctionName, DerivedFromPrettyFunction)
{
    // The object's constructor and the two operator uses that follow fill the pointers, so they
    // must run before the table reads them.
    CPretty p;
    (void)(p < p);
    (void)static_cast<bool>(p);
    const char* lambda = [] { return __PRETTY_FUNCTION__; }();
    // Rows pair a compiler description with the name left after dropping return type, parameters
    // and trailing qualifiers. The hard ones are operators: "operator()(T)" must lose only its
    // second pair of parentheses, and "operator bool" and "operator new" contain a blank that does
    // not end a return type.
    struct Case
    {
        const char* pretty;
        const char* name;
    } cases[] = {
        {p.ctor, "{anonymous}::CPretty::CPretty"},
        {p.constMember(), "{anonymous}::CPretty::constMember"},
        {CPretty::s_less, "{anonymous}::CPretty::operator<"},
        {CPretty::s_bool, "{anonymous}::CPretty::operator bool"},
        {CPrettyHolder<int>::tmpl(1), "{anonymous}::CPrettyHolder<T>::tmpl"},
        {"bool Orvane::Infra::CThread::createThread()", "Orvane::Infra::CThread::createThread"},
        {"void Orvane::Infra::TSignal1<T>::operator()(T) [with T = int]",
         "Orvane::Infra::TSignal1<T>::operator()"},
        {"std::vector<std::pair<int, char> > Orvane::X::list(const char*) volatile &&",
         "Orvane::X::list"},
        {"const char* Orvane::Infra::getErrorMessage(unsigned int)", "Orvane::Infra::getErrorMessage"},
        {"static void* Orvane::X::operator new(std::size_t)", "Orvane::X::operator new"},
        {"int main()", "main"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameOf(c.pretty), c.name) << c.pretty;
    // Compared by substring, as the rest of a lambda's description depends on the function around
    // it.
    EXPECT_THAT(nameOf(lambda), HasSubstr("<lambda()>"));

    // Six bytes hold five characters and the terminator, so "Orvane::f" is cut to "Orvan" and the
    // result is 5, the length written and not the length needed.
    char small[6];
    EXPECT_EQ(Detail::functionNameFromPretty("void Orvane::f()", small, sizeof(small)), 5u);
    EXPECT_STREQ(small, "Orvan");
    // A null description gives an empty string and 0, and overwrites what the buffer held.
    EXPECT_EQ(Detail::functionNameFromPretty(nullptr, small, sizeof(small)), 0u);
    EXPECT_STREQ(small, "");

    EXPECT_STREQ(Detail::baseName("C:\\a\\b.cpp"), "b.cpp");
    EXPECT_STREQ(Detail::baseName("/a/b/c.cpp"), "c.cpp");
    EXPECT_STREQ(Detail::baseName("c.cpp"), "c.cpp");
    EXPECT_STREQ(Detail::baseName("dir/"), "");
}

namespace {

// Points three lines down, at the assertion inside checkPositive. Lines added or removed in
// between change the reported number and break the expected text.
const int g_assertLine = __LINE__ + 3;
void checkPositive(int value)
{
    LUMA_ASSERT(value > 0);
}

void writeToStderr(const char* text)
{
    std::fputs(text, stderr);
}

std::string assertionText()
{
    // Unlike the log lines, the assertion prints the file path as the compiler gives it, not cut
    // to the bare name.
    return std::string("***** Internal Program Error - assertion (value > 0) failed in void "
                       "{anonymous}::checkPositive(int): ")
        + __FILE__ + "(" + std::to_string(g_assertLine) + ")\n";
}

// Meant to run inside a death test's child process, so the changed level and the attached delegate
// end with that process.
void failAt(int threshold)
{
    setPrintLogLevel(threshold);
    // The abort line goes to standard output; mirror it to standard error so
    // the death test can see it.
    attachPrint(PrintProc(&writeToStderr));
    checkPositive(-1);
}

} // namespace

TEST(LogDeathTest, AssertionWritesItsTextAndAborts)
{
    // This style runs the test program again for each expected death instead of only forking,
    // which is more reliable when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The assertion text must appear at both thresholds, while the custom_abort line needs at
    // least 4: the level 3 run must lack it and the next one must show it.
    EXPECT_EXIT(failAt(3), testing::KilledBySignal(SIGABRT),
                testing::AllOf(HasSubstr(assertionText()), Not(HasSubstr("custom_abort"))));
    EXPECT_EXIT(failAt(4), testing::KilledBySignal(SIGABRT),
                testing::AllOf(HasSubstr(assertionText()), HasSubstr("custom_abort, line : 31\n")));
    // This variant puts the caller's message after the file and line.
    EXPECT_EXIT(assertionFailedMsg("a", "void f()", "f.cpp", 12, "why"),
                testing::KilledBySignal(SIGABRT),
                HasSubstr("***** Internal Program Error - assertion (a) failed in void f(): "
                          "f.cpp(12): why\n"));
}

TEST_F(LogTest, ColoursOnlyOnATerminal)
{
    // Not a terminal here: no escape sequences.
    testing::internal::CaptureStderr();
    errorf("plain\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr().find('\033'), std::string::npos);

    // On a pseudo-terminal the level's colour leads the line and a reset ends it.
    int master = -1;
    // Empties the buffer before the fork, or pending text could be written by both processes.
    std::fflush(stderr);
    // The child gets the pseudo-terminal as its standard streams, so there the logger sees a
    // terminal; the parent reads the other end through master.
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setPrintLogLevel(6);
        logLibName(3, "Unknown", "a.cpp", "f", 1, "Unknown", "yellow\n");
        // Level 6 opens the line and level 1 continues it, which tests that the first call alone
        // decides the colour.
        logLibName(6, "Unknown", "a.cpp", "f", 1, "Unknown", "cyan ");
        logLibName(1, "Unknown", "a.cpp", "f", 1, "Unknown", "still cyan\n");
        std::fflush(stderr);
        // Leaves at once, without running exit handlers or returning into the test runner a second
        // time.
        _exit(0);
    }
    std::string got;
    char buf[512];
    // Ends after 5 seconds of silence, at end of data or on a read error. On Linux the error is
    // the normal end, since reading the master fails once the child has closed its side.
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0)
            break;
        ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0)
            break;
        // Reads may split the output anywhere, even inside an escape sequence, so the search waits
        // until everything is collected.
        got.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Comes after the reading, because a child blocked on a full terminal buffer would never exit.
    waitpid(child, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status));
    std::string::size_type yellow = got.find("\033[33m");
    std::string::size_type cyan = got.find("\033[36m");
    ASSERT_NE(yellow, std::string::npos) << got;
    ASSERT_NE(cyan, std::string::npos) << got;
    EXPECT_LT(yellow, got.find("yellow"));
    // find gives the first reset, which belongs to the yellow line; the cyan line is checked with
    // rfind, the last one.
    EXPECT_LT(got.find("yellow"), got.find("\033[0m"));
    EXPECT_LT(cyan, got.find("cyan "));
    // The continued text changes no colour; the reset follows the line end.
    EXPECT_EQ(got.find("\033[35m"), std::string::npos);
    EXPECT_LT(got.find("still cyan"), got.rfind("\033[0m"));
}
