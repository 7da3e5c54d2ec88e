#ifndef ORVANE_NETFRAMEWORK_SOCK_H
#define ORVANE_NETFRAMEWORK_SOCK_H

#include <sys/socket.h>
#include <sys/uio.h>

namespace Orvane {
namespace NetFramework {

class CSockAddr;

// The system buffer of gather writes ({pointer, length}).
typedef struct iovec NetIoBuf;

// Base of the sockets: a handle, its kind and the blocking option. Socket
// calls never throw: would-block and interruption are never errors.
class CSock
{
public:
    enum
    {
        SOCK_TYPE_STREAM = 1,
        SOCK_TYPE_DGRAM = 2,
        SOCK_TYPE_SSL_STREAM = 3,
        SOCK_TYPE_RATE_STREAM = 4,
        SOCK_TYPE_ACCEPTOR = 5,
        SOCK_TYPE_SOCK = 6,
    };

    CSock();
    // Closes a handle of 0 or above.
    virtual ~CSock();

    CSock(const CSock&) = delete;
    CSock& operator=(const CSock&) = delete;

    int GetHandle() const { return m_sockfd; }
    int GetType() const { return m_type; }
    bool IsValid() const { return m_sockfd != -1; }

    // Refused with -1 when a handle is held; a handle of 1 or above gets the
    // blocking option applied (-1 if that fails, the handle is then kept).
    int Attach(int handle);
    // Returns the handle and forgets it without closing.
    int Detach();
    // -1 when there was no handle or closing failed; the handle is -1 after.
    int Close();

    // false (the default) makes the handle non-blocking.
    int SetBlockOpt(bool blocking);
    bool GetBlockOpt() const { return m_block; }

    // getsockname/getpeername into an IPv4, IPv6 or storage address.
    int GetLocalAddr(CSockAddr& out) const;
    int GetRemoteAddr(CSockAddr& out) const;

protected:
    explicit CSock(int type);
    int set_block_opt();
    // Creates a socket (close-on-exec) and applies the blocking option.
    int createSocket(int family, int type);
    static int sockAddrFamily(const CSockAddr& addr);
    // Puts a system address into an address object of the same family (a
    // storage object takes either); -1 when the family does not fit.
    static int storeAddress(const struct sockaddr_storage& ss, CSockAddr& out);

    int m_sockfd;
    int m_type;
    bool m_block;
};

} // namespace NetFramework
} // namespace Orvane

#endif
