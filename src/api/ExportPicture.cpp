// Picture subscriptions.

#include "api/HandleList.h"
#include "api/Login.h"
#include "api/OpenObjects.h"
#include "api/PictureSubscription.h"
#include "api/Startup.h"
#include "lumastrel/Lumastrel.h"

// The event-type selector and the reserved word are not used: a subscription
// always asks for every event.
LUMA_API QVIX_HANDLE QVIX_RealLoadPictureEx(QVIX_HANDLE loginId, int channel, std::intptr_t, int needData,
                                            PictureEventCallback callback, QVIX_USER user, std::intptr_t)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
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
    if (!ApiStartup::initialised(__func__))
        return 0;
    return OpenObjects::stopLoadPicture(pictureHandle);
}
