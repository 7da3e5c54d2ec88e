#ifndef LUMA_TESTS_SUPPORT_COMMONTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_COMMONTESTSUPPORT_H

// Helpers shared by every test folder that need nothing of the library, so
// that tests linked to the shared library alone can use them too.

#include <gtest/gtest.h>

#include <dirent.h>

#if defined(__SANITIZE_ADDRESS__)
#define LUMA_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMA_TEST_LSAN 1
#endif
#endif
#ifdef LUMA_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace LumaTest {

// Polls pred every 2 ms until it holds or ms milliseconds have passed; the
// result of a last try.
template <class Pred>
bool waitUntil(Pred pred, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// Standard output of a shell command; its exit status (as pclose gives it)
// through status.
inline std::string runCommand(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = ::pclose(p);
    if (status)
        *status = st;
    return out;
}

// What a test's standard error received while f ran (the console of both
// logs).
inline std::string captureStderr(const std::function<void()>& f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// Under scripts/test.sh (LUMA_REQUIRE_PEERS=1) the third-party peers are
// installed, so a peer that cannot start is a failure; in runs by hand the
// test skips with the reason.
inline bool peersRequired()
{
    const char* v = std::getenv("LUMA_REQUIRE_PEERS");
    return v && *v && std::string(v) != "0";
}

// Entries of a /proc directory (-1 when it cannot be read).
inline int countDir(const char* path)
{
    DIR* d = opendir(path);
    if (d == nullptr)
        return -1;
    int n = 0;
    while (struct dirent* e = readdir(d))
    {
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(d);
    return n - (std::strcmp(path, "/proc/self/fd") == 0 ? 1 : 0);  // the DIR itself
}

// The process's open descriptors and threads.
inline int openFds()
{
    return countDir("/proc/self/fd");
}

inline int threadCount()
{
    return countDir("/proc/self/task");
}

// The names of the process's threads (their kernel names, at most 15
// characters), one per thread.
inline std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr)
        return names;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string name;
        if (std::FILE* f = std::fopen(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), "r")) {
            char text[64] = {0};
            if (std::fgets(text, sizeof(text), f))
                name = text;
            std::fclose(f);
        }
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    closedir(d);
    return names;
}

// True when LeakSanitizer finds no leaked block right now (it prints what it
// finds); always true in builds without it.
inline bool noLeaksNow()
{
#ifdef LUMA_TEST_LSAN
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
}

} // namespace LumaTest

// Ends the current test because its peer is missing: a failure when peers
// are required, a skip otherwise. Use inside a test body or SetUp.
#define LUMA_PEER_MISSING(why)                                         \
    do {                                                               \
        if (::LumaTest::peersRequired())                               \
            GTEST_FAIL() << "test peer cannot start: " << (why);       \
        else                                                           \
            GTEST_SKIP() << (why);                                     \
    } while (0)

#endif
