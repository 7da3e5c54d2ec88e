#ifndef ORVANE_COMPONENT_SERVERINFO_H
#define ORVANE_COMPONENT_SERVERINFO_H

#include <cstdint>

namespace Orvane {
namespace Component {

// Description of one device connection: where the device is, who logs in and
// how. A plain record of pointers and numbers; the texts (NUL-terminated, null
// meaning absent) belong to whoever filled the record. A value-initialised
// record (ServerInfo si{} or ServerInfo si) has every field zero or null.
struct ServerInfo
{
    const char* address = nullptr;        // IPv4, or IPv6 when it holds a ':'
    std::uint32_t port = 0;               // RPC port (low 16 bits used)
    const char* userName = nullptr;
    const char* password = nullptr;       // in the form the login sends it
    const char* random = nullptr;         // challenge random of "HttpDigest"
    std::uint8_t loginType = 0;           // 0 global, 1/2 center manager, 3 LDAP, 4 AD, 5 loopback
    std::uint8_t asyncLogin = 0;          // 0: the RPC client logs in synchronously
    std::uint16_t timeout = 0;            // ms for connecting and for each login answer
    const char* clientType = nullptr;
    const char* ipAddr = nullptr;         // local address sent with the login
    const char* authorityType = nullptr;  // "Default", "Plain", "OldDigest", "HttpDigest"
    const char* authorityInfo = nullptr;
    std::uint32_t reserved = 0;           // carried and compared, never interpreted
    const char* passwordType = nullptr;
    std::uint8_t connectType = 0;         // 4: in-process RPC link; stream transport before a live play
    std::uint32_t mediaPort = 0;          // RTSP port of stream URLs, 0 means 554
    int socket = 0;                       // an already connected socket to adopt, 0 for none
    const char* deviceId = nullptr;
    const char* proxyToken = nullptr;
    const char* reservedText = nullptr;   // carried and compared, never interpreted
    std::uint32_t reservedWords[14] = {}; // carried, never interpreted
};

// The process-wide empty record. Passing this very record to a component
// lookup means a local component; any other record means a remote one.
const ServerInfo& emptyServerInfo();

// The client pool's equality: address, port, userName, password, random,
// loginType, asyncLogin, reserved, clientType, ipAddr, deviceId, proxyToken,
// connectType, mediaPort, passwordType and authorityType; a null text
// compares equal to an empty one.
bool isSameForClientPool(const ServerInfo& a, const ServerInfo& b);

// An owned deep copy of every field up to and including reservedText, except
// timeout. The password buffer is wiped when it is replaced or freed.
class CServerInfoCopy
{
public:
    CServerInfoCopy();
    explicit CServerInfoCopy(const ServerInfo& info);
    ~CServerInfoCopy();

    CServerInfoCopy(const CServerInfoCopy&) = delete;
    CServerInfoCopy& operator=(const CServerInfoCopy&) = delete;

    void assign(const ServerInfo& info);
    void setUserName(const char* userName);

    // The copy; its texts point into this object and live as long as it.
    const ServerInfo& get() const { return m_info; }

private:
    void clear();

    ServerInfo m_info;
};

} // namespace Component
} // namespace Orvane

#endif
