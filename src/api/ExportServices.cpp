// Device services over RPC, the face database and file transfer. They answer
// failure until their services are built.

#include "api/HandleList.h"
#include "api/Login.h"
#include "lumastrel/Lumastrel.h"

LUMA_API int QVIX_SyncRequest(QVIX_HANDLE loginId, const char*, char*, std::uint32_t)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_GetBmpDataByJ7(QVIX_HANDLE loginId, const char*, const char*, int, unsigned char*,
                                 std::uint32_t*, std::uint32_t*)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_GetBackupGainMap(QVIX_HANDLE loginId, int, char*, int, char*, int)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_GetNucRawData(QVIX_HANDLE loginId, int, int, char*, int, int*, int*)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_GetHeatMapsDirectly(QVIX_HANDLE loginId, int, QVIX_DeviceDataCallBack, QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_TemperCorrection(QVIX_HANDLE loginId, int, QVIX_DeviceDataCallBack, QVIX_USER)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_OperateFaceRecognitionDB(QVIX_HANDLE loginId, const QVIX_FACE_PERSON_INFO*, void*,
                                           std::intptr_t)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_UploadFile(QVIX_HANDLE loginId, const char*, const char*, const char*)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}

LUMA_API int QVIX_DownloadFile(QVIX_HANDLE loginId, const char*, const char*, const char*)
{
    if (!checkLoginID(loginId))
        return 0;
    return 0;
}
