// Acceptance: the exports before QVIX_Init and after its last QVIX_Cleanup
// refuse at once, each with one warning, touching no socket and leaving
// nothing behind; the last QVIX_Cleanup stops and logs out what the
// application left open. The pure helpers (AES, the stubs, the JSON
// wrappers) work without QVIX_Init.
//
// A binary of its own: a test here needs a process in which no QVIX_Init is
// left unmatched. ctest runs each test in a process of its own, and every
// test here leaves the library as it found it, so a run of the whole binary
// holds too.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"
#include "support/RecordFileSupport.h"
#include "support/RtmpTestUtil.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

// Counts lines, not occurrences: a line holding the text twice counts once, and an empty log gives
// 0.
int linesWith(const std::string& log, const std::string& part)
{
    std::istringstream lines(log);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// The threads of the process but the timer service's ("TimerManager" and
// its "[Pooled]" threads), which lives with the process once a timer ran.
int ownThreads()
{
    int n = 0;
    for (const std::string& name : LumaTest::threadNames())
        n += name == "TimerManager" || name == "[Pooled]" ? 0 : 1;
    return n;
}

// One row of the refusal table. The name is used twice, in failure messages and as the start of
// the warning looked for in the log, so it must be spelled exactly like the export.
struct Call
{
    const char* name;
    // long is the common type for exports that answer with a bool, an int or a handle, so a single
    // comparison serves them all.
    std::function<long()> call;
    long refused;  // the export's failure value
};

// Every export that needs the library running, called with a handle that
// would be valid (or was, before the last QVIX_Cleanup).
std::vector<Call> runningExports(QVIX_HANDLE login, QVIX_HANDLE handle)
{
    // The calls run after this function has returned, and they take pointers to these objects.
    // Statics still exist then; a lambda does not capture them but refers to them directly.
    static QVIX_RECORDFILE_INFO record = LumaTest::simRecordFile();
    static QVIX_TIME t0{2024, 1, 2, 3, 4, 5}, t1{2024, 1, 2, 3, 5, 5};
    static QVIX_FACE_PERSON_INFO person{};
    person.structSize = sizeof(person);
    person.operation = 1;
    static char buffer[256];
    static unsigned char bytes[64];
    static std::uint32_t w, h;
    static int iw, ih;
    static std::string state;
    // Unlike the statics above, this is a local string, so each lambda that needs it keeps its own
    // copy.
    const std::string path = ::testing::TempDir() + "lifecycle_download.ovx";
    // The expected value is 0 except for two exports that can only answer 1; for those the warning
    // alone shows the refusal. QVIX_LoginEx is not in the table because it also reports through
    // its error argument; the tests check it separately.
    return {
        {"QVIX_Logout", [=] { return (long)QVIX_Logout(login); }, 0},
        {"QVIX_SetDisconnectCallBack", [=] { return (long)QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(), 0); }, 0},
        {"QVIX_SetAutoReconnect", [=] { return (long)QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(), 0); }, 0},
        {"QVIX_SetDVRMessCallBack", [=] { return (long)QVIX_SetDVRMessCallBack(login, nullptr, 0); }, 0},
        {"QVIX_SetCustomerInfo", [=] { return (long)QVIX_SetCustomerInfo(login, "{}"); }, 0},
        {"QVIX_StartListenEx", [=] { return (long)QVIX_StartListenEx(login); }, 0},
        {"QVIX_StopListen", [=] { return (long)QVIX_StopListen(login); }, 0},
        {"QVIX_RealPlayEx", [=] { return (long)QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(), 0, 0, 0); }, 0},
        {"QVIX_StopRealPlayEx", [=] { return (long)QVIX_StopRealPlayEx(login, handle); }, 0},
        {"QVIX_AdjustFluency", [=] { return (long)QVIX_AdjustFluency(login, handle, 1); }, 0},
        {"QVIX_GetStatiscFlux", [=] { return (long)QVIX_GetStatiscFlux(login, handle); }, 0},
        {"QVIX_PlayBackByRecordFileEx", [=] { return (long)QVIX_PlayBackByRecordFileEx(login, &record, 0, QVIX_PosCallBack(), 0, QVIX_DataCallBack(), 0); }, 0},
        {"QVIX_PlayBackByTimeEx", [=] { return (long)QVIX_PlayBackByTimeEx(login, 0, &t0, &t1, "", 0, QVIX_PosCallBack(), 0, QVIX_DataCallBack(), 0); }, 0},
        {"QVIX_SeekPlayBack", [=] { return (long)QVIX_SeekPlayBack(handle, 0, 0); }, 0},
        {"QVIX_FastPlayBack", [=] { return (long)QVIX_FastPlayBack(handle, 4.0f); }, 0},
        {"QVIX_StopPlayBack", [=] { return (long)QVIX_StopPlayBack(handle); }, 1},  // its only answer
        {"QVIX_DownloadByRecordFile", [=] { return (long)QVIX_DownloadByRecordFile(login, &record, path.c_str(), QVIX_PosCallBack(), 0); }, 0},
        {"QVIX_DownloadByTime", [=] { return (long)QVIX_DownloadByTime(login, 0, 0, &t0, &t1, "", path.c_str(), QVIX_TimeDownloadPosCallBack(), 0); }, 0},
        {"QVIX_GetDownloadPos", [=] { return (long)QVIX_GetDownloadPos(handle, &w, &h); }, 0},
        {"QVIX_StopDownload", [=] { return (long)QVIX_StopDownload(handle); }, 0},
        {"QVIX_StartTalkEx", [=] { return (long)QVIX_StartTalkEx(login, 0, nullptr, 0); }, 0},
        {"QVIX_TalkSendData", [=] { return (long)QVIX_TalkSendData(handle, buffer, 10); }, 0},
        {"QVIX_StopTalkEx", [=] { return (long)QVIX_StopTalkEx(handle); }, 0},
        {"QVIX_SyncRequest", [=] { return (long)QVIX_SyncRequest(login, "{\"method\":\"a.b\"}", buffer, sizeof(buffer)); }, 0},
        {"QVIX_GetBmpDataByJ7", [=] { return (long)QVIX_GetBmpDataByJ7(login, "a", "b", 1, bytes, &w, &h); }, 0},
        {"QVIX_GetBackupGainMap", [=] { return (long)QVIX_GetBackupGainMap(login, 1, buffer, 64, buffer + 64, 64); }, 0},
        {"QVIX_GetNucRawData", [=] { return (long)QVIX_GetNucRawData(login, 1, 0, buffer, 64, &iw, &ih); }, 0},
        {"QVIX_GetHeatMapsDirectly", [=] { return (long)QVIX_GetHeatMapsDirectly(login, 1, QVIX_DeviceDataCallBack(), 0); }, 0},
        {"QVIX_TemperCorrection", [=] { return (long)QVIX_TemperCorrection(login, 1, QVIX_DeviceDataCallBack(), 0); }, 0},
        {"QVIX_GetHeatmapByCGI", [=] { return (long)QVIX_GetHeatmapByCGI(login, "s", QVIX_HeatMapCGICallBack(), 0); }, 0},
        {"QVIX_SendCGIRequest", [=] { return (long)QVIX_SendCGIRequest(login, "/cgi-bin/a.cgi", QVIX_CGIDataCallBack(), 0); }, 0},
        {"QVIX_SendHttpRequest", [=] { return (long)QVIX_SendHttpRequest(login, "/a", "s", QVIX_CGIDataCallBack(), 0); }, 0},
        {"QVIX_PostHttpRequest", [=] { return (long)QVIX_PostHttpRequest(login, "/a", "f", "b", 1, "s", QVIX_CGIDataCallBack(), 0); }, 0},
        {"QVIX_StopCGIRequest", [=] { return (long)QVIX_StopCGIRequest(0, handle); }, 0},
        {"QVIX_UpgraderOnline", [=] { return (long)QVIX_UpgraderOnline(login, "/nonexistent", QVIX_UpgradeCallBack(), 0); }, 0},
        {"QVIX_StopUpgrader", [=] { return (long)QVIX_StopUpgrader(login); }, 0},
        {"QVIX_GetStateUpgradeEx", [=] { return (long)QVIX_GetStateUpgradeEx(login, &state, &w); }, 0},
        {"QVIX_OperateFaceRecognitionDB", [=] { return (long)QVIX_OperateFaceRecognitionDB(login, &person, buffer, 0); }, 0},
        {"QVIX_UploadFile", [=] { return (long)QVIX_UploadFile(login, "/nonexistent", "/mnt", "f"); }, 0},
        {"QVIX_DownloadFile", [=] { return (long)QVIX_DownloadFile(login, "/mnt", "/tmp/luma_nofile", "f"); }, 0},
        {"QVIX_RealLoadPictureEx", [=] { return (long)QVIX_RealLoadPictureEx(login, 1, 0, 1, nullptr, 0, 0); }, 0},
        {"QVIX_StopLoadPic", [=] { return (long)QVIX_StopLoadPic(handle); }, 0},
        {"QVIX_Trans2base24Data", [=] { return (long)QVIX_Trans2base24Data(login, buffer, bytes, 3); }, 0},
        {"QVIX_Cleanup", [] { return (long)QVIX_Cleanup(); }, 1},  // its only answer
    };
}

// Each refuses with its failure value and exactly one warning naming it.
void expectRefusedOneWarningEach(QVIX_HANDLE login, QVIX_HANDLE handle)
{
    for (const Call& c : runningExports(login, handle)) {
        // No row expects -7, so a call that never stored its answer can't pass for a refusal.
        long result = -7;
        // stderr is captured anew for each call, so the lines counted below belong to this export
        // alone.
        std::string log = LumaTest::captureStderr([&] { result = c.call(); });
        EXPECT_EQ(result, c.refused) << c.name;
        EXPECT_EQ(linesWith(log, std::string(c.name) + " called before QVIX_Init"), 1) << c.name << ":\n" << log;
        // The first count finds the warning with the right name, this one covers all warnings.
        // Together they rule out a second warning of another kind, for instance from an export
        // that calls another one inside.
        EXPECT_EQ(linesWith(log, "warn "), 1) << c.name << ":\n" << log;
    }
}

TEST(BeforeInit, EveryExportRefusesAtOnceAndLeavesNothing)
{
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    // Taken after the simulator has started, so its sockets and threads are part of the baseline
    // and only what the refused calls leave would change the numbers.
    const int fds = LumaTest::openFds();
    const int threads = LumaTest::threadCount();

    // Both start with values the refusal doesn't give, 77 against 3 and 1 against 0, so the checks
    // show that the call really wrote them.
    int error = 77;
    QVIX_HANDLE login = 1;
    std::string log = LumaTest::captureStderr([&] {
        login = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0, 554, &error);
    });
    EXPECT_EQ(login, 0);
    EXPECT_EQ(error, 3);
    EXPECT_EQ(linesWith(log, "QVIX_LoginEx called before QVIX_Init"), 1) << log;
    EXPECT_EQ(linesWith(log, "warn "), 1) << log;
    // A failed connection attempt would also end without a login. No such line may appear, because
    // the call has to refuse before it tries to connect.
    EXPECT_EQ(linesWith(log, "Connect failed"), 0) << log;

    int dummy = 0;
    // The address of a local variable is a handle value that is not null and that the library
    // never gave out.
    const QVIX_HANDLE unknown = reinterpret_cast<QVIX_HANDLE>(&dummy);
    expectRefusedOneWarningEach(unknown, unknown);

    // The simulator is the witness that the login opened no connection: it was listening on the
    // very port the call named.
    EXPECT_EQ(dev.connectionCount(), 0);
    EXPECT_EQ(LumaTest::openFds(), fds);
    // Counts every thread, the timer service included, because a refused call must not start that
    // either. The tests that really log in use ownThreads instead.
    EXPECT_EQ(LumaTest::threadCount(), threads);
    EXPECT_TRUE(LumaTest::noLeaksNow());
}

// Pure helpers: no device, no thread, nothing of a running library.
TEST(BeforeInit, HelpersWorkWithoutInit)
{
    // All the calls run inside one capture, so the check at the end covers the warnings of every
    // helper at once.
    std::string log = LumaTest::captureStderr([] {
        // One AES block: 'a' followed by 15 zero bytes. Both directions report 16 bytes, and the
        // round trip has to give the same block back.
        const unsigned char plain[16] = {'a'};
        unsigned char sealed[16], opened[16];
        EXPECT_EQ(QVIX_AES_Encrypt("key", 128, 0, plain, 16, sealed, 16), 16);
        EXPECT_EQ(QVIX_AES_Decrypt("key", 128, 0, sealed, 16, opened, 16), 16);
        EXPECT_EQ(std::memcmp(plain, opened, 16), 0);
        Json::Value value;
        value["a"] = 1;
        Json::FastWriterWrapper text(value, 0);
        // The text is compared exactly, with the spaces inside the braces and the newline at the
        // end.
        EXPECT_STREQ(text.data(), "{ \"a\" : 1 }\n");
        // From here on the stubs: those that return a value answer 0 whatever they are given here,
        // and the last three only have to return.
        EXPECT_EQ(QVIX_GetLastError(), 0);
        EXPECT_EQ(QVIX_RecordStart(), 0);
        EXPECT_EQ(QVIX_RecordStop(), 0);
        EXPECT_EQ(QVIX_SetDeviceMode(1, 2, 3), 0);
        EXPECT_EQ(QVIX_QueryDevState(1, 2, 3, 4, 5, 6), 0);
        EXPECT_EQ(QVIX_QuerySystemInfo(1, 2, 3, 4, 5, 6), 0);
        EXPECT_EQ(QVIX_GetDevConfig(1, 2, 3, 4, 5, 6, 7), 0);
        QVIX_SetNetworkParam(1);
        InitSvrModule(1);
        QVIX_AudioDec(1, 2);
    });
    EXPECT_EQ(linesWith(log, "warn "), 0) << log;
}

// After the last QVIX_Cleanup the library is as before QVIX_Init; an inner
// one keeps everything; a new QVIX_Init works as the first.
TEST(AfterCleanup, TheLastCleanupEndsTheLoginAndTheExportsRefuseAgain)
{
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    // Initialised twice on purpose: the calls are counted, and only the cleanup that matches the
    // first one shuts the library down.
    ASSERT_EQ(QVIX_Init(), 1);
    ASSERT_EQ(QVIX_Init(), 1);
    int error = 0;
    QVIX_HANDLE login = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0, 554, &error);
    ASSERT_NE(login, 0) << error;
    // The inner cleanup answers 1 just like the last one, so its result says nothing about the
    // state. The next two checks do: the login still accepts a call, and the device has seen no
    // logout.
    EXPECT_EQ(QVIX_Cleanup(), 1);  // the first QVIX_Init still holds
    EXPECT_EQ(QVIX_SetCustomerInfo(login, "{}"), true);
    EXPECT_EQ(dev.requestCount("global.logout"), 0);

    EXPECT_EQ(QVIX_Cleanup(), 1);
    // Checked without waiting: the logout request has reached the device by the time the last
    // cleanup returns. The closing of the connection may take a little longer and is waited for.
    EXPECT_EQ(dev.requestCount("global.logout"), 1);
    EXPECT_TRUE(dev.waitForClosed(1, 5000));
    // The baseline for the refused login below, which must not add a connection to those already
    // counted.
    const int connections = dev.connectionCount();
    // The handle was valid until a moment ago. It now has to be refused with the same single
    // warning as a handle that never existed.
    expectRefusedOneWarningEach(login, login);
    // Cleared so that the 3 expected below must come from this call.
    error = 0;
    EXPECT_EQ(QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0, 554, &error), 0);
    EXPECT_EQ(error, 3);
    EXPECT_EQ(dev.connectionCount(), connections);

    // A complete second life of the library, this time with an explicit logout, so the cleanup
    // that follows finds nothing open.
    ASSERT_EQ(QVIX_Init(), 1);
    login = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0, 554, &error);
    ASSERT_NE(login, 0) << error;
    EXPECT_EQ(QVIX_Logout(login), 1);
    EXPECT_EQ(QVIX_Cleanup(), 1);
    EXPECT_TRUE(LumaTest::noLeaksNow());
}

// Before: QVIX_Cleanup answered 1 and left the login, its session and the
// streams running on a torn-down pool (105 kB leaked at exit).
TEST(AfterCleanup, TheLastCleanupStopsAndLogsOutWhatIsLeftOpen)
{
    RtspSim::Server media;
    const std::vector<std::string> frames = StreamAppTest::ownFrames(50, 300);
    media.setSdp(StreamAppTest::ownFrameSdp());
    media.setStream(0, RtspSim::Stream::fromFrames(frames, 40000, true));
    RtspSim::Recording recording;
    recording.frames = frames;
    // Gives the recording one time per frame, 0.04 apart: 50 frames run from 0.00 to 1.96.
    for (std::size_t i = 0; i < frames.size(); ++i)
        recording.times.push_back(0.04 * static_cast<double>(i));
    recording.fileOver = false;
    media.setRecording(recording);
    ASSERT_TRUE(media.start());
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    // Both baselines are taken with the simulators running and before QVIX_Init, so they describe
    // the process without the library. The threads are counted without the timer service, which
    // stays once a timer ran.
    const int fds = LumaTest::openFds();
    const int threads = ownThreads();

    ASSERT_EQ(QVIX_Init(), 1);
    int error = 0;
    // The media port given here is the RTSP simulator's, so the live play, the playback and the
    // download all end up there, while the login itself goes to the device simulator.
    QVIX_HANDLE login = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0,
                                     static_cast<std::uint32_t>(media.port()), &error);
    ASSERT_NE(login, 0) << error;
    // One counter object for each stream. With separate counts the wait below proves that the live
    // play and the playback are both delivering, and not just one of them. They are atomic because
    // the test reads them while callbacks raise them.
    struct Count
    {
        std::atomic<int> frames{0};
        int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
        {
            ++frames;
            return 1;
        }
    } live, played;
    QVIX_HANDLE play = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(&Count::onData, &live), 0, 0, 0);
    ASSERT_NE(play, 0);
    QVIX_RECORDFILE_INFO record = LumaTest::simRecordFile();
    QVIX_HANDLE back = QVIX_PlayBackByRecordFileEx(login, &record, 0, QVIX_PosCallBack(), 0,
                                                   QVIX_DataCallBack(&Count::onData, &played), 0);
    ASSERT_NE(back, 0);
    ASSERT_EQ(QVIX_SeekPlayBack(back, 0, 0xFFFFFFFFu), 1);
    const std::string path = ::testing::TempDir() + "lifecycle_open_download.ovx";
    QVIX_HANDLE download = QVIX_DownloadByRecordFile(login, &record, path.c_str(), QVIX_PosCallBack(), 0);
    ASSERT_NE(download, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return live.frames.load() > 5 && played.frames.load() > 5; }, 10000));
    // Three connections: the live play, the playback and the download. The download has no data
    // callback here, so its connection is the sign that it is running.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return media.openConnections() == 3; }));
    // No stream has been ended so far, so the three TEARDOWN requests counted later come from the
    // cleanup.
    EXPECT_EQ(media.requestCount("TEARDOWN"), 0);

    // Called with two plays, a download and a login still open. Nothing is stopped by hand before
    // it.
    EXPECT_EQ(QVIX_Cleanup(), 1);
    // Each stream was ended on the wire and the login logged out, as their
    // stops and logout would have.
    EXPECT_TRUE(media.waitForRequests(3, 5000, "TEARDOWN"));
    // The wait above is met once three requests are in; the exact count also rules out a stream
    // that is ended twice.
    EXPECT_EQ(media.requestCount("TEARDOWN"), 3);
    EXPECT_EQ(dev.requestCount("global.logout"), 1);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return media.openConnections() == 0 && dev.openConnections() == 0; }));
    // Their handles are gone with them.
    EXPECT_EQ(QVIX_Init(), 1);
    // The library is initialised again for these calls. Without that they would be refused for
    // want of QVIX_Init, also with 0, and would say nothing about the handles themselves.
    EXPECT_EQ(QVIX_StopRealPlayEx(login, play), 0);
    EXPECT_EQ(QVIX_GetDownloadPos(download, nullptr, nullptr), 0);
    EXPECT_EQ(QVIX_Logout(login), 0);
    EXPECT_EQ(QVIX_Cleanup(), 1);

    // Polled, since a thread may need a moment to disappear after the cleanup has returned.
    EXPECT_TRUE(LumaTest::waitUntil([&] { return ownThreads() == threads; }))
        << ownThreads() << " threads, " << threads << " before";
    EXPECT_EQ(LumaTest::openFds(), fds);
    EXPECT_TRUE(LumaTest::noLeaksNow());
    // The download wrote to this path, so the file is removed from the temporary directory.
    std::remove(path.c_str());
}

// The last QVIX_Cleanup from inside a data callback, with a second live
// play and the login still open: it returns at once, ends both streams and
// the login, and no callback comes after it.
TEST(AfterCleanup, TheLastCleanupInsideACallbackEndsWhatIsLeftOpen)
{
    RtspSim::Server media;
    media.setSdp(StreamAppTest::ownFrameSdp());
    media.setStream(0, RtspSim::Stream::fromFrames(StreamAppTest::ownFrames(50, 300), 40000, true));
    ASSERT_TRUE(media.start());
    DevSim::Server dev;
    ASSERT_TRUE(dev.start());
    const int threads = ownThreads();
    ASSERT_EQ(QVIX_Init(), 1);
    int error = 0;
    QVIX_HANDLE login = QVIX_LoginEx("127.0.0.1", dev.port(), "admin", "admin123", 0, 0, 0,
                                     static_cast<std::uint32_t>(media.port()), &error);
    ASSERT_NE(login, 0) << error;
    // The callbacks are lambdas without captures, so that they convert to plain function pointers;
    // what they share with the test must therefore be static. Statics keep their values if the
    // test is repeated in one process, so they are reset below.
    static std::atomic<int> cleanups, late, frames;
    static std::atomic<bool> armed, done;
    cleanups = late = frames = 0;
    armed = done = false;
    // Before armed is set, this callback does nothing. The first call after that runs the cleanup
    // and sets done; a call that finds done set is one that came too late and is counted.
    auto ender = [](QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER) -> int {
        if (done.load()) {
            ++late;
        } else if (armed.load()) {
            // The result is stored before done is set, so the test thread, which waits for done,
            // reads the answer of the cleanup and not the initial 0.
            cleanups = QVIX_Cleanup();
            done = true;
        }
        return 1;
    };
    auto other = [](QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER) -> int {
        if (done.load())
            ++late;
        ++frames;
        return 1;
    };
    // The unary plus turns the lambda into a function pointer. This play is started first and must
    // deliver frames before the other one begins, so it is certainly running when the cleanup
    // comes.
    QVIX_HANDLE second = QVIX_RealPlayEx(login, 1, QVIX_DataCallBack(+other), 0, 0, 0);
    ASSERT_NE(second, 0);
    ASSERT_TRUE(LumaTest::waitUntil([] { return frames.load() > 5; }, 10000));
    QVIX_HANDLE first = QVIX_RealPlayEx(login, 0, QVIX_DataCallBack(+ender), 0, 0, 0);
    ASSERT_NE(first, 0);
    // Set only after QVIX_RealPlayEx has returned a valid handle, so the cleanup can't run in a
    // callback while the start of its own stream is still under way.
    armed = true;
    ASSERT_TRUE(LumaTest::waitUntil([] { return done.load(); }, 20000)) << "QVIX_Cleanup inside the callback hangs";
    EXPECT_EQ(cleanups.load(), 1);
    // Two requests, one for each play, including the one whose callback made the call. They are
    // waited for because part of the work may be done after the cleanup has returned.
    EXPECT_TRUE(media.waitForRequests(2, 5000, "TEARDOWN"));
    EXPECT_TRUE(dev.waitForRequests(1, 5000, "global.logout"));

    // The application's own thread starts and ends the library again; that
    // end waits for the deferred one.
    ASSERT_EQ(QVIX_Init(), 1);
    // The library is running again, so the 0 means that the handle is unknown and not that
    // QVIX_Init is missing.
    EXPECT_EQ(QVIX_StopRealPlayEx(login, second), 0);
    // Runs on a thread of its own so that the test can report a cleanup that takes longer than 20
    // seconds.
    std::future<int> end = std::async(std::launch::async, [] { return QVIX_Cleanup(); });
    ASSERT_EQ(end.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "QVIX_Cleanup hangs";
    EXPECT_EQ(end.get(), 1);
    // Read only after the second cleanup has finished, so callbacks that arrived at any point
    // since the first one would be in the count.
    EXPECT_EQ(late.load(), 0);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return media.openConnections() == 0 && dev.openConnections() == 0; }));
    EXPECT_TRUE(LumaTest::waitUntil([&] { return ownThreads() == threads; }))
        << ownThreads() << " threads, " << threads << " before";
    EXPECT_TRUE(LumaTest::noLeaksNow());
}

} // namespace
