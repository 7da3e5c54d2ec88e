// Acceptance: the firmware upgrade exports against the test device's
// upgrader service, through the exported functions only.

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/ApiTestUtil.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

// What the progress delegate saw, and what it does from inside the call.
struct Progress
{
    // Guards reports and is the lock paired with cv. The fields that steer the delegate are set
    // before an upgrade starts.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::uint32_t>> reports;
    QVIX_HANDLE login = 0;
    int stopAt = 0;    // QVIX_StopUpgrader from inside report number stopAt
    int logoutAt = 0;  // QVIX_Logout from inside report number logoutAt
    // -1 means that no stop or logout has been made from inside the delegate yet; tests wait for
    // it to change.
    std::atomic<int> insideResult{-1};
    std::atomic<int> returned{0};  // calls that have left the delegate

    size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return reports.size();
    }
    // The predicate runs with the mutex held, so it must read the fields directly. Calling count()
    // from it would lock the same mutex twice.
    bool waitFor(const std::function<bool()>& done, int ms = 20000)
    {
        std::unique_lock<std::mutex> g(mutex);
        return cv.wait_for(g, std::chrono::milliseconds(ms), done);
    }
    // Looks at the newest report only, so a state that another one has already replaced is not
    // found.
    bool waitState(const std::string& state, int ms = 20000)
    {
        return waitFor([&] { return !reports.empty() && reports.back().first == state; }, ms);
    }
};

// Works in three steps: record the report under the lock, run the requested stop or logout without
// it, then lock again to wake the waiters. The notification comes last so that a woken test finds
// insideResult already set.
void onProgress(const char* state, std::uint32_t progress, QVIX_USER user)
{
    Progress* p = reinterpret_cast<Progress*>(user);
    int n;
    {
        std::lock_guard<std::mutex> g(p->mutex);
        p->reports.emplace_back(state ? state : "(null)", progress);
        n = static_cast<int>(p->reports.size());
    }
    // Reports are counted from 1, so a stopAt or logoutAt of 0 never matches. The mutex is free
    // here, which lets the test thread read the reports while the export runs.
    if (n == p->stopAt)
        p->insideResult = QVIX_StopUpgrader(p->login);
    if (n == p->logoutAt)
        p->insideResult = QVIX_Logout(p->login);
    {
        std::lock_guard<std::mutex> g(p->mutex);
        p->cv.notify_all();
    }
    ++p->returned;  // the last touch of *p
}

class UpgraderTest : public ApiTest::LoggedInTest
{
protected:
    UpgraderTest() { m_withRtsp = false; }

    void SetUp() override
    {
        // The base fixture logs in first; the delegate needs its own copy of the handle to stop or
        // log out from inside a report.
        ApiTest::LoggedInTest::SetUp();
        progress.login = login;
    }

    void TearDown() override
    {
        // Some tests log out from a progress callback: no verdict on this one.
        if (login)
            QVIX_Logout(login);
        // Cleared before the base teardown runs, so that it does not find a handle that is already
        // logged out.
        login = 0;
        ApiTest::LoggedInTest::TearDown();
        for (const std::string& f : files)
            std::remove(f.c_str());
    }

    // A firmware file of the given size with a recognisable pattern.
    std::string firmware(size_t size)
    {
        // The process id and the number of files made so far keep the names apart: the first file
        // of a test ends in _0, the next in _1.
        std::string path = "/tmp/luma_fw_" + std::to_string(::getpid()) + "_" + std::to_string(files.size());
        std::string bytes(size, '\0');
        // The low byte of i * 131 repeats every 256 bytes; mixing in i >> 8 makes neighbouring
        // blocks of 256 differ, so a lost or swapped chunk shows up in the comparison.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131) ^ (i >> 8));
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files.push_back(path);
        // Holds the bytes of the latest file only.
        contents = bytes;
        return path;
    }

    int start(const std::string& path)
    {
        // Only launches the upgrade. A result of 1 says that the worker was started, not that the
        // file could be read; later failures arrive through the delegate.
        return QVIX_UpgraderOnline(login, path.c_str(), QVIX_UpgradeCallBack(&onProgress),
                                   reinterpret_cast<QVIX_USER>(&progress));
    }

    ApiTest::UpgraderService service{dev};
    Progress progress;
    std::vector<std::string> files;
    std::string contents;
};

TEST_F(UpgraderTest, UploadsInChunksAndReportsProgress)
{
    EXPECT_EQ(start(firmware(100000)), 1);
    // The poll's "Succeeded" already satisfies this wait, while the final report may still be on
    // its way. The stop below joins the worker, and only after it is the count of ten reports
    // settled.
    ASSERT_TRUE(progress.waitState("Succeeded"));
    EXPECT_EQ(QVIX_StopUpgrader(login), 1);  // joins the finished worker

    EXPECT_EQ(service.data(), contents);
    std::vector<size_t> chunks = service.attachments();
    std::vector<unsigned> lengths = service.lengths();
    ASSERT_EQ(chunks.size(), 63u);  // 62 chunks of 1600 bytes and one of 800
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i], i + 1 < chunks.size() ? 1600u : 800u) << i;
        // The length announced for each chunk has to match the bytes attached to it.
        EXPECT_EQ(lengths[i], chunks[i]) << i;
    }
    // rfind with position 0 tests for the prefix. The factory call is left out because it comes
    // before there is an object to name; the other upgrader calls carry the object number 7.
    for (const DevSim::Request& r : dev.requests())
        if (r.method.rfind("upgrader.", 0) == 0 && r.method != "upgrader.factory.instance") {
            EXPECT_EQ(r.message.json["object"].asInt(), 7) << r.method;
            if (r.method == "upgrader.appendData") {
                EXPECT_EQ(r.message.json["params"]["totalLength"].asUInt(), 100000u);
            }
        }
    EXPECT_EQ(dev.requestCount("upgrader.factory.instance"), 1);
    EXPECT_EQ(dev.requestCount("upgrader.prepare"), 1);
    EXPECT_EQ(dev.requestCount("upgrader.execute"), 1);
    EXPECT_EQ(dev.requestCount("upgrader.cancel"), 0);

    // Reports after chunks 1, 11, ..., 61, then before execute, the poll
    // that sees "Succeeded", and the final one.
    std::lock_guard<std::mutex> g(progress.mutex);
    ASSERT_EQ(progress.reports.size(), 10u);
    EXPECT_EQ(progress.reports[0], std::make_pair(std::string("Upgrading"), 1u));
    EXPECT_EQ(progress.reports[1].second, 11u);
    EXPECT_EQ(progress.reports[6].second, 61u);
    EXPECT_EQ(progress.reports[7].first, "Upgrading");
    EXPECT_EQ(progress.reports[8], std::make_pair(std::string("Succeeded"), 100u));
    EXPECT_EQ(progress.reports[9], std::make_pair(std::string("Succeeded"), 100u));
}

TEST_F(UpgraderTest, SizeOfWholeChunksEndsWithAnEmptyAppend)
{
    // 3200 bytes are exactly two chunks of 1600, so there is no short chunk at the end. An append
    // of length 0 follows instead.
    start(firmware(3200));
    ASSERT_TRUE(progress.waitState("Succeeded"));
    QVIX_StopUpgrader(login);
    EXPECT_EQ(service.lengths(), (std::vector<unsigned>{1600, 1600, 0}));
}

TEST_F(UpgraderTest, StopCancelsAndJoins)
{
    // At 100 ms a chunk the 200 chunks would take about 20 s, so the stop after the first report
    // falls well inside the transfer.
    service.appendDelayMs = 100;
    start(firmware(1000000));  // 200 chunks of 5000 bytes
    ASSERT_TRUE(progress.waitFor([&] { return !progress.reports.empty(); }));
    EXPECT_EQ(QVIX_StopUpgrader(login), 1);
    // Joined: the cancel went out and nothing is reported any more.
    EXPECT_EQ(dev.requestCount("upgrader.cancel"), 1);
    size_t reports = progress.count();
    size_t appended = service.lengths().size();
    EXPECT_LT(appended, 200u);
    EXPECT_EQ(appended > 0 ? service.attachments()[0] : 0u, 5000u);
    ::usleep(300000);
    // The pause is three chunk delays long, enough for a worker that was still running to report
    // again.
    EXPECT_EQ(progress.count(), reports);
    EXPECT_EQ(dev.requestCount("upgrader.execute"), 0);

    // A later upgrade starts uncancelled.
    progress.reports.clear();
    // The first worker has been joined, so the service and the reports can be reset without a
    // race. The new upgrade must not inherit the earlier cancel.
    service.appendDelayMs = 0;
    start(firmware(4000));
    EXPECT_TRUE(progress.waitState("Succeeded"));
}

TEST_F(UpgraderTest, LogoutCancelsAndJoinsBeforeTheSessionGoes)
{
    service.appendDelayMs = 50;
    start(firmware(1000000));
    ASSERT_TRUE(progress.waitFor([&] { return !progress.reports.empty(); }));
    // The logout has to end the running upgrade itself, as no stop is called before it.
    EXPECT_EQ(QVIX_Logout(login), 1);
    login = 0;
    size_t reports = progress.count();
    // The cancel went out on the session before its logout.
    int cancelAt = -1, logoutAt = -1, i = 0;
    // Walks the requests in the order the device received them and keeps the position of the
    // cancel and of the logout, so their order can be compared.
    for (const DevSim::Request& r : dev.requests()) {
        if (r.method == "upgrader.cancel")
            cancelAt = i;
        if (r.method == "global.logout")
            logoutAt = i;
        ++i;
    }
    EXPECT_GE(cancelAt, 0);
    EXPECT_GT(logoutAt, cancelAt);
    ::usleep(200000);
    EXPECT_EQ(progress.count(), reports);
}

TEST_F(UpgraderTest, FailureStateDuringTransferCancels)
{
    // The device answers with this failure state while chunks are still being sent. The upload
    // ends after the first chunk with a cancel, and no further report is made.
    service.duringTransfer = "HWVerifyFailed";
    start(firmware(50000));
    ASSERT_TRUE(progress.waitFor([&] { return !progress.reports.empty(); }));
    ASSERT_TRUE(dev.waitForRequests(1, 5000, "upgrader.cancel"));
    EXPECT_EQ(QVIX_StopUpgrader(login), 1);
    EXPECT_EQ(progress.count(), 1u);
    EXPECT_EQ(service.lengths().size(), 1u);
    EXPECT_EQ(dev.requestCount("upgrader.execute"), 0);
}

TEST_F(UpgraderTest, MissingFileAndRefusedPrepareReportFailed)
{
    // A file that cannot be opened is not refused by the start. It is reported as "Failed" with
    // progress 0, and the device never sees a prepare.
    EXPECT_EQ(start("/nonexistent/firmware.bin"), 1);
    ASSERT_TRUE(progress.waitState("Failed"));
    QVIX_StopUpgrader(login);
    // Read without the lock because the stop above has joined the worker.
    EXPECT_EQ(progress.reports.back().second, 0u);
    EXPECT_EQ(dev.requestCount("upgrader.prepare"), 0);

    service.prepareOk = false;
    progress.reports.clear();
    start(firmware(5000));
    ASSERT_TRUE(progress.waitState("Failed"));
    QVIX_StopUpgrader(login);
    EXPECT_EQ(progress.count(), 1u);
    // A refused prepare ends the upgrade before any data is sent.
    EXPECT_EQ(dev.requestCount("upgrader.appendData"), 0);
}

TEST_F(UpgraderTest, StopAndLogoutFromInsideTheDelegate)
{
    service.appendDelayMs = 20;
    // The first report triggers the stop on the worker's own thread, where a join would wait for
    // itself.
    progress.stopAt = 1;
    start(firmware(200000));
    ASSERT_TRUE(progress.waitFor([&] { return progress.insideResult != -1; }));
    EXPECT_EQ(progress.insideResult, 1);
    // The cancel may go out after the delegate's stop has returned, so the test waits for it and
    // does not count at once.
    ASSERT_TRUE(dev.waitForRequests(1, 5000, "upgrader.cancel"));
    EXPECT_EQ(QVIX_StopUpgrader(login), 1);

    // Every field of the first round is reset between two workers; insideResult must return to -1,
    // or the next wait would end at once.
    progress.reports.clear();
    progress.insideResult = -1;
    progress.returned = 0;
    progress.stopAt = 0;
    progress.logoutAt = 1;
    start(firmware(200000));
    ASSERT_TRUE(progress.waitFor([&] { return progress.insideResult != -1; }));
    EXPECT_EQ(progress.insideResult, 1);
    login = 0;  // logged out inside the delegate
    EXPECT_TRUE(dev.waitForRequests(1, 5000, "global.logout"));
    // The worker ends on its own, without the session: no further report.
    ASSERT_TRUE(ApiTest::waitUntil([&] { return progress.returned.load() == 1; }));
    ::usleep(200000);
    EXPECT_EQ(progress.count(), 1u);
    EXPECT_EQ(progress.returned.load(), 1);
}

TEST_F(UpgraderTest, GetStateReturnsTheDevicesState)
{
    std::string state = "untouched";
    std::uint32_t value = 42;
    // The output arguments start with values the device does not send, so the comparison shows
    // that both were written.
    EXPECT_EQ(QVIX_GetStateUpgradeEx(login, &state, &value), 1);
    EXPECT_EQ(state, "Upgrading");
    EXPECT_EQ(value, 0u);

    dev.onMethod("upgrader.getState", [](const DevSim::Request&) {
        Json::Value r;
        r["result"] = false;
        return DevSim::Reply::of(r);
    });
    state = "untouched";
    // A reply whose result is false makes the export return 0 and leave the caller's string alone.
    EXPECT_EQ(QVIX_GetStateUpgradeEx(login, &state, &value), 0);
    EXPECT_EQ(state, "untouched");
    EXPECT_EQ(QVIX_StopUpgrader(login), 1);  // no worker ever ran
}

} // namespace
