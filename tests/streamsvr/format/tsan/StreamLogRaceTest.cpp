// The media-library log's sinks switched on and off while threads log:
// every line a live callback is given is whole, and none arrives once the
// callback is replaced. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "streamsvr/format/StreamLog.h"

using Orvane::StreamSvr::CStreamLog;
using Orvane::StreamSvr::StreamLogProc;

namespace {

// The counts are atomic because four workers log while the test thread sets retired.
struct Counter
{
    std::atomic<int> lines{0};
    std::atomic<int> torn{0};
    std::atomic<bool> retired{false};
    std::atomic<int> late{0};
    void onLine(const char* line)
    {
        if (retired.load())
            late.fetch_add(1);
        std::string s(line);
        // A missing prefix ends the test early, so back() is not reached for an empty line.
        if (s.find("|ERR worker ") == std::string::npos || s.back() != '\n')
            torn.fetch_add(1);
        lines.fetch_add(1);
    }
};

} // namespace

TEST(StreamLogRace, SinksChangeWhileThreadsLog)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/streamlog-race-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = std::string(pattern) + "/media";
    CStreamLog* log = CStreamLog::instance();
    log->setConsole(false);
    log->setMaxFileSize(4096);

    std::atomic<bool> stop(false);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            while (!stop.load())
                STREAMSVR_LOG_AT("race.cpp", nullptr, CStreamLog::levelError, "worker %d\n", t);
        });

    // Sized once and never grown, as the callback holds pointers to the elements.
    std::vector<Counter> counters(20);
    for (Counter& c : counters) {
        log->setCallback(StreamLogProc(&Counter::onLine, &c));
        // The first round runs without a file name, the later ones with one; the module level
        // meanwhile cycles through 0 to 6.
        log->setFileName(&c == &counters[0] ? "" : base.c_str());
        log->setModuleLevel("Race#1", static_cast<int>(&c - &counters[0]) % 7);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        log->setCallback(StreamLogProc());
        // Set only after setCallback has returned. A call that begins later is counted as late.
        c.retired.store(true);
    }
    stop.store(true);
    // Joining comes before the counts are read and before the counters go out of scope.
    for (std::thread& t : workers)
        t.join();
    // The log is one shared instance, so its settings are put back for other tests.
    log->setFileName("");
    log->setMaxFileSize(CStreamLog::defaultMaxFileSize);
    log->setConsole(true);

    int total = 0;
    for (Counter& c : counters) {
        EXPECT_EQ(c.torn.load(), 0);
        EXPECT_EQ(c.late.load(), 0);
        total += c.lines.load();
    }
    // Without any line delivered, the zero checks above would prove nothing.
    EXPECT_GT(total, 0);
    std::string cmd = std::string("rm -rf '") + pattern + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
