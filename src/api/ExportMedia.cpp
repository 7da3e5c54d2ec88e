// Live play, playback, download and talk. Until their objects exist the
// openers of live play, playback and download answer a null handle; no
// handle of these kinds is ever listed, so their stop and query exports
// answer as for an unknown handle.

#include "infra/Log.h"

#include "api/HandleList.h"
#include "api/Login.h"
#include "api/Talkback.h"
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

LUMA_API QVIX_HANDLE QVIX_StartTalkEx(QVIX_HANDLE loginId, std::intptr_t, QVIX_AudioDataCallBack callback,
                                      QVIX_USER user)
{
    CLogin* login = checkLoginID(loginId);
    if (!login)
        return 0;
    CTalkback* talk = login->startTalk(callback, user);
    if (!talk)
        return 0;
    CTalkback::addListed(talk);
    return talk->handle();
}

LUMA_API int QVIX_TalkSendData(QVIX_HANDLE talkHandle, const char* data, std::uint32_t length)
{
    return CTalkback::sendListed(talkHandle, data, length);
}

LUMA_API int QVIX_StopTalkEx(QVIX_HANDLE talkHandle)
{
    return CTalkback::stopListed(talkHandle);
}
