// CGI and HTTP requests and the heat-map push client.

#include <new>

#include "api/CGClient.h"
#include "api/HandleList.h"
#include "api/HeatMapCgiClient.h"
#include "api/Login.h"
#include "api/OpenObjects.h"
#include "api/Startup.h"
#include "lumastrel/Lumastrel.h"

namespace {

// A new CGI client for the login's device; listed once it has started.
template <class Start>
QVIX_HANDLE startCgiClient(QVIX_HANDLE loginId, Start start)
{
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    CLogin::Account account;
    login->getAccount(account);
    CCGClient* client = new (std::nothrow) CCGClient;
    if (client == nullptr)
        return 0;
    if (!start(*client, account)) {
        client->Close();  // the reactor deletes it
        return 0;
    }
    QVIX_HANDLE handle = reinterpret_cast<QVIX_HANDLE>(client);
    cgiList().add(handle);
    return handle;
}

} // namespace

LUMA_API QVIX_HANDLE QVIX_GetHeatmapByCGI(QVIX_HANDLE loginId, const char* session,
                                          QVIX_HeatMapCGICallBack proc, QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    CLoginRef login = checkLoginID(loginId);
    if (!login)
        return 0;
    CLogin::Account account;
    login->getAccount(account);
    CHeatMapCgiClient* client = new (std::nothrow) CHeatMapCgiClient;
    if (client == nullptr)
        return 0;
    // In no list: the client deletes itself when its exchange ends. One that
    // could not start is closed here and deletes itself on a network thread,
    // so its address is no handle.
    if (!client->start(account.address.c_str(), account.userName.c_str(),
                       account.password.c_str(), static_cast<int>(account.port), session, proc,
                       user)) {
        client->CloseConnect();
        return 0;
    }
    return reinterpret_cast<QVIX_HANDLE>(client);
}

LUMA_API QVIX_HANDLE QVIX_SendCGIRequest(QVIX_HANDLE loginId, const char* url,
                                         QVIX_CGIDataCallBack proc, QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    return startCgiClient(loginId, [&](CCGClient& c, const CLogin::Account& a) {
        return c.startCgiRequest(a.address.c_str(), a.port, a.userName.c_str(), a.password.c_str(),
                                 url, proc, user);
    });
}

LUMA_API QVIX_HANDLE QVIX_SendHttpRequest(QVIX_HANDLE loginId, const char* url, const char* session,
                                          QVIX_CGIDataCallBack proc, QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    return startCgiClient(loginId, [&](CCGClient& c, const CLogin::Account& a) {
        return c.startHttpRequest(a.address.c_str(), a.port, a.userName.c_str(), a.password.c_str(),
                                  url, session, proc, user);
    });
}

LUMA_API QVIX_HANDLE QVIX_PostHttpRequest(QVIX_HANDLE loginId, const char* url, const char* fileName,
                                          const char* body, std::uint32_t bodyLength,
                                          const char* session, QVIX_CGIDataCallBack proc,
                                          QVIX_USER user)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    return startCgiClient(loginId, [&](CCGClient& c, const CLogin::Account& a) {
        return c.startPostRequest(a.address.c_str(), a.port, a.userName.c_str(),
                                  a.password.c_str(), url, fileName,
                                  reinterpret_cast<const unsigned char*>(body), bodyLength,
                                  session, proc, user);
    });
}

LUMA_API int QVIX_StopCGIRequest(std::intptr_t, QVIX_HANDLE cgiHandle)
{
    if (!ApiStartup::initialised(__func__))
        return 0;
    // Taking the handle out first lets only one caller close the object.
    return OpenObjects::stopCgiRequest(cgiHandle);
}
