// Live play, playback, download and talk. Until their objects exist the
// openers answer a null handle; no handle of these kinds is ever listed, so
// the stop and query exports answer as for an unknown handle.

#include "infra/Log.h"

#include "api/HandleList.h"
#include "api/Login.h"
#include "lumastrel/Lumastrel.h"

// ---- Live play --------------------------------------------------------------

LUMA_API QVIX_HANDLE QVIX_RealPlayEx(QVIX_HANDLE loginId, std::uint32_t, QVIX_DataCallBack,
                                     QVIX_USER, std::uint32_t, std::uint32_t)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_StopRealPlayEx(QVIX_HANDLE loginId, QVIX_HANDLE playHandle)
{
    if (!checkLoginID(loginId) || playHandle == 0 || !realPlayList().remove(playHandle))
        return 0;
    return 0;
}

LUMA_API int QVIX_AdjustFluency(QVIX_HANDLE loginId, QVIX_HANDLE playHandle, int)
{
    if (!checkLoginID(loginId) || !realPlayList().contains(playHandle))
        return 0;
    return 0;
}

LUMA_API std::uint32_t QVIX_GetStatiscFlux(QVIX_HANDLE loginId, QVIX_HANDLE playHandle)
{
    if (!checkLoginID(loginId)) {
        LUMA_LOG(Orvane::Infra::logLevelError, "invailed LoginID\n");
        return 0;
    }
    if (!realPlayList().contains(playHandle) && !playBackList().contains(playHandle))
        return 0;
    if (playHandle == 0) {
        LUMA_LOG(Orvane::Infra::logLevelError, "invailed playID\n");
        return 0;
    }
    return 0;
}

// ---- Playback ---------------------------------------------------------------

LUMA_API QVIX_HANDLE QVIX_PlayBackByRecordFileEx(QVIX_HANDLE loginId, const QVIX_RECORDFILE_INFO*,
                                                 std::intptr_t, QVIX_PosCallBack, QVIX_USER,
                                                 QVIX_DataCallBack, QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API QVIX_HANDLE QVIX_PlayBackByTimeEx(QVIX_HANDLE loginId, std::uint32_t, const QVIX_TIME*,
                                           const QVIX_TIME*, const char*, std::intptr_t,
                                           QVIX_PosCallBack, QVIX_USER, QVIX_DataCallBack,
                                           QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_SeekPlayBack(QVIX_HANDLE playHandle, std::uint32_t, std::uint32_t)
{
    if (!playBackList().contains(playHandle))
        return 0;
    return 0;
}

LUMA_API int QVIX_FastPlayBack(QVIX_HANDLE playHandle, float)
{
    if (!playBackList().contains(playHandle))
        return 0;
    return 0;
}

LUMA_API int QVIX_StopPlayBack(QVIX_HANDLE)
{
    return 1;
}

// ---- Download ---------------------------------------------------------------

LUMA_API QVIX_HANDLE QVIX_DownloadByRecordFile(QVIX_HANDLE loginId, const QVIX_RECORDFILE_INFO*,
                                               const char*, QVIX_PosCallBack, QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API QVIX_HANDLE QVIX_DownloadByTime(QVIX_HANDLE loginId, std::uint32_t, std::uint32_t,
                                         const QVIX_TIME*, const QVIX_TIME*, const char*,
                                         const char*, QVIX_TimeDownloadPosCallBack, QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_GetDownloadPos(QVIX_HANDLE downloadHandle, std::uint32_t*, std::uint32_t*)
{
    if (downloadHandle == 0 || !downloadList().contains(downloadHandle))
        return 0;
    return 0;
}

LUMA_API int QVIX_StopDownload(QVIX_HANDLE downloadHandle)
{
    if (downloadHandle == 0 || !downloadList().contains(downloadHandle))
        return 0;
    return 0;
}

// ---- Talk -------------------------------------------------------------------

LUMA_API QVIX_HANDLE QVIX_StartTalkEx(QVIX_HANDLE loginId, std::intptr_t, QVIX_AudioDataCallBack,
                                      QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_TalkSendData(QVIX_HANDLE talkHandle, const char*, std::uint32_t)
{
    if (!talkList().contains(talkHandle))
        return 0;
    if (talkHandle == 0)
        return -1;
    return 0;
}

LUMA_API int QVIX_StopTalkEx(QVIX_HANDLE talkHandle)
{
    if (talkHandle == 0 || !talkList().contains(talkHandle))
        return 0;
    return 0;
}
