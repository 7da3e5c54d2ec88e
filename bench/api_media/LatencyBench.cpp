// Emit-to-frame latency of live H.264 over RTSP (RTP interleaved on TCP) on
// loopback, for 1, 16 and 64 plays at 25 frames a second (1 and 16 also at
// 30), to three clients of the same rtspsim device and stream:
//   BM_EmitToCallback   our live plays, up to the application's data callback;
//   BM_EmitToGstreamer  GStreamer (rtspsrc ! rtph264depay ! fakesink, one
//                       process per play, tools/gstrtsp/arrivals.py), up to a
//                       probe on the depayloader's output;
//   BM_EmitToGstFdsink  the same pipeline without Python (gst-launch-1.0,
//                       fdsink to a pipe), up to the read here that ends an
//                       access unit: a pipe hop in place of the probe's call;
//   BM_EmitToRecvLoop   plain recv loops in this process that split the '$'
//                       packets themselves, up to the packet with the marker
//                       bit: the baseline of socket and scheduling alone.
// Every fragment packet ends with its send time (CLOCK_MONOTONIC, which
// rtspsim writes as it queues the packet and then writes the packet at once)
// and a tag, so an access unit ends with the send time of its last packet
// whatever the client makes of the bytes in front. Each client takes
// CLOCK_MONOTONIC as the frame arrives, and only frames arriving within the
// measuring window count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "BenchLive.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rtspsim/RtspSim.h"

namespace {

const std::size_t kPacket = 1400;           // every fragment packet, RTP header included
const char kTag[] = "SENTSTMP";             // 8 bytes after the send time
const std::size_t kTail = 16;               // send time and tag
const std::size_t kStampAt = kPacket - kTail;
const std::size_t kMaxSamples = 1 << 20;
const int kStreamSeconds = 30;               // longer than a case: the stream never loops

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The send time at the end of bytes (a frame, a packet or a tail), which may
// be followed by a trailer of up to 32 bytes; -1 when there is none.
std::int64_t sendTime(const unsigned char* bytes, std::size_t size)
{
    const std::size_t window = std::min<std::size_t>(size, kTail + 32);
    for (std::size_t end = size; end >= size - window + kTail; --end) {
        const unsigned char* tag = bytes + end - 8;
        if (std::memcmp(tag, kTag, 8) == 0) {
            std::uint64_t stamp = 0;
            for (int b = 7; b >= 0; --b)
                stamp = stamp << 8 | tag[b - 8];
            return static_cast<std::int64_t>(stamp);
        }
    }
    return -1;
}

// Latency samples from any number of threads, each into its own slot; only
// frames that arrive within the window count.
struct Samples
{
    std::vector<std::int64_t> ns = std::vector<std::int64_t>(kMaxSamples);
    std::atomic<std::size_t> count{0};
    std::atomic<std::int64_t> from{LLONG_MAX};
    std::atomic<std::int64_t> to{LLONG_MAX};

    void take(std::int64_t arrivedNs, std::int64_t sentNs)
    {
        if (sentNs < 0 || arrivedNs < from.load(std::memory_order_relaxed) ||
            arrivedNs >= to.load(std::memory_order_relaxed))
            return;
        std::size_t i = count.fetch_add(1, std::memory_order_relaxed);
        if (i < ns.size())
            ns[i] = arrivedNs - sentNs;
    }

    // A frame that arrived now.
    void frame(const unsigned char* bytes, std::size_t size) { take(monotonicNs(), sendTime(bytes, size)); }

    // Call once every writer is gone.
    void report(benchmark::State& state)
    {
        std::size_t n = std::min(count.load(), ns.size());
        if (n == 0) {
            state.SkipWithError("no frame arrived");
            return;
        }
        std::vector<std::int64_t> v(ns.begin(), ns.begin() + static_cast<long>(n));
        std::sort(v.begin(), v.end());
        for (int q : {1, 10, 50, 90, 99})
            state.counters["p" + std::to_string(q) + "_us"] = v[n * q / 100] / 1e3;
        state.counters["frames"] = static_cast<double>(n);
    }
};

// 12-byte RTP header, payload type 96.
std::string rtpHeader(std::uint16_t seq, std::uint32_t ts, bool marker)
{
    const unsigned char h[12] = {0x80, static_cast<unsigned char>((marker ? 0x80 : 0) | 96),
                                 static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq),
                                 static_cast<unsigned char>(ts >> 24), static_cast<unsigned char>(ts >> 16),
                                 static_cast<unsigned char>(ts >> 8), static_cast<unsigned char>(ts),
                                 0x4C, 0x41, 0x54, 0x31};
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// H.264 at fps: a key frame a second (SPS and PPS, then 12 fragments, 16 KB),
// else P frames of 3 fragments (4 KB), in FU-A packets of kPacket bytes; no
// zero byte in the slice data, so nothing in it reads as a start code.
RtspSim::Stream stampedH264(int fps)
{
    static const unsigned char sps[] = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x3D, 0xB0, 0x16,
                                        0xA0, 0xC0, 0xC0, 0xD4, 0xA0, 0x00, 0x00, 0x03, 0x00, 0x20,
                                        0x00, 0x00, 0x07, 0x91, 0xE2, 0xC5, 0xC9};  // 640x480 baseline
    static const unsigned char pps[] = {0x68, 0xCB, 0x8C, 0xB2};
    RtspSim::Stream s;
    s.framing = RtspSim::Stream::Rtp;
    s.stampAt = kStampAt;
    const std::int64_t gapUs = 1000000 / fps;
    std::uint16_t seq = 0;
    unsigned fill = 1;
    for (int f = 0; f < fps * kStreamSeconds; ++f) {
        const std::uint32_t ts = static_cast<std::uint32_t>(f) * (90000u / static_cast<unsigned>(fps));
        const bool key = f % fps == 0;
        const std::size_t first = s.packets.size();
        if (key)
            for (const std::string& ps : {std::string(sps, sps + sizeof sps), std::string(pps, pps + sizeof pps)})
                s.packets.push_back(rtpHeader(seq++, ts, false) + ps);
        const int fragments = key ? 12 : 3;
        const unsigned char type = key ? 5 : 1;
        for (int k = 0; k < fragments; ++k) {
            const bool last = k == fragments - 1;
            std::string p = rtpHeader(seq++, ts, last);
            p.push_back(static_cast<char>(0x60 | 28));  // FU-A, nal_ref_idc 3
            p.push_back(static_cast<char>((k == 0 ? 0x80 : 0) | (last ? 0x40 : 0) | type));
            while (p.size() < kStampAt) {
                fill = fill * 1103515245u + 12345u;
                p.push_back(static_cast<char>(1 + (fill >> 16) % 255));
            }
            p.append(8, '\x01');  // the send time goes here
            p.append(kTag, 8);
            s.packets.push_back(p);
        }
        for (std::size_t i = first; i < s.packets.size(); ++i)
            s.gapsUs.push_back(i == first && f > 0 ? gapUs : 0);
    }
    return s;
}

struct Device
{
    RtspSim::Server sim;
    static RtspSim::Server::Options unrecorded()
    {
        RtspSim::Server::Options options;
        options.record = false;  // long runs: requests are not kept
        return options;
    }
    explicit Device(int fps) : sim(unrecorded())
    {
        sim.setSdp("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=latency\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                   "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                   "a=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n");
        sim.setStream(0, stampedH264(fps));
    }
};

struct LatencySink
{
    Samples* samples;
    int onData(QVIX_HANDLE, int, int, const unsigned char* bytes, std::uint32_t size, QVIX_USER)
    {
        samples->frame(bytes, size);
        return 1;
    }
};

// Half a second to settle, then three windows of 2 s.
void measure(benchmark::State& state, Samples& samples)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    samples.from = monotonicNs();
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::seconds(2));
    samples.to = monotonicNs();
}

int fpsOf(benchmark::State& state) { return static_cast<int>(state.range(1)); }

void BM_EmitToCallback(benchmark::State& state)
{
    const int plays = static_cast<int>(state.range(0));
    Device device(fpsOf(state));
    DevSim::Server dev;
    bool started = device.sim.start();  // the port is known once started
    QVIX_HANDLE login = BenchLive::startAndLogin(state, started, dev, device.sim.port());
    if (!login)
        return;
    Samples samples;
    LatencySink sink{&samples};
    std::vector<QVIX_HANDLE> handles =
        BenchLive::openLivePlays(login, plays, QVIX_DataCallBack(&LatencySink::onData, &sink));
    measure(state, samples);
    BenchLive::closeLivePlays(login, handles);
    samples.report(state);
}

// What one read of a GStreamer client's stdout brought (readNs: when the
// read returned), with the bytes of earlier reads not yet taken; true when
// it held a frame.
using GstParse = bool (*)(std::string& pending, const char* data, std::size_t size, std::int64_t readNs,
                          Samples& samples);

// arrivals.py: lines "<arrival ns> <tail hex>" from its probe.
bool probeLines(std::string& pending, const char* data, std::size_t size, std::int64_t, Samples& samples)
{
    pending.append(data, size);
    bool any = false;
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        std::size_t space = line.find(' ');
        if (space == std::string::npos || line.size() - space - 1 != 2 * kTail)
            continue;
        unsigned char tail[kTail];
        for (std::size_t b = 0; b < kTail; ++b)
            tail[b] = static_cast<unsigned char>(std::strtoul(line.substr(space + 1 + 2 * b, 2).c_str(), nullptr, 16));
        samples.take(std::strtoll(line.c_str(), nullptr, 10), sendTime(tail, kTail));
        any = true;
    }
    return any;
}

// gst-launch-1.0 with fdsink: the access units themselves, one write each; a
// read that ends with the tag ends a frame, which arrived when the read
// returned (a read that ends inside one is left out).
bool fdsinkBytes(std::string&, const char* data, std::size_t size, std::int64_t readNs, Samples& samples)
{
    if (size < kTail || std::memcmp(data + size - 8, kTag, 8) != 0)
        return false;
    samples.take(readNs, sendTime(reinterpret_cast<const unsigned char*>(data + size - kTail), kTail));
    return true;
}

// One GStreamer process per play (argvFor(url)), their stdout read by one
// thread here.
void runGstreamer(benchmark::State& state, std::vector<std::string> (*argvFor)(const std::string&), GstParse parse)
{
    const int plays = static_cast<int>(state.range(0));
    Device device(fpsOf(state));
    if (::access(BenchLive::kPython, X_OK) != 0 || !device.sim.start()) {
        state.SkipWithError("device did not start or no GStreamer interpreter");
        return;
    }
    std::vector<pid_t> pids;
    std::vector<pollfd> fds;
    for (int c = 0; c < plays; ++c) {
        int fd = -1;
        pids.push_back(BenchLive::spawn(argvFor(device.sim.url("/live?channel=" + std::to_string(c))), &fd));
        fds.push_back(pollfd{fd, POLLIN, 0});
    }
    Samples samples;
    std::atomic<bool> stop{false};
    std::atomic<int> playing{0};  // clients that delivered a frame
    std::atomic<int> ended{0};
    std::thread reader([&] {
        std::vector<std::string> pending(fds.size());
        std::vector<bool> seen(fds.size());
        std::vector<char> buf(1 << 16);
        while (!stop.load() && ended.load() < static_cast<int>(fds.size())) {
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
                std::int64_t readNs = monotonicNs();
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    ++ended;
                    continue;
                }
                if (parse(pending[i], buf.data(), static_cast<std::size_t>(n), readNs, samples) && !seen[i]) {
                    seen[i] = true;
                    ++playing;
                }
            }
        }
    });
    // The processes start and the sessions set up before the window opens.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (playing.load() < plays && ended.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string failure;
    if (playing.load() == plays)
        measure(state, samples);
    if (playing.load() < plays || ended.load() > 0)
        failure = "GStreamer clients playing: " + std::to_string(playing.load()) + " of " + std::to_string(plays) +
                  ", ended early: " + std::to_string(ended.load());
    for (pid_t& p : pids)
        LumaTest::endChild(p, SIGTERM);
    stop = true;
    reader.join();
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    else
        samples.report(state);
}

std::vector<std::string> probeArgs(const std::string& url)
{
    return {BenchLive::kPython, BenchLive::gstTool("arrivals.py"), url, "--tail", std::to_string(kTail)};
}

std::vector<std::string> fdsinkArgs(const std::string& url)
{
    return {"gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "protocols=tcp", "latency=0", "!",
            "rtph264depay", "!", "video/x-h264,stream-format=byte-stream,alignment=au", "!",
            "fdsink", "fd=1", "sync=false"};
}

void BM_EmitToGstreamer(benchmark::State& state) { runGstreamer(state, probeArgs, probeLines); }
void BM_EmitToGstFdsink(benchmark::State& state) { runGstreamer(state, fdsinkArgs, fdsinkBytes); }

// A plain client: the handshake, then '$' packets (16-bit length) split off
// the stream; a packet with the marker bit completes a frame.
void plainLatencyClient(int port, std::atomic<bool>& stop, Samples& samples)
{
    std::string buf;
    int fd = BenchLive::plainPlay(port, buf);
    if (fd < 0)
        return;
    char chunk[65536];
    std::size_t off = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        for (;;) {
            if (buf.size() - off < 4)
                break;
            if (buf[off] != '$') {  // an RTSP message in the stream: skip to the next packet
                std::size_t next = buf.find('$', off + 1);
                off = next == std::string::npos ? buf.size() : next;
                continue;
            }
            const unsigned char* head = reinterpret_cast<const unsigned char*>(buf.data()) + off;
            std::size_t length = static_cast<std::size_t>(head[2]) << 8 | head[3];
            if (buf.size() - off - 4 < length)
                break;
            if (head[1] == 0 && length >= 12 && (head[5] & 0x80))
                samples.frame(head + 4, length);
            off += 4 + length;
        }
        buf.erase(0, off);
        off = 0;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            buf.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
    }
    ::close(fd);
}

void BM_EmitToRecvLoop(benchmark::State& state)
{
    const int plays = static_cast<int>(state.range(0));
    Device device(fpsOf(state));
    if (!device.sim.start()) {
        state.SkipWithError("device did not start");
        return;
    }
    Samples samples;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < plays; ++c)
        clients.emplace_back(plainLatencyClient, device.sim.port(), std::ref(stop), std::ref(samples));
    measure(state, samples);
    stop = true;
    for (std::thread& t : clients)
        t.join();
    samples.report(state);
}

// {plays, frames a second}; the three clients of a case run one after the
// other, so a change in the machine's load between cases shows in all three.
const int kCases[][2] = {{1, 25}, {16, 25}, {64, 25}, {1, 30}, {16, 30}};

int registerCases()
{
    const std::pair<const char*, void (*)(benchmark::State&)> clients[] = {
        {"BM_EmitToRecvLoop", BM_EmitToRecvLoop},
        {"BM_EmitToCallback", BM_EmitToCallback},
        {"BM_EmitToGstreamer", BM_EmitToGstreamer},
        {"BM_EmitToGstFdsink", BM_EmitToGstFdsink}};
    for (const auto& c : kCases)
        for (const auto& client : clients)
            benchmark::RegisterBenchmark(client.first, client.second)
                ->Args({c[0], c[1]})
                ->Iterations(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    return 0;
}

[[maybe_unused]] const int kRegistered = registerCases();

} // namespace
