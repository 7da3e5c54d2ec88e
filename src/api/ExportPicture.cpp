// Picture subscriptions.

#include "api/HandleList.h"
#include "api/Login.h"
#include "api/PictureSubscription.h"
#include "lumastrel/Lumastrel.h"

// The event-type selector and the reserved word are not used: a subscription
// always asks for every event.
LUMA_API QVIX_HANDLE QVIX_RealLoadPictureEx(QVIX_HANDLE loginId, int channel, std::intptr_t, int needData,
                                            PictureEventCallback callback, QVIX_USER user, std::intptr_t)
{
    CLoginRef login = checkLoginID(loginId);
    if (!login || channel == -1)
        return 0;
    CPictureSubscription* subscription = login->realLoadPicture(channel, needData, callback, user);
    if (!subscription)
        return 0;
    pictureList().add(subscription->handle());
    return subscription->handle();
}

// The handle leaves the list before anything else happens, so of two stops
// of one handle only one reaches the object.
LUMA_API int QVIX_StopLoadPic(QVIX_HANDLE pictureHandle)
{
    if (pictureHandle == 0 || !pictureList().remove(pictureHandle))
        return 0;
    return CPictureSubscription::stop(reinterpret_cast<CPictureSubscription*>(pictureHandle));
}
