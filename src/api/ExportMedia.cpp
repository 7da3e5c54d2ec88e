// Live play, playback, download and talk: list keeping and forwarding to
// the login's openers and the media objects. A handle is used only through a
// reference taken while it is listed, so a stop or logout on another thread
// frees nothing under an export; a stop from inside the object's own
// callback returns at once and the object goes once that callback returned.

#include "infra/Log.h"

#include "api/ArgumentCheck.h"
#include "api/Download.h"
#include "api/HandleList.h"
#include "api/Login.h"
#include "api/Talkback.h"
#include "api/PlayBack.h"
#include "api/RealPlay.h"
#include "api/OpenObjects.h"
#include "api/Startup.h"
#include "lumastrel/Lumastrel.h"

// ---- Live play --------------------------------------------------------------

LUMA_API QVIX_HANDLE QVIX_RealPlayEx(QVIX_HANDLE loginId, std::uint32_t channel,
                                     QVIX_DataCallBack callback, QVIX_USER user,
                                     std::uint32_t stream, std::uint32_t playType)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    // Channel and stream are checked before the login is looked up, so a refused value never
    // reaches realPlay().
    if (!ArgumentCheck::mediaChannel(__func__, channel) || !ArgumentCheck::mediaStream(__func__, stream))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    // realPlay() returns a handle, not an object, so there is no list step here as there is for
    // playbacks and downloads. The other live-play exports look this handle up in realPlayList().
    return login->realPlay(channel, callback, user, stream, playType);
}

LUMA_API int QVIX_StopRealPlayEx(QVIX_HANDLE loginId, QVIX_HANDLE playHandle)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    // The login only has to be a listed one: its reference is dropped at the end of this test, and
    // stopRealPlay() is given the play handle alone.
    if (!checkLoginID(loginId))
        return 0;
    return OpenObjects::stopRealPlay(playHandle);
}

LUMA_API int QVIX_AdjustFluency(QVIX_HANDLE loginId, QVIX_HANDLE playHandle, int level)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    // Two references are held at once, login first and play second, because adjustFluency() gets a
    // bare pointer. play must stay in scope until that call has returned; it is then released
    // before the login.
    TListedRef<CRealPlay> play(realPlayList(), playHandle);
    if (!play)
        return 0;
    return login->adjustFluency(play.get(), level);
}

// Serves live plays and playbacks alike, since the handle does not tell its kind. 0 stands for
// every failure, so a caller cannot tell a failure from a flux that is really 0.
LUMA_API std::uint32_t QVIX_GetStatiscFlux(QVIX_HANDLE loginId, QVIX_HANDLE playHandle)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    if (!checkLoginID(loginId)) {
        LUMA_LOG(Orvane::Infra::logLevelError, "invailed LoginID\n");
        return 0;
    }
    // Only a zero handle is logged. A non-zero handle found in neither list returns 0 without a
    // message.
    if (playHandle == 0) {
        LUMA_LOG(Orvane::Infra::logLevelError, "invailed playID\n");
        return 0;
    }
    // The live list is asked first and the playback list only when the handle is not there. Each
    // lookup takes its own reference, so the object stays alive while getFlux() runs.
    TListedRef<CRealPlay> live(realPlayList(), playHandle);
    if (live)
        return live->getFlux();
    TListedRef<CPlayBack> play(playBackList(), playHandle);
    return play ? play->getFlux() : 0;
}

// ---- Playback ---------------------------------------------------------------

LUMA_API QVIX_HANDLE QVIX_PlayBackByRecordFileEx(QVIX_HANDLE loginId,
                                                 const QVIX_RECORDFILE_INFO* recordFile,
                                                 std::intptr_t unused, QVIX_PosCallBack posCallback,
                                                 QVIX_USER posUser, QVIX_DataCallBack dataCallback,
                                                 QVIX_USER dataUser)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    // There is no channel argument to check here; the record goes to the login as it came, null
    // included. A null result means that no playback was made, and nothing is listed.
    CPlayBack* play = login->playBackByRecordFile(recordFile, unused, posCallback, posUser,
                                                  dataCallback, dataUser);
    if (!play)
        return 0;
    // Listing makes the handle usable: seek, speed and flux find a playback only through
    // playBackList(), so a handle returned without this step would be refused by them.
    playBackList().add(play->handle());
    return play->handle();
}

LUMA_API QVIX_HANDLE QVIX_PlayBackByTimeEx(QVIX_HANDLE loginId, std::uint32_t channel,
                                           const QVIX_TIME* startTime, const QVIX_TIME* endTime,
                                           const char* condition, std::intptr_t unused,
                                           QVIX_PosCallBack posCallback, QVIX_USER posUser,
                                           QVIX_DataCallBack dataCallback, QVIX_USER dataUser)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    // The channel is the only argument checked here. The times, the condition and the callbacks go
    // on to the login unchanged.
    if (!ArgumentCheck::mediaChannel(__func__, channel))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    CPlayBack* play = login->playBackByTimeEx(channel, startTime, endTime, condition, unused,
                                              posCallback, posUser, dataCallback, dataUser);
    if (!play)
        return 0;
    playBackList().add(play->handle());
    return play->handle();
}

LUMA_API int QVIX_SeekPlayBack(QVIX_HANDLE playHandle, std::uint32_t offsetTime,
                               std::uint32_t offsetBytes)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    TListedRef<CPlayBack> play(playBackList(), playHandle);
    // An unlisted handle, such as one already stopped, gives 0; otherwise the result is that of
    // seek(). Both offsets are passed on as given.
    return play ? play->seek(offsetTime, offsetBytes) : 0;
}

LUMA_API int QVIX_FastPlayBack(QVIX_HANDLE playHandle, float speed)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    TListedRef<CPlayBack> play(playBackList(), playHandle);
    // The speed is not range-checked here: setSpeed() receives it unchanged and decides the
    // result.
    return play ? play->setSpeed(speed) : 0;
}

LUMA_API int QVIX_StopPlayBack(QVIX_HANDLE playHandle)
{
    // An uninitialised library gives 1 here, where the other exports of this group give 0: a stop
    // after QVIX_Cleanup counts as done.
    if (!ApiStartup::initialised(__func__))
        return 1;
    return OpenObjects::stopPlayBack(playHandle);
}

// ---- Download ---------------------------------------------------------------

LUMA_API QVIX_HANDLE QVIX_DownloadByRecordFile(QVIX_HANDLE loginId,
                                               const QVIX_RECORDFILE_INFO* recordFile,
                                               const char* targetPath, QVIX_PosCallBack callback,
                                               QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    // The login makes the download object, but listing it is left to this export. Until it is
    // listed, QVIX_GetDownloadPos does not find it.
    CDownload* download = login->downloadByRecordFile(recordFile, targetPath, callback, user);
    if (!download)
        return 0;
    downloadList().add(download->handle());
    return download->handle();
}

LUMA_API QVIX_HANDLE QVIX_DownloadByTime(QVIX_HANDLE loginId, std::uint32_t channel,
                                         std::uint32_t recordType, const QVIX_TIME* startTime,
                                         const QVIX_TIME* endTime, const char* condition,
                                         const char* targetPath,
                                         QVIX_TimeDownloadPosCallBack callback, QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    if (!ArgumentCheck::mediaChannel(__func__, channel))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    // recordType is narrowed to its low 8 bits, so 0x102 is passed as 2. The callback is of the
    // by-time type, which also receives the record information with each position.
    CDownload* download = login->downloadByTime(channel, static_cast<std::uint8_t>(recordType),
                                                startTime, endTime, condition, targetPath,
                                                callback, user);
    if (!download)
        return 0;
    downloadList().add(download->handle());
    return download->handle();
}

LUMA_API int QVIX_GetDownloadPos(QVIX_HANDLE downloadHandle, std::uint32_t* total,
                                 std::uint32_t* done)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    TListedRef<CDownload> download(downloadList(), downloadHandle);
    // When the handle is not listed the result is 0 and total and done stay as the caller left
    // them. Either pointer may be null, because getPos() skips a null one.
    return download ? download->getPos(total, done) : 0;
}

LUMA_API int QVIX_StopDownload(QVIX_HANDLE downloadHandle)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    // No login is asked for: a download is stopped by its own handle alone, as a playback is.
    return OpenObjects::stopDownload(downloadHandle);
}

// ---- Talk -------------------------------------------------------------------

LUMA_API QVIX_HANDLE QVIX_StartTalkEx(QVIX_HANDLE loginId, std::intptr_t, QVIX_AudioDataCallBack callback,
                                      QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    // The login is needed only to open the talk; sending and stopping later take the talk handle
    // alone.
    CTalkback* talk = login->startTalk(callback, user);
    if (!talk)
        return 0;
    // Talks are listed through CTalkback itself, not through a list named here. It has to come
    // before the return, since QVIX_TalkSendData and QVIX_StopTalkEx go by the listed handle.
    CTalkback::addListed(talk);
    return talk->handle();
}

LUMA_API int QVIX_TalkSendData(QVIX_HANDLE talkHandle, const char* data, std::uint32_t length)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    // No TListedRef is taken here as for the other media: sendListed() gets the bare handle, so
    // finding the talk is left to CTalkback. The data and its length are not checked before that
    // call.
    return CTalkback::sendListed(talkHandle, data, length);
}

LUMA_API int QVIX_StopTalkEx(QVIX_HANDLE talkHandle)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    return CTalkback::stopListed(talkHandle);
}
