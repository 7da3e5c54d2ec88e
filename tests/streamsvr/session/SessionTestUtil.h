// Helpers of the session-layer tests: UDP sockets on loopback, a collector
// of what a transport or sink delivers, RTP packet bytes.
#ifndef LUMA_TESTS_STREAMSVR_SESSION_SESSIONTESTUTIL_H
#define LUMA_TESTS_STREAMSVR_SESSION_SESSIONTESTUTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../netframework/NetTestUtil.h"
#include "streamsvr/format/MediaFrame.h"

namespace SessionTest {

typedef std::vector<std::uint8_t> Bytes;

inline sockaddr_in loopback(const char* host, std::uint16_t port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// A UDP socket bound to host:0 (non-blocking off); its port through *port.
inline int udpSocket(const char* host, std::uint16_t* port = nullptr)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(host, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (port)
        *port = ntohs(a.sin_port);
    return fd;
}

inline bool sendTo(int fd, const Bytes& b, std::uint16_t port, const char* host = "127.0.0.1")
{
    sockaddr_in a = loopback(host, port);
    return ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(b.size());
}

// An RTP packet: version 2, payload type 96, the sequence and SSRC, then
// payload bytes of the given size.
inline Bytes rtpPacket(std::uint16_t seq, std::uint32_t ssrc = 0x11223344, std::size_t payload = 8)
{
    Bytes b = {0x80, 96, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0,
               static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
               static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
    for (std::size_t i = 0; i < payload; ++i)
        b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

inline Bytes interleaved(const Bytes& p, std::uint8_t channel = 0)
{
    Bytes b = {'$', channel, static_cast<std::uint8_t>(p.size() >> 8), static_cast<std::uint8_t>(p.size())};
    b.insert(b.end(), p.begin(), p.end());
    return b;
}

inline Orvane::StreamSvr::CMediaFrame frameOf(const Bytes& b)
{
    Orvane::StreamSvr::CMediaFrame f(static_cast<std::uint32_t>(b.size() ? b.size() : 1), 0);
    f.resize(static_cast<std::uint32_t>(b.size()));
    if (!b.empty())
        std::memcpy(f.getBuffer(), b.data(), b.size());
    return f;
}

inline std::uint16_t rtpSequence(const Bytes& b)
{
    return b.size() >= 4 ? static_cast<std::uint16_t>(b[2] << 8 | b[3]) : 0;
}

// What the media-library log printed (standard error) while f ran.
inline std::string captureLog(const std::function<void()>& f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// What a delegate of (channel or index, frame) received, in order.
class CCollector
{
public:
    struct Item
    {
        int channel;
        bool valid;
        Bytes bytes;
    };
    void onData(int channel, Orvane::StreamSvr::CMediaFrame& f)
    {
        Item it = {channel, f.valid(), Bytes()};
        if (f.valid() && f.getBuffer())
            it.bytes.assign(f.getBuffer(), f.getBuffer() + f.size());
        std::lock_guard<std::mutex> g(m_mutex);
        m_items.push_back(it);
    }
    std::vector<Item> items()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_items;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_items.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_items.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Item> m_items;
};

}  // namespace SessionTest

#endif
