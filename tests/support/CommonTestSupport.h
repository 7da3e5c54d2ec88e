#ifndef LUMA_TESTS_SUPPORT_COMMONTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_COMMONTESTSUPPORT_H

// Helpers shared by every test folder that need nothing of the library, so
// that tests linked to the shared library alone can use them too.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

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
