// CGI and HTTP requests and the heat-map push client. They answer failure
// until the HTTP clients are built.

#include "api/HandleList.h"
#include "api/Login.h"
#include "lumastrel/Lumastrel.h"

LUMA_API QVIX_HANDLE QVIX_GetHeatmapByCGI(QVIX_HANDLE loginId, const char*, QVIX_HeatMapCGICallBack,
                                          QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API QVIX_HANDLE QVIX_SendCGIRequest(QVIX_HANDLE loginId, const char*, QVIX_CGIDataCallBack,
                                         QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API QVIX_HANDLE QVIX_SendHttpRequest(QVIX_HANDLE loginId, const char*, const char*,
                                          QVIX_CGIDataCallBack, QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API QVIX_HANDLE QVIX_PostHttpRequest(QVIX_HANDLE loginId, const char*, const char*, const char*,
                                          std::uint32_t, const char*, QVIX_CGIDataCallBack,
                                          QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_StopCGIRequest(std::intptr_t, QVIX_HANDLE cgiHandle)
{
    if (cgiHandle == 0 || !cgiList().contains(cgiHandle))
        return 0;
    return 0;
}
