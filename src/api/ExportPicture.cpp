// Picture subscriptions. They answer failure until the picture dispatcher
// is built.

#include "api/HandleList.h"
#include "api/Login.h"
#include "lumastrel/Lumastrel.h"

LUMA_API QVIX_HANDLE QVIX_RealLoadPictureEx(QVIX_HANDLE loginId, int channel, std::intptr_t, int,
                                            PictureEventCallback, QVIX_USER, std::intptr_t)
{
    if (!checkLoginID(loginId) || channel == -1)
        return 0;
    return 0;
}

LUMA_API int QVIX_StopLoadPic(QVIX_HANDLE pictureHandle)
{
    if (pictureHandle == 0 || !pictureList().contains(pictureHandle))
        return 0;
    return 0;
}
