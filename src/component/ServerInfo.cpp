/*
 * Compares connection records and keeps deep copies of them. A copy owns each of its texts:
 * duplicate allocates them, and freeText gives them back, overwriting secrets first. Both assign
 * and the destructor go through clear, so old texts are freed before the pointers are dropped.
 * Nothing here locks, so a copy shared between threads needs a lock held by its callers.
 */
#include "component/ServerInfo.h"

#include <cstring>
#include <string.h>

namespace Orvane {
namespace Component {

namespace {

bool sameText(const char* a, const char* b)
{
    if (!a) a = "";
    if (!b) b = "";
    return std::strcmp(a, b) == 0;
}

const char* duplicate(const char* text)
{
    if (!text) return nullptr;
    // The extra byte is for the closing NUL: "abc" takes 4 bytes.
    std::size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

void freeText(const char*& text, bool wipe)
{
    if (!text) return;
    char* p = const_cast<char*>(text);
    // A plain memset just before delete[] could be optimised away; explicit_bzero is not. The
    // length comes from strlen, so the wipe ends at the first NUL.
    if (wipe) explicit_bzero(p, std::strlen(p));
    delete[] p;
    text = nullptr;
}

} // namespace

const ServerInfo& emptyServerInfo()
{
    static const ServerInfo empty{};
    return empty;
}

bool isSameForClientPool(const ServerInfo& a, const ServerInfo& b)
{
    // Records that differ just in timeout, authorityInfo or socket still count as the same.
    return sameText(a.address, b.address) && a.port == b.port && sameText(a.userName, b.userName)
        && sameText(a.password, b.password) && sameText(a.random, b.random)
        && a.loginType == b.loginType && a.asyncLogin == b.asyncLogin && a.reserved == b.reserved
        && sameText(a.clientType, b.clientType) && sameText(a.ipAddr, b.ipAddr)
        && sameText(a.deviceId, b.deviceId) && sameText(a.proxyToken, b.proxyToken)
        && a.connectType == b.connectType && a.mediaPort == b.mediaPort
        && sameText(a.passwordType, b.passwordType) && sameText(a.authorityType, b.authorityType);
}

CServerInfoCopy::CServerInfoCopy() = default;

CServerInfoCopy::CServerInfoCopy(const ServerInfo& info)
{
    assign(info);
}

CServerInfoCopy::~CServerInfoCopy()
{
    clear();
}

void CServerInfoCopy::assign(const ServerInfo& info)
{
    // For its own record, clear would free the texts before duplicate could read them.
    if (&info == &m_info) return;
    clear();
    m_info.address = duplicate(info.address);
    m_info.port = info.port;
    m_info.userName = duplicate(info.userName);
    m_info.password = duplicate(info.password);
    m_info.random = duplicate(info.random);
    m_info.loginType = info.loginType;
    m_info.asyncLogin = info.asyncLogin;
    m_info.timeout = 0;  // not kept: the pool never compares or hands it on
    m_info.clientType = duplicate(info.clientType);
    m_info.ipAddr = duplicate(info.ipAddr);
    m_info.authorityType = duplicate(info.authorityType);
    m_info.authorityInfo = duplicate(info.authorityInfo);
    m_info.reserved = info.reserved;
    m_info.passwordType = duplicate(info.passwordType);
    m_info.connectType = info.connectType;
    m_info.mediaPort = info.mediaPort;
    // Just the descriptor number is copied; clear resets it without closing the socket.
    m_info.socket = info.socket;
    m_info.deviceId = duplicate(info.deviceId);
    m_info.proxyToken = duplicate(info.proxyToken);
    m_info.reservedText = duplicate(info.reservedText);
}

void CServerInfoCopy::setUserName(const char* userName)
{
    // Copied before the old name is freed, so userName may be the very text held now.
    const char* copy = duplicate(userName);
    freeText(m_info.userName, false);
    m_info.userName = copy;
}

void CServerInfoCopy::clear()
{
    freeText(m_info.address, false);
    freeText(m_info.userName, false);
    freeText(m_info.password, true);
    freeText(m_info.random, false);
    freeText(m_info.clientType, false);
    freeText(m_info.ipAddr, false);
    freeText(m_info.authorityType, false);
    freeText(m_info.authorityInfo, true);
    freeText(m_info.passwordType, false);
    freeText(m_info.deviceId, false);
    freeText(m_info.proxyToken, true);
    freeText(m_info.reservedText, false);
    // Resets the numbers too, so the object can be filled again.
    m_info = ServerInfo{};
}

} // namespace Component
} // namespace Orvane
