// Acceptance: exports answer failure (or the result their contract fixes)
// and never crash for handles that were never returned; the stubs answer so
// with a valid login too (other rows are checked with a login by their own
// subsystem's tests).

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

// Calls a table of exports through lambdas of one common signature and compares each answer with a
// fixed value, first with a valid login where the row allows it, then with an unknown handle as
// the login too. The same login afterwards opens and closes live, playback, download and listening
// for real. The lambdas hold the test's locals by reference, so the table is usable only inside
// that test. Logout and cleanup come last because the steps before them need the login.
struct Stub
{
    const char* name;
    // Results are cast to long so that status and handle exports fit one table. A row ignores the
    // argument its export does not take.
    std::function<long(QVIX_HANDLE login, QVIX_HANDLE unknown)> call;
    long expected;
    // False leaves out the pass with the login, as for RealPlayEx, which must answer 0 without a
    // login but gives a handle with one further down.
    bool withLogin = true;  // also answered so with a valid login
};

TEST(StubExports, AnswerTheirFixedResults)
{
    ASSERT_EQ(QVIX_Init(), 1);
    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    int error = 0;
    // The device simulator answers the login; the second port is the media port, where this test
    // starts no server.
    QVIX_HANDLE login = ApiTest::logIn(sim.port(), 554, &error);
    ASSERT_NE(login, 0) << error;
    int dummy = 0;
    // The address of a live local is not null and did not come from any export, so it stands for a
    // handle that was never returned.
    QVIX_HANDLE unknown = reinterpret_cast<QVIX_HANDLE>(&dummy);
    QVIX_RECORDFILE_INFO record{};
    // The two times differ only in the fourth field, 3 against 4, so the range is not empty.
    QVIX_TIME t0{2024, 1, 2, 3, 4, 5}, t1{2024, 1, 2, 4, 4, 5};
    QVIX_FACE_PERSON_INFO person{};
    // The size is filled in before the call, as the structure carries its own length.
    person.structSize = sizeof(person);
    person.operation = 1;
    // Shared by the rows as input and output space, and its contents are not checked.
    // GetBackupGainMap takes two parts of 64 bytes, at 0 and at 64, so it stays within the 256.
    char buffer[256] = {0};
    unsigned char bytes[64] = {0};
    std::uint32_t w = 0, h = 0;
    int iw = 0, ih = 0;
    std::string state;

    // StopPlayBack is the one row that expects 1, even for an unknown handle; the others expect 0.
    // GetLastError stands after many failing calls and must still answer 0, so failures are not to
    // show there. RealLoadPictureEx appears twice: with 1 it is tried only without a login, while
    // with -1 it must be refused even with a valid one. The callbacks passed are empty, so no row
    // depends on data being delivered.
    const std::vector<Stub> stubs = {
        {"RealPlayEx", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_RealPlayEx(l, 1, QVIX_DataCallBack(), 0, 0, 0); }, 0, false},
        {"StopRealPlayEx", [&](QVIX_HANDLE l, QVIX_HANDLE u) { return (long)QVIX_StopRealPlayEx(l, u); }, 0},
        {"AdjustFluency", [&](QVIX_HANDLE l, QVIX_HANDLE u) { return (long)QVIX_AdjustFluency(l, u, 3); }, 0},
        {"GetStatiscFlux", [&](QVIX_HANDLE l, QVIX_HANDLE u) { return (long)QVIX_GetStatiscFlux(l, u); }, 0},
        {"PlayBackByRecordFileEx", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_PlayBackByRecordFileEx(l, &record, 0, QVIX_PosCallBack(), 0, QVIX_DataCallBack(), 0); }, 0, false},
        {"PlayBackByTimeEx", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_PlayBackByTimeEx(l, 1, &t0, &t1, "", 0, QVIX_PosCallBack(), 0, QVIX_DataCallBack(), 0); }, 0, false},
        {"SeekPlayBack", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_SeekPlayBack(u, 10, 0); }, 0},
        {"FastPlayBack", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_FastPlayBack(u, 2.0f); }, 0},
        {"StopPlayBack", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_StopPlayBack(u); }, 1},
        {"DownloadByRecordFile", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_DownloadByRecordFile(l, &record, "/tmp/x.ovx", QVIX_PosCallBack(), 0); }, 0, false},
        {"DownloadByTime", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_DownloadByTime(l, 1, 0, &t0, &t1, "", "/tmp/x.ovx", QVIX_TimeDownloadPosCallBack(), 0); }, 0, false},
        {"GetDownloadPos", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_GetDownloadPos(u, &w, &h); }, 0},
        {"StopDownload", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_StopDownload(u); }, 0},
        {"StartTalkEx", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_StartTalkEx(l, 0, nullptr, 0); }, 0, false},
        {"TalkSendData", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_TalkSendData(u, buffer, 10); }, 0},
        {"StopTalkEx", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_StopTalkEx(u); }, 0},
        {"SyncRequest", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_SyncRequest(l, "{\"method\":\"a.b\"}", buffer, sizeof(buffer)); }, 0, false},
        {"GetBmpDataByJ7", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_GetBmpDataByJ7(l, "a", "b", 1, bytes, &w, &h); }, 0, false},
        {"GetBackupGainMap", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_GetBackupGainMap(l, 1, buffer, 64, buffer + 64, 64); }, 0, false},
        {"GetNucRawData", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_GetNucRawData(l, 1, 0, buffer, 64, &iw, &ih); }, 0, false},
        {"GetHeatMapsDirectly", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_GetHeatMapsDirectly(l, 1, QVIX_DeviceDataCallBack(), 0); }, 0, false},
        {"TemperCorrection", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_TemperCorrection(l, 1, QVIX_DeviceDataCallBack(), 0); }, 0, false},
        {"OperateFaceRecognitionDB", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_OperateFaceRecognitionDB(l, &person, buffer, 0); }, 0, false},
        {"UploadFile", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_UploadFile(l, "/nonexistent", "/mnt", "f"); }, 0, false},
        {"DownloadFile", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_DownloadFile(l, "/mnt", "/tmp/luma_nofile", "f"); }, 0, false},
        {"RealLoadPictureEx", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_RealLoadPictureEx(l, 1, 0, 1, nullptr, 0, 0); }, 0, false},
        {"RealLoadPictureEx -1", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_RealLoadPictureEx(l, -1, 0, 1, nullptr, 0, 0); }, 0},
        {"StopLoadPic", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_StopLoadPic(u); }, 0, false},
        {"StopCGIRequest", [&](QVIX_HANDLE, QVIX_HANDLE u) { return (long)QVIX_StopCGIRequest(12345, u); }, 0},
        {"GetLastError", [&](QVIX_HANDLE, QVIX_HANDLE) { return (long)QVIX_GetLastError(); }, 0},
        {"RecordStart", [&](QVIX_HANDLE, QVIX_HANDLE) { return (long)QVIX_RecordStart(); }, 0},
        {"RecordStop", [&](QVIX_HANDLE, QVIX_HANDLE) { return (long)QVIX_RecordStop(); }, 0},
        {"SetDeviceMode", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_SetDeviceMode(l, 1, 2); }, 0},
        {"QueryDevState", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_QueryDevState(l, 1, 2, 3, 4, 5); }, 0},
        {"QuerySystemInfo", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_QuerySystemInfo(l, 1, 2, 3, 4, 5); }, 0},
        {"GetDevConfig", [&](QVIX_HANDLE l, QVIX_HANDLE) { return (long)QVIX_GetDevConfig(l, 1, 2, 3, 4, 5, 6); }, 0},
    };
    // RealPlayEx, for example, is called once, with the unknown login; StopPlayBack is called
    // twice and must answer 1 both times. EXPECT lets the loop go on after a failing row, and the
    // name in the message tells which one it was.
    for (const Stub& s : stubs) {
        if (s.withLogin) {
            EXPECT_EQ(s.call(login, unknown), s.expected) << s.name << " with the login";
        }
        // The unknown value fills both places, so exports that take a login and those that take
        // only a handle are both given something never returned.
        EXPECT_EQ(s.call(unknown, unknown), s.expected) << s.name << " without a login";
    }
    // With a login the openers give a handle even when the stream cannot
    // start (nothing listens on the media port): its failure shows in its
    // own operations. A download whose source starts is kept too.
    QVIX_HANDLE live = QVIX_RealPlayEx(login, 1, QVIX_DataCallBack(), 0, 0, 0);
    EXPECT_NE(live, 0);
    // A handle is stopped only together with the login it belongs to: the wrong login gets 0, and
    // the handle is left for the next call.
    EXPECT_EQ(QVIX_StopRealPlayEx(unknown, live), 0);
    QVIX_StopRealPlayEx(login, live);
    QVIX_HANDLE file = QVIX_PlayBackByRecordFileEx(login, &record, 0, QVIX_PosCallBack(), 0, QVIX_DataCallBack(), 0);
    QVIX_HANDLE range = QVIX_PlayBackByTimeEx(login, 1, &t0, &t1, "", 0, QVIX_PosCallBack(), 0, QVIX_DataCallBack(), 0);
    // These checks carry the weight, since StopPlayBack below answers 1 for unknown handles as
    // well and so would not reveal a failed open.
    EXPECT_NE(file, 0);
    EXPECT_NE(range, 0);
    EXPECT_EQ(QVIX_StopPlayBack(file), 1);
    EXPECT_EQ(QVIX_StopPlayBack(range), 1);
    // TempDir ends in a path separator, so the name can be appended directly.
    std::string path = ::testing::TempDir() + "luma_stub_download.ovx";
    QVIX_HANDLE download = QVIX_DownloadByRecordFile(login, &record, path.c_str(), QVIX_PosCallBack(), 0);
    // No handle is accepted here as well. If there is one, stopping it must answer 1, unlike the 0
    // for an unknown handle in the table.
    if (download) {
        EXPECT_EQ(QVIX_StopDownload(download), 1);
    }
    // The result is ignored, because there may be no file to remove.
    std::remove(path.c_str());

    // These three are called without checking a result; the test asks only that they return.
    QVIX_SetNetworkParam(1);
    InitSvrModule(1);
    QVIX_AudioDec(1, 2);
    // Listening answers 1 whenever the login is valid.
    EXPECT_EQ(QVIX_StartListenEx(login), 1);
    // Stopped while the login is still valid, since listening is tied to the login and has no
    // handle of its own.
    EXPECT_EQ(QVIX_StopListen(login), 1);
    EXPECT_EQ(QVIX_StartListenEx(unknown), 0);
    // Answers 1 although the login has been through the failing calls of the table, so none of
    // them may have ended it.
    EXPECT_EQ(QVIX_Logout(login), 1);
    QVIX_Cleanup();
}

} // namespace
