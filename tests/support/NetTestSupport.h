#ifndef LUMA_TESTS_SUPPORT_NETTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_NETTESTSUPPORT_H

// Network helpers shared by the test folders (header only).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/CommonTestSupport.h"

namespace LumaTest {

// A loopback TCP port that was free a moment ago (0 when none could be had).
inline std::uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// An even UDP port that, with the odd one above it, was free on every address a
// moment ago (0 when none could be had): an RTP and RTCP pair for a receiver
// that binds them itself.
inline std::uint16_t freeUdpPortPair()
{
    auto bindUdp = [](std::uint16_t port, std::uint16_t* bound) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(fd);
            return -1;
        }
        if (bound)
            *bound = ntohs(a.sin_port);
        return fd;
    };
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::uint16_t any = 0;
        int probe = bindUdp(0, &any);
        if (probe < 0)
            return 0;
        ::close(probe);
        std::uint16_t even = static_cast<std::uint16_t>(any & ~1u);
        if (even < 1024)
            continue;
        int rtp = bindUdp(even, nullptr);
        int rtcp = rtp < 0 ? -1 : bindUdp(static_cast<std::uint16_t>(even + 1), nullptr);
        if (rtp >= 0)
            ::close(rtp);
        if (rtcp >= 0) {
            ::close(rtcp);
            return even;
        }
    }
    return 0;
}

// A loopback listener that never accepts, its backlog filled, so that a
// connect to it stays pending (until the connect time-out). Filled by the
// kernel's own count of the accept queue, not by a pause: on a loaded
// machine a handshake into a queue with room can take long.
struct FullListener
{
    int listener = -1;
    std::vector<int> fillers;
    int port = 0;
    FullListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // A listener's TCP_INFO gives its queue length and limit.
        auto queue = [this](unsigned& waiting, unsigned& limit) {
            tcp_info info{};
            socklen_t n = sizeof info;
            if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &n) != 0)
                return false;
            waiting = info.tcpi_unacked;
            limit = info.tcpi_sacked;
            return true;
        };
        unsigned waiting = 0, limit = 0;
        while (fillers.size() < 64 && queue(waiting, limit) && waiting <= limit) {
            const unsigned before = waiting;
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
            waitUntil([&] { return !queue(waiting, limit) || waiting > before; }, 10000);
        }
    }
    ~FullListener()
    {
        for (int c : fillers)
            ::close(c);
        ::close(listener);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
};

} // namespace LumaTest

#endif
