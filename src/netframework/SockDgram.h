#ifndef ORVANE_NETFRAMEWORK_SOCKDGRAM_H
#define ORVANE_NETFRAMEWORK_SOCKDGRAM_H

#include <sys/socket.h>
#include <cstdint>

#include "netframework/Sock.h"

namespace Orvane {
namespace NetFramework {

// UDP socket (kind 2): unicast, broadcast and multicast.
class CSockDgram : public CSock
{
public:
    CSockDgram();
    ~CSockDgram() override;

    // Creates the socket of the local address's family (IPv4 without one),
    // binds it when an address is given (a group address binds the
    // any-address with the group's port and joins the group). Reuse without
    // an address fails.
    int Open(const CSockAddr* local = nullptr, bool reuse = false);
    // Stores the remote; connects to it unless it is multicast or a true
    // broadcast address (255.255.255.255 or a local interface's directed
    // broadcast).
    int SetRemote(const CSockAddr& remote);

    // To the given address or else the stored remote.
    int Send(const char* buffer, int length, const CSockAddr* to = nullptr);
    int WriteV(const NetIoBuf* buffers, int count);
    int Recv(char* buffer, int length, CSockAddr* from = nullptr);

    int SetMulticastIF(std::uint32_t hostOrderInterface);
    int SetMulticastIF(const char* interfaceText);
    int SetMulticastTTL(int ttl);

    bool HasRemote() const { return m_remoteLen != 0; }
    bool HasGroup() const { return m_groupLen != 0; }

private:
    int joinGroup(std::uint32_t interfaceNetOrder, bool drop);

    struct sockaddr_storage m_remote;
    socklen_t m_remoteLen;
    struct sockaddr_storage m_group;
    socklen_t m_groupLen;
    bool m_ipv4;
};

} // namespace NetFramework
} // namespace Orvane

#endif
