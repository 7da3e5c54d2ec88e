// Library start and end, and the exports kept only for compatibility.

#include "api/CallbackGate.h"
#include "api/Startup.h"
#include "api/Teardown.h"
#include "infra/Log.h"
#include "lumastrel/Lumastrel.h"
#include "netframework/NetThread.h"

using Orvane::NetFramework::CNetThread;

LUMA_API int QVIX_Init()
{
    Orvane::Infra::setPrintLogLevel(Orvane::Infra::logLevelDebug);
    if (CNetThread::CreateThreadPool(4, false) < 0) {
        LUMA_LOG(Orvane::Infra::logLevelError, "CreateThreadPool failed!\n");
        CNetThread::DestroyThreadPool();
        return 0;
    }
    ApiStartup::registerMediaComponents();
    ApiStartup::registerRpcClientFactory();
    return 1;
}

LUMA_API int QVIX_Cleanup()
{
    // Inside a callback of the library the pool may run that very call: its
    // release waits on the teardown thread until the callback returned.
    if (CCallbackGate::inApplicationCall()) {
        CTeardown::post([] { CNetThread::DestroyThreadPool(); });
        return 1;
    }
    // Objects stopped or logged out from inside callbacks go first, while
    // the pool still runs their connections.
    CTeardown::drain();
    // Factories, logins and handles stay; the pool goes with its last user.
    CNetThread::DestroyThreadPool();
    return 1;
}

LUMA_API void QVIX_SetNetworkParam(std::intptr_t) {}

LUMA_API void InitSvrModule(std::intptr_t) {}

LUMA_API int QVIX_GetLastError()
{
    return 0;
}

LUMA_API int QVIX_RecordStart()
{
    return 0;
}

LUMA_API int QVIX_RecordStop()
{
    return 0;
}

LUMA_API int QVIX_SetDeviceMode(std::intptr_t, std::intptr_t, std::intptr_t)
{
    return 0;
}

LUMA_API int QVIX_QueryDevState(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                std::intptr_t, std::intptr_t)
{
    return 0;
}

LUMA_API int QVIX_QuerySystemInfo(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                  std::intptr_t, std::intptr_t)
{
    return 0;
}

LUMA_API int QVIX_GetDevConfig(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                               std::intptr_t, std::intptr_t, std::intptr_t)
{
    return 0;
}

LUMA_API void QVIX_AudioDec(std::intptr_t, std::intptr_t) {}
