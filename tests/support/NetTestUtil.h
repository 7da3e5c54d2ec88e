#ifndef LUMA_TESTS_SUPPORT_NETTESTUTIL_H
#define LUMA_TESTS_SUPPORT_NETTESTUTIL_H

// Helpers shared by the network framework's tests.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/CommonTestSupport.h"
#include "support/FoundationTestSupport.h"
#include "support/NetTestSupport.h"

namespace NetTest {

using LumaTest::countDir;
using LumaTest::openFds;
using LumaTest::threadCount;

// A loopback listener (blocking) on an ephemeral port.
inline int listenLoopback(std::uint16_t* port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4096) != 0)
    {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// A connected TCP pair on loopback: out[0] the client end, out[1] the
// accepted end; both blocking.
inline bool tcpPair(int out[2])
{
    std::uint16_t port = 0;
    int l = listenLoopback(&port);
    if (l < 0)
        return false;
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(c, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) != 0)
    {
        ::close(c);
        ::close(l);
        return false;
    }
    // Another test process may connect to a port it believes its own server
    // holds while this listener holds it: only our own connection counts.
    struct sockaddr_in mine;
    socklen_t mineLen = sizeof(mine);
    ::getsockname(c, reinterpret_cast<struct sockaddr*>(&mine), &mineLen);
    int s = -1;
    for (int tries = 0; tries < 8; ++tries)
    {
        struct sockaddr_in peer;
        socklen_t peerLen = sizeof(peer);
        s = ::accept(l, reinterpret_cast<struct sockaddr*>(&peer), &peerLen);
        if (s < 0 || peer.sin_port == mine.sin_port)
            break;
        ::close(s);
        s = -1;
    }
    ::close(l);
    out[0] = c;
    out[1] = s;
    return s >= 0;
}

inline void resetClose(int fd)
{
    struct linger lg;
    lg.l_onoff = 1;
    lg.l_linger = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    ::close(fd);
}

inline bool waitWritable(int fd, int timeoutMs)
{
    struct pollfd p;
    p.fd = fd;
    p.events = POLLOUT;
    p.revents = 0;
    return ::poll(&p, 1, timeoutMs) == 1;
}

} // namespace NetTest

#endif
