#include "api/OpenObjects.h"

#include "api/CGClient.h"
#include "api/Download.h"
#include "api/HandleList.h"
#include "api/Login.h"
#include "api/PictureSubscription.h"
#include "api/PlayBack.h"
#include "api/RealPlay.h"
#include "api/Talkback.h"

namespace OpenObjects {

int stopRealPlay(QVIX_HANDLE playHandle)
{
    TListedRef<CRealPlay> play(realPlayList(), playHandle);
    if (!play || !realPlayList().remove(playHandle))
        return 0;
    // The object stays with its login, which may hand it out again.
    return play->stop(true);
}

int stopPlayBack(QVIX_HANDLE playHandle)
{
    TListedRef<CPlayBack> play(playBackList(), playHandle);
    if (play && playBackList().remove(playHandle)) {
        play->close();
        play->release();  // the handle's reference
    }
    return 1;
}

int stopDownload(QVIX_HANDLE downloadHandle)
{
    TListedRef<CDownload> download(downloadList(), downloadHandle);
    if (!download || !downloadList().remove(downloadHandle))
        return 0;
    download->stop();
    download->release();  // the handle's reference
    return 1;
}

int stopCgiRequest(QVIX_HANDLE cgiHandle)
{
    if (cgiHandle == 0 || !cgiList().remove(cgiHandle))
        return 0;
    reinterpret_cast<CCGClient*>(cgiHandle)->Close();  // the reactor deletes it
    return 1;
}

int stopLoadPicture(QVIX_HANDLE pictureHandle)
{
    if (pictureHandle == 0 || !pictureList().remove(pictureHandle))
        return 0;
    return CPictureSubscription::stop(reinterpret_cast<CPictureSubscription*>(pictureHandle));
}

// Inside an application callback the logout returns at once: the login is
// detached here and torn down once the callback has returned (the last
// reference goes on the teardown thread).
int logout(QVIX_HANDLE loginId)
{
    CLoginRef login = checkLoginID(loginId);
    if (!login || !loginList().remove(loginId))
        return 0;
    login->detach();
    login->release();  // the handle's reference
    return 1;
}

namespace {

void each(CHandleList& list, int (*stop)(QVIX_HANDLE))
{
    for (QVIX_HANDLE handle : list.handles())
        stop(handle);
}

} // namespace

void releaseAll()
{
    each(pictureList(), stopLoadPicture);
    each(cgiList(), stopCgiRequest);
    each(talkList(), CTalkback::stopListed);
    each(downloadList(), stopDownload);
    each(playBackList(), stopPlayBack);
    each(realPlayList(), stopRealPlay);
    each(loginList(), logout);
}

} // namespace OpenObjects
