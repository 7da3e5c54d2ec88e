// Device services over RPC, the face database and file transfer: each export
// checks the login handle and hands the call to its login.

#include "api/HandleList.h"
#include "api/Login.h"
#include "api/Startup.h"
#include "lumastrel/Lumastrel.h"

// A result of 0 covers an uninitialised library, an unlisted login handle and a failed request
// alike. The reply buffer and its size go to the login together.
LUMA_API int QVIX_SyncRequest(QVIX_HANDLE loginId, const char* request, char* reply,
                              std::uint32_t replySize)
{
    // Comes before the handle lookup, so an uninitialised library never reaches the login list.
    // Here __func__ is the export's own name.
    if (!ApiStartup::initialised(__func__))
        return 0;
    // The reference keeps the login object in use until this export returns, even if another
    // thread takes the handle off the list meanwhile.
    CLoginRef login = checkLoginID(loginId);
    return login && login->syncRequest(request, reply, replySize) ? 1 : 0;
}

LUMA_API int QVIX_GetBmpDataByJ7(QVIX_HANDLE loginId, const char* startTime, const char* endTime,
                                 int planId, unsigned char* picture, std::uint32_t* width,
                                 std::uint32_t* height)
{
    // With the library uninitialised the outputs picture, width and height are left untouched.
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    return login && login->getBmpDataByJ7(startTime, endTime, planId, picture, width, height) ? 1 : 0;
}

LUMA_API int QVIX_GetBackupGainMap(QVIX_HANDLE loginId, int channel, char* buffer, int bufferSize,
                                   char* fileName, int fileNameSize)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    // Passes the login's own number through instead of reducing it to 1 or 0; an unlisted handle
    // also gives 0.
    return login ? login->getBackupGainMap(channel, buffer, bufferSize, fileName, fileNameSize) : 0;
}

LUMA_API int QVIX_GetNucRawData(QVIX_HANDLE loginId, int channel, int dataType, char* buffer,
                                int bufferSize, int* width, int* height)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    // As in QVIX_GetBackupGainMap, the caller gets the login's number unchanged.
    return login ? login->getNucRawData(channel, dataType, buffer, bufferSize, width, height) : 0;
}

LUMA_API int QVIX_GetHeatMapsDirectly(QVIX_HANDLE loginId, int channel,
                                      QVIX_DeviceDataCallBack callback, QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    // The reference taken above ends with this return, so it does not hold the login for a
    // callback that runs later.
    return login && login->getHeatMapsDirectly(channel, callback, user) ? 1 : 0;
}

LUMA_API int QVIX_TemperCorrection(QVIX_HANDLE loginId, int manner,
                                   QVIX_DeviceDataCallBack callback, QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    // The login is asked only when the handle is listed, so with an unlisted one the callback is
    // not passed on.
    return login && login->temperCorrection(manner, callback, user) ? 1 : 0;
}

// The unnamed last parameter is accepted but ignored.
LUMA_API int QVIX_OperateFaceRecognitionDB(QVIX_HANDLE loginId, const QVIX_FACE_PERSON_INFO* person,
                                           void* result, std::intptr_t)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    return login ? login->OperateFaceRecognitionDB(person, result) : 0;
}

// The local path comes before the device path here, while QVIX_DownloadFile takes the device
// directory first.
LUMA_API int QVIX_UploadFile(QVIX_HANDLE loginId, const char* localPath, const char* devicePath,
                             const char* deviceFileName)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    return login ? login->uploadFile(localPath, devicePath, deviceFileName) : 0;
}

// Source before destination, as in the upload, so the two path arguments change places; the device
// file name stays last.
LUMA_API int QVIX_DownloadFile(QVIX_HANDLE loginId, const char* deviceDirectory,
                               const char* localPath, const char* deviceFileName)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    return login ? login->downloadFile(deviceDirectory, localPath, deviceFileName) : 0;
}
