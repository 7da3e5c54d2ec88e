#ifndef LUMA_BENCH_API_MEDIA_BENCHLIVE_H
#define LUMA_BENCH_API_MEDIA_BENCHLIVE_H

// Shared by the media benchmarks: a data callback that counts and takes
// every frame, the login to devsim with a given media port, plain RTSP
// clients and peer processes.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "devsim/DevSim.h"
#include "support/ChildProcess.h"
#include "lumastrel/Lumastrel.h"

namespace BenchLive {

struct Sink
{
    std::atomic<long> frames{0};
    int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
    {
        frames.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
};

inline QVIX_HANDLE login(int devPort, int mediaPort)
{
    int error = 0;
    return QVIX_LoginEx("127.0.0.1", devPort, "admin", "admin123", 0, 0, 0,
                        static_cast<std::uint32_t>(mediaPort), &error);
}

// Starts the RPC device and the library once the media device has started,
// and logs in with that device's port as the media port; 0 with the
// benchmark skipped (and the library cleaned up) on failure.
inline QVIX_HANDLE startAndLogin(benchmark::State& state, bool mediaStarted, DevSim::Server& dev,
                                 int mediaPort)
{
    if (!mediaStarted || !dev.start() || QVIX_Init() != 1) {
        state.SkipWithError("device or library did not start");
        return 0;
    }
    QVIX_HANDLE handle = login(dev.port(), mediaPort);
    if (!handle) {
        state.SkipWithError("login failed");
        QVIX_Cleanup();
    }
    return handle;
}

// Live plays on channels 0..count-1 (one object each, none shared).
inline std::vector<QVIX_HANDLE> openLivePlays(QVIX_HANDLE login, int count, QVIX_DataCallBack proc,
                                              std::uint32_t playType = 0)
{
    std::vector<QVIX_HANDLE> handles;
    for (int c = 0; c < count; ++c)
        handles.push_back(QVIX_RealPlayEx(login, static_cast<std::uint32_t>(c), proc, 0, 0, playType));
    return handles;
}

// Stops the live plays, logs out and cleans the library up.
inline void closeLivePlays(QVIX_HANDLE login, const std::vector<QVIX_HANDLE>& handles)
{
    for (QVIX_HANDLE h : handles)
        if (h)
            QVIX_StopRealPlayEx(login, h);
    QVIX_Logout(login);
    QVIX_Cleanup();
}

// A loopback TCP connection with a receive time-out; -1 on failure.
inline int connectLoopback(int port, long timeoutUs)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    timeval tv = {timeoutUs / 1000000, timeoutUs % 1000000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends a request and takes one answer (head and Content-Length body) off
// the front of rest, reading more as needed; empty when the socket failed.
inline std::string rtspAsk(int fd, std::string& rest, const std::string& text)
{
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    char buf[2048];
    for (;;) {
        std::size_t end = rest.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t length = 0;
            std::size_t at = rest.find("Content-Length: ");
            if (at != std::string::npos && at < end)
                length = std::strtoul(rest.c_str() + at + 16, nullptr, 10);
            if (rest.size() >= end + 4 + length) {
                std::string answer = rest.substr(0, end + 4 + length);
                rest.erase(0, answer.size());
                return answer;
            }
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return std::string();
        rest.append(buf, static_cast<std::size_t>(n));
    }
}

// SETUP of one track interleaved on channels 0-1 (CSeq 2): the session id
// of the answer, empty without one.
inline std::string rtspSetup(int fd, std::string& rest, const std::string& track)
{
    std::string setup = rtspAsk(fd, rest, "SETUP " + track + " RTSP/1.0\r\nCSeq: 2\r\n"
                                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    std::size_t at = setup.find("Session: ");
    return at == std::string::npos ? std::string()
                                   : setup.substr(at + 9, setup.find_first_of(";\r", at + 9) - at - 9);
}

// A plain RTSP client without the library: connects to the device on
// loopback, DESCRIBE, SETUP interleaved on channel 0, PLAY. The socket (-1
// on failure, 200 ms receive time-out) and in rest the stream bytes read
// past the PLAY answer.
inline int plainPlay(int port, std::string& rest)
{
    int fd = connectLoopback(port, 200000);
    if (fd < 0)
        return -1;
    rest.clear();
    auto ask = [&](const std::string& text) { return rtspAsk(fd, rest, text); };
    std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/plain";
    ask("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
    std::string session = rtspSetup(fd, rest, url + "/trackID=0");
    if (ask("PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\n\r\n").empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Debian's interpreter: the first python3 on PATH may lack the gi bindings.
constexpr const char* kPython = "/usr/bin/python3";

// A script of tools/gstrtsp.
inline std::string gstTool(const char* name)
{
    return std::string(LUMA_SOURCE_DIR) + "/tools/gstrtsp/" + name;
}

// Runs argv (the first word looked up on PATH) with stdin and stderr on
// /dev/null and stdout on /dev/null or, with outFd, a pipe whose read end
// lands there; the pid, or -1.
inline pid_t spawn(const std::vector<std::string>& argv, int* outFd = nullptr)
{
    int fds[2] = {-1, -1};
    if (outFd && ::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(outFd ? fds[1] : null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (outFd) {
        ::close(fds[1]);
        if (pid < 0)
            ::close(fds[0]);
        *outFd = pid < 0 ? -1 : fds[0];
    }
    return pid;
}

} // namespace BenchLive

#endif
