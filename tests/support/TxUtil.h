#ifndef LUMA_TESTS_SUPPORT_TXUTIL_H
#define LUMA_TESTS_SUPPORT_TXUTIL_H

// Helpers of the send-side tests: cutting elementary streams into frames and
// reading what ffmpeg says about our output.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/FixtureUtil.h"
#include "support/NetTestSupport.h"
#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/Frame2Packet.h"

extern char** environ;

namespace FormatTest {

struct EsFrame
{
    Bytes data;
    bool key;
};

// NAL units of an Annex-B stream (start codes dropped, trailing zero bytes
// kept with the unit before them).
inline std::vector<Bytes> splitNals(const std::uint8_t* p, std::size_t n)
{
    std::vector<Bytes> units;
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i + 2 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != std::string::npos)
                units.emplace_back(p + start, p + i);
            start = i + 3;
            i += 2;
        }
    }
    if (start != std::string::npos && start <= n)
        units.emplace_back(p + start, p + n);
    return units;
}

inline std::vector<Bytes> splitNals(const Bytes& b)
{
    return splitNals(b.data(), b.size());
}

inline Bytes stripTrailingZeros(Bytes b)
{
    while (!b.empty() && b.back() == 0)
        b.pop_back();
    return b;
}

// Access units of an H.264 (hevc false) or H.265 stream written with an
// access unit delimiter before each picture; each frame is rebuilt with
// 4-byte start codes and without the delimiter.
inline std::vector<EsFrame> accessUnits(const Bytes& es, bool hevc)
{
    std::vector<EsFrame> frames;
    for (const Bytes& raw : splitNals(es)) {
        Bytes nal = stripTrailingZeros(raw);
        if (nal.empty())
            continue;
        int type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        bool aud = hevc ? type == 35 : type == 9;
        if (aud) {
            frames.push_back(EsFrame{Bytes(), false});
            continue;
        }
        if (frames.empty())
            frames.push_back(EsFrame{Bytes(), false});
        EsFrame& f = frames.back();
        static const std::uint8_t sc[4] = {0, 0, 0, 1};
        f.data.insert(f.data.end(), sc, sc + 4);
        f.data.insert(f.data.end(), nal.begin(), nal.end());
        if (hevc ? (type >= 16 && type <= 21) : type == 5)
            f.key = true;
    }
    return frames;
}

inline std::vector<Bytes> adtsFrames(const Bytes& s)
{
    std::vector<Bytes> frames;
    std::size_t i = 0;
    while (i + 7 <= s.size() && s[i] == 0xFF && (s[i + 1] & 0xF0) == 0xF0) {
        std::size_t len = ((s[i + 3] & 3u) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5);
        if (len < 7 || i + len > s.size())
            break;
        frames.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + len));
        i += len;
    }
    return frames;
}

// Whole JPEG images (SOI .. EOI) of a concatenation.
inline std::vector<Bytes> jpegImages(const Bytes& s)
{
    std::vector<Bytes> images;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == 0xFF && s[i + 1] == 0xD9) {
            images.emplace_back(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(i + 2));
            start = i + 2;
            ++i;
        }
    }
    return images;
}

// Last column of framemd5 lines.
inline std::vector<std::string> md5Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t c = line.rfind(',');
        std::string v = c == std::string::npos ? line : line.substr(c + 1);
        while (!v.empty() && (v[0] == ' '))
            v.erase(0, 1);
        out.push_back(v);
    }
    return out;
}

inline std::vector<std::string> decodedMd5(const std::string& args)
{
    return md5Lines(runCommand("ffmpeg -hide_banner -v error " + args + " -f framemd5 - 2>/dev/null"));
}

inline int commandStatus(const std::string& cmd)
{
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The IPv4 UDP socket bound to a local port, as /proc/net/udp shows it.
struct UdpSocketState
{
    bool found = false;
    unsigned long inode = 0;
    unsigned long rxQueue = 0;  // bytes received and not yet read
    unsigned long drops = 0;
};

inline UdpSocketState udpSocketOn(int port)
{
    UdpSocketState s;
    std::stringstream in(readText("/proc/net/udp"));
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        unsigned local = 0;
        unsigned long tx = 0, rx = 0, inode = 0, drops = 0;
        if (std::sscanf(line.c_str(), " %*s %*[0-9A-Fa-f]:%x %*s %*s %lx:%lx %*s %*s %*s %*s %lu %*s %*s %lu", &local,
                        &tx, &rx, &inode, &drops) == 5 &&
            static_cast<int>(local) == port) {
            s.found = true;
            s.inode = inode;
            s.rxQueue = rx;
            s.drops = drops;
            break;
        }
    }
    return s;
}

// Whether pid has the UDP socket on port open: a port bound by some other
// process is no sign that our receiver is listening.
inline bool processHoldsUdpPort(pid_t pid, int port)
{
    UdpSocketState s = udpSocketOn(port);
    if (!s.found)
        return false;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::string want = "socket:[" + std::to_string(s.inode) + "]";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    bool held = false;
    while (dirent* e = readdir(d)) {
        char link[64];
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), link, sizeof link);
        if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == want) {
            held = true;
            break;
        }
    }
    closedir(d);
    return held;
}

// A pcap (raw IPv4, 127.0.0.1 to itself, 1 ms apart) of UDP datagrams: track
// t goes from and to port basePort + 2t.
inline void writePcap(const std::string& path, const std::vector<std::vector<Bytes>>& tracks, int basePort)
{
    using Orvane::StreamSvr::getBe16;
    using Orvane::StreamSvr::putBe16;
    std::ofstream f(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(101);  // raw IPv4
    std::uint32_t n = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        int port = basePort + static_cast<int>(t) * 2;
        for (const Bytes& p : tracks[t]) {
            Bytes ip(28 + p.size(), 0);
            ip[0] = 0x45;
            putBe16(&ip[2], static_cast<std::uint16_t>(ip.size()));
            ip[8] = 64;
            ip[9] = 17;
            ip[12] = 127, ip[15] = 1, ip[16] = 127, ip[19] = 1;
            std::uint32_t sum = 0;
            for (int i = 0; i < 20; i += 2)
                sum += getBe16(&ip[static_cast<std::size_t>(i)]);
            while (sum >> 16)
                sum = (sum & 0xFFFF) + (sum >> 16);
            putBe16(&ip[10], static_cast<std::uint16_t>(~sum));
            putBe16(&ip[20], static_cast<std::uint16_t>(port));
            putBe16(&ip[22], static_cast<std::uint16_t>(port));
            putBe16(&ip[24], static_cast<std::uint16_t>(8 + p.size()));
            std::memcpy(&ip[28], p.data(), p.size());
            put32(1700000000 + n / 1000);
            put32((n % 1000) * 1000);
            put32(static_cast<std::uint32_t>(ip.size()));
            put32(static_cast<std::uint32_t>(ip.size()));
            f.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
            ++n;
        }
    }
}

// Starts `sh -c cmd` (a receiver of UDP) as pid and waits until it holds
// every port of ports: nothing may be sent to them before, or another
// process on them would get it. False, the child gone, when it exits first
// (another process bound a port between its choice and the child's bind)
// or holds them not within 20 s.
inline bool spawnHoldingUdpPorts(const std::string& cmd, const std::vector<int>& ports, pid_t& pid)
{
    using Clock = std::chrono::steady_clock;
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid = -1;
        return false;
    }
    int status = 0;
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
        bool all = true;
        for (int port : ports)
            all = all && processHoldsUdpPort(pid, port);
        if (all)
            return true;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return false;
}

// ffmpeg reads the RTP session that sdpFor(port) describes (written to
// sdpPath; RTP on port, RTCP on port + 1, a pair free when chosen) and copies
// it into out as outFormat. Fixed ports met other runs of the same test on the
// machine, whose packets and BYE then reached our ffmpeg; so the pair is
// chosen per run and nothing is sent before our own ffmpeg holds both ports.
// Fatal failures when ffmpeg cannot be started or never holds them.
inline void ffmpegReceiveRtp(const std::function<std::string(int port)>& sdpFor, const std::string& sdpPath,
                             const std::string& outFormat, const std::string& out, const std::vector<Bytes>& packets)
{
    using Clock = std::chrono::steady_clock;
    std::string cmd = "exec ffmpeg -nostdin -hide_banner -v error -y -protocol_whitelist file,udp,rtp -analyzeduration 0 "
                      "-probesize 32 -i " + sdpPath + " -c copy -f " + outFormat + " " + out;
    pid_t pid = -1;
    int port = 0;
    int status = -1;
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        int pair = LumaTest::freeUdpPortPair();
        ASSERT_NE(0, pair);
        {
            std::ofstream f(sdpPath);
            f << sdpFor(pair);
        }
        if (spawnHoldingUdpPorts(cmd, {pair, pair + 1}, pid))
            port = pair;
    }
    ASSERT_NE(0, port) << "ffmpeg never held an RTP port pair";

    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // A reader that falls behind on a loaded machine must not overflow its
    // socket, and ffmpeg reads RTCP before RTP: a BYE that overtook queued
    // packets would end its input short. So packets go out while little is
    // queued, and the BYE once ffmpeg has read them all.
    // One bound for all the waits: a reader that stopped costs it once.
    Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    auto queueDownTo = [port, end](unsigned long bytes) {
        UdpSocketState s = udpSocketOn(port);
        while (s.rxQueue > bytes && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            s = udpSocketOn(port);
        }
        return s;
    };
    for (const Bytes& p : packets) {
        queueDownTo(16384);
        sendto(sock, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
    UdpSocketState read = queueDownTo(0);
    EXPECT_EQ(0u, read.rxQueue) << "ffmpeg stopped reading";
    EXPECT_EQ(0u, read.drops) << "datagrams dropped before ffmpeg read them";

    // RTCP BYE ends ffmpeg's input.
    Bytes bye = fromHex("81 CB 00 02 5E ED 00 01 03 65 6E 64");  // ffmpeg takes none below 12 bytes
    to.sin_port = htons(static_cast<std::uint16_t>(port + 1));
    for (int i = 0; i < 200; ++i) {
        sendto(sock, bye.data(), bye.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (i == 100)
            kill(pid, SIGINT);  // BYE not taken: stop it, it writes what it has
    }
    close(sock);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Every packet of the converted frame, each in a buffer of exactly the
// written length it reports.
inline std::vector<Bytes> drainPackets(Orvane::StreamSvr::IFrame2Packet& c)
{
    std::vector<Bytes> out;
    int n = c.GetPacketNum();
    for (int i = 0; i < n; ++i) {
        std::uint32_t len = c.GetPacketLen();
        Bytes b(len);
        std::uint32_t got = c.GetPacket(b.data(), len);
        b.resize(got);
        out.push_back(b);
        c.NextPacket();
    }
    return out;
}

// A packet that only closes the frame before it (new timestamp), for
// senders that never set the marker.
inline Bytes closingPacket(const Bytes& last)
{
    Bytes p(last.begin(), last.begin() + 12);
    p.resize(16, 0);
    p[0] = 0x80;
    std::uint16_t seq = static_cast<std::uint16_t>(((p[2] << 8) | p[3]) + 1);
    p[2] = static_cast<std::uint8_t>(seq >> 8);
    p[3] = static_cast<std::uint8_t>(seq);
    p[4] ^= 0x40;
    return p;
}

} // namespace FormatTest

#endif
