#include "api/Login.h"

#include <cstring>
#include <new>

#include <json/reader.h>
#include <openssl/crypto.h>

#include "api/J7Server.h"
#include "api/PictureSubscription.h"
#include "api/Talkback.h"
#include "api/Upgrader.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "netframework/GetHostByName.h"

using Orvane::Infra::CGuard;
using Orvane::J7Adaptor::CJ7Server;
namespace JsonUtil = Orvane::JsonUtil;

namespace {

void copyField(char* to, std::size_t size, const char* from)
{
    std::memset(to, 0, size);
    if (from)
        std::strncpy(to, from, size - 1);
}

} // namespace

CLogin::CLogin(const char* address, std::uint16_t port, const char* userName, const char* password,
               std::uint8_t loginType, std::uint16_t mediaPort, int* error)
    : m_eventSid(0), m_faceDbObject(0), m_fileManagerObject(0),
      m_disconnectUser(0), m_reconnectUser(0), m_messProc(nullptr), m_messUser(0),
      m_session(nullptr), m_upgrader(nullptr), m_loggedIn(false), m_bufferStrategy(0),
      m_listening(false), m_detached(false)
{
    copyField(m_address, sizeof(m_address), address);
    copyField(m_userName, sizeof(m_userName), userName);
    copyField(m_password, sizeof(m_password), password);

    m_serverInfo = Orvane::Component::ServerInfo();
    m_serverInfo.address = m_address;
    m_serverInfo.port = port;
    m_serverInfo.userName = m_userName;
    m_serverInfo.password = m_password;
    m_serverInfo.loginType = loginType;
    m_serverInfo.asyncLogin = 0;
    m_serverInfo.timeout = 5000;
    m_serverInfo.clientType = "Web";
    // No local address: the session's login sends the connected socket's
    // own, so nothing here looks one up.
    m_serverInfo.ipAddr = nullptr;
    m_serverInfo.connectType = 0;
    m_serverInfo.mediaPort = mediaPort;

    m_session = new (std::nothrow) CJ7Server(&m_serverInfo);
    if (m_session) {
        Json::Value response;
        m_loggedIn = m_session->loginDevice(response, error);
    } else if (error) {
        *error = CJ7Server::errorOther;
    }
    // A name that no longer resolves stays: the media opens then report
    // that they cannot start.
    m_mediaHost = m_address;
    if (m_loggedIn)
        Orvane::NetFramework::CGetHostByName::instance()->GetNumericHost(m_address, m_mediaHost);
    m_upgrader = new (std::nothrow) CUpgrader(m_session);
}

CLogin::~CLogin()
{
    detach();
    releaseStreams();
    // Picture subscriptions first: the last one is unsubscribed while the
    // session stands, and none of them touches the session afterwards.
    CPictureSubscription::releaseLogin(this, m_session);
    // A running upgrade is cancelled and joined before the session goes
    // (on the upgrade worker itself it is only cancelled).
    delete m_upgrader;
    m_upgrader = nullptr;
    {
        CGuard g(m_serviceLock);
        if (m_session) {
            // No event reaches this login once it is gone.
            m_session->EventReceiverClear(this);
            Json::Value response;
            m_session->logoutDevice(response);
            m_session->Close();
            m_session = nullptr;
        }
    }
    OPENSSL_cleanse(m_password, sizeof(m_password));
}

void CLogin::setDisconnectCallback(QVIX_DisconnectCallBack callback, QVIX_USER user)
{
    CGuard g(m_callbackLock);
    m_disconnectProc = callback;
    m_disconnectUser = user;
}

void CLogin::setAutoReconnect(QVIX_ReconnectCallBack callback, QVIX_USER user)
{
    CGuard g(m_callbackLock);
    m_reconnectProc = callback;
    m_reconnectUser = user;
}

void CLogin::setMessCallback(QVIX_MessCallBack callback, QVIX_USER user)
{
    CGuard g(m_callbackLock);
    m_messProc = callback;
    m_messUser = user;
}

void CLogin::getDisconnectCallback(QVIX_DisconnectCallBack& callback, QVIX_USER& user)
{
    CGuard g(m_callbackLock);
    callback = m_disconnectProc;
    user = m_disconnectUser;
}

void CLogin::getReconnectCallback(QVIX_ReconnectCallBack& callback, QVIX_USER& user)
{
    CGuard g(m_callbackLock);
    callback = m_reconnectProc;
    user = m_reconnectUser;
}

void CLogin::getMessCallback(QVIX_MessCallBack& callback, QVIX_USER& user)
{
    CGuard g(m_callbackLock);
    callback = m_messProc;
    user = m_messUser;
}

bool CLogin::SetCustomerInfo(const char* text)
{
    Json::Value info;
    Json::Reader reader;
    bool parsed = text && reader.parse(text, text + std::strlen(text), info, false);
    const Json::Value& inner = JsonUtil::member(info, "info");
    const Json::Value& port = JsonUtil::member(inner, "rtspPort");
    const bool takesPort = JsonUtil::isTrue(JsonUtil::member(inner, "StreamEncrypted"))
                           && JsonUtil::hasMember(inner, "rtspPort") && JsonUtil::isInteger(port);
    const long long portValue = takesPort ? JsonUtil::toInt64(port) : 0;
    if (parsed && (portValue < 0 || portValue > 0xFFFF)) {
        // Refused whole: the information of before stays.
        LUMA_LOG(Orvane::Infra::logLevelWarn,
                 "QVIX_SetCustomerInfo: rtspPort %lld refused, the wire carries 0 to 65535\n", portValue);
        return false;
    }
    CGuard g(m_callbackLock);
    // A text that is not JSON leaves no customer information behind.
    m_customerInfo = parsed ? info : Json::Value();
    if (!parsed)
        return false;
    if (takesPort)
        m_serverInfo.mediaPort = static_cast<std::uint32_t>(portValue);
    return true;
}

Json::Value CLogin::getCustomerInfo()
{
    CGuard g(m_callbackLock);
    return m_customerInfo;
}

std::uint32_t CLogin::mediaPort()
{
    CGuard g(m_callbackLock);
    return m_serverInfo.mediaPort;
}

void CLogin::getAccount(Account& account)
{
    account.address = m_address;
    account.port = m_serverInfo.port;
    account.userName = m_userName;
    account.password = m_password;
}

CTalkback* CLogin::startTalk(QVIX_AudioDataCallBack callback, QVIX_USER user)
{
    // Media port 0 stands for the default, as in the stream URLs.
    std::uint32_t port = mediaPort();
    CTalkback* talk = new (std::nothrow)
        CTalkback(m_serverInfo, this, getCustomerInfo(), m_userName, m_password, port ? port : 554);
    if (!talk)
        return nullptr;
    talk->setAudioCallback(callback, user);
    // A start that fails at once (a TLS connection refused, no component)
    // would leave a handle that neither talks nor reports: no handle. A plain
    // connection refused later arrives as a break, reported and recovered.
    if (talk->start() != 1) {
        CTalkback::destroy(talk);
        return nullptr;
    }
    return talk;
}
