// Login, logout, the login's callbacks and customer information, event
// listening and the firmware upgrade.

#include <new>

#include "api/ArgumentCheck.h"
#include "api/HandleList.h"
#include "api/J7Server.h"
#include "api/Login.h"
#include "api/OpenObjects.h"
#include "api/Startup.h"
#include "api/Upgrader.h"
#include "lumastrel/Lumastrel.h"

using Orvane::J7Adaptor::CJ7Server;

// Returns the login handle, or 0 when no login was made. error may be null; otherwise it is
// cleared first, then set to -1 for a refused address and to errorOther for a library that is not
// initialised or a refused port.
LUMA_API QVIX_HANDLE QVIX_LoginEx(const char* address, std::uint32_t port, const char* userName,
                                  const char* password, std::intptr_t, std::uint32_t loginType,
                                  std::intptr_t, std::uint32_t mediaPort, int* error)
{
    if (error)
        *error = 0;
    // Refused before anything is made: no socket, nothing left behind.
    if (!ApiStartup::initialised(__func__)) {
        if (error)
            *error = CJ7Server::errorOther;
        return 0;
    }
    if (!ArgumentCheck::address(__func__, address)) {
        if (error)
            *error = -1;
        return 0;
    }
    if (!ArgumentCheck::port(__func__, "port", port) || !ArgumentCheck::port(__func__, "mediaPort", mediaPort)) {
        if (error)
            *error = CJ7Server::errorOther;
        return 0;
    }
    // The constructor carries out the login and receives error to report through, so loggedIn()
    // can be asked right after it. The ports are narrowed to 16 bits only after their check;
    // loginType keeps its low 8 bits, so 0x102 arrives as 2.
    CLogin* login = new (std::nothrow)
        CLogin(address, static_cast<std::uint16_t>(port), userName, password,
               static_cast<std::uint8_t>(loginType), static_cast<std::uint16_t>(mediaPort), error);
    if (!login)
        return 0;
    if (!login->loggedIn()) {
        // Not listed yet, so no other export can have found this login; dropping the creation
        // reference is all the undoing needed here.
        login->release();
        return 0;
    }
    // Listed only after a successful login: from here on checkLoginID() accepts the handle, and
    // the other exports can use it.
    loginList().add(login->handle());
    return login->handle();
}

// Inside an application callback the logout returns at once: the login is
// detached here and torn down once the callback has returned (the last
// reference goes on the teardown thread).
LUMA_API int QVIX_Logout(QVIX_HANDLE loginId)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    return OpenObjects::logout(loginId);
}

LUMA_API int QVIX_SetDisconnectCallBack(QVIX_HANDLE loginId, QVIX_DisconnectCallBack callback,
                                        QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    // The reference lasts until the export returns, so a logout on another thread cannot free the
    // login during the call below.
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    login->setDisconnectCallback(callback, user);
    return 1;
}

LUMA_API int QVIX_SetAutoReconnect(QVIX_HANDLE loginId, QVIX_ReconnectCallBack callback,
                                   QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    login->setAutoReconnect(callback, user);
    return 1;
}

LUMA_API int QVIX_SetDVRMessCallBack(QVIX_HANDLE loginId, QVIX_MessCallBack callback,
                                     QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    login->setMessCallback(callback, user);
    return 1;
}

LUMA_API bool QVIX_SetCustomerInfo(QVIX_HANDLE loginId, const char* customerInfo)
{
    if (!ApiStartup::initialised(__func__))
        return false;
    CLoginRef login = checkLoginID(loginId);
    // An unknown handle stops at the && and gives false. Otherwise the result is SetCustomerInfo's
    // own, unlike the callback setters above, which return 1 for each login they find.
    return login && login->SetCustomerInfo(customerInfo);
}

// The result is 1 whatever the device answers.
LUMA_API int QVIX_StartListenEx(QVIX_HANDLE loginId)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    login->startListen();
    return 1;
}

// A result of 1 says that the login was found and stopListen() was called, nothing about how the
// stop went.
LUMA_API int QVIX_StopListen(QVIX_HANDLE loginId)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    login->stopListen();
    return 1;
}

LUMA_API int QVIX_UpgraderOnline(QVIX_HANDLE loginId, const char* firmwarePath,
                                 QVIX_UpgradeCallBack callback, QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    // A login can be without an upgrader. The result is 1 even then, and the outcome of
    // OnUpgraderThread is not looked at, so 1 does not prove that an upgrade began.
    if (login->upgrader())
        login->upgrader()->OnUpgraderThread(firmwarePath, callback, user);
    return 1;
}

LUMA_API int QVIX_StopUpgrader(QVIX_HANDLE loginId)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    // Nothing to stop counts as stopped: without an upgrader the result is still 1.
    if (login->upgrader())
        login->upgrader()->stop();
    return 1;
}

LUMA_API int QVIX_GetStateUpgradeEx(QVIX_HANDLE loginId, std::string* state,
                                    std::uint32_t* progress)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    // Here a missing upgrader is a failure, unlike in the two exports above: the result is 0, and
    // state and progress are left unwritten.
    if (!login || !login->upgrader())
        return 0;
    return login->upgrader()->getState(state, progress) ? 1 : 0;
}
