// Sixteen live plays of one paced 1080p H.264 stream over TCP from one local
// GStreamer RTSP server: this process's CPU (sixteen QVIX_RealPlayEx on
// channels 0..15, so no play is shared; BM_Live1080pOurs/4 the same over
// UDP) beside sixteen ffmpeg processes
// (-c copy -f null) and sixteen gst-launch pipelines (rtspsrc ! rtph264depay !
// fakesink), whose CPU is read from /proc over the same wall time. The server
// process is counted in none of them; beside them sixteen plain RTSP
// connections drained by one epoll/recv loop in this process. Figures are CPU
// seconds per stream-minute.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchLive.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

constexpr int kPlays = 16;
constexpr int kMeasureSeconds = 10;
const char* const kPath = "/cam/realmonitor";

double ownCpu()
{
    timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// utime + stime of a live process, in seconds.
double procCpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The GStreamer server at 1920x1080, 25 fps, video only, any query on the
// mount: its port, or 0.
struct Server
{
    pid_t pid = -1;
    int port = 0;
    bool start()
    {
        int fd = -1;
        pid = BenchLive::spawn({BenchLive::kPython, BenchLive::gstTool("serve.py"),
                     "--port", "0", "--width", "1920", "--height", "1080", "--fps", "25", "--no-audio",
                     "--mount", kPath, "--any-query", "--udp"},
                    &fd);
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) {
                char buf[256];
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                out.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        if (out.compare(0, 6, "ready ") == 0)
            port = std::atoi(out.c_str() + 6);
        return port > 0;
    }
    ~Server() { LumaTest::endChild(pid, SIGTERM); }
    std::string url(int channel) const
    {
        return "rtsp://127.0.0.1:" + std::to_string(port) + kPath + "?channel=" + std::to_string(channel) +
               "&subtype=0&proto=Private3";
    }
};

// The server's pace (frames per second of one stream, as our play counts
// them) is reported beside each figure: all clients share one encoder, whose
// pace on a loaded machine can fall below the 25 fps asked.
void report(benchmark::State& state, double cpu, double wall, double paceFps)
{
    state.counters["cpu_s_per_stream_min"] = cpu / (kPlays * wall / 60.0);
    state.counters["server_fps"] = paceFps;
}

using BenchLive::Sink;

void BM_Live1080pOurs(benchmark::State& state)
{
    Server server;
    DevSim::Server dev;
    bool started = server.start();  // the port is known once started
    QVIX_HANDLE login = BenchLive::startAndLogin(state, started, dev, server.port);
    if (!login)
        return;
    Sink sink;  // play type 0: interleaved over TCP; 4: UDP
    std::vector<QVIX_HANDLE> handles = BenchLive::openLivePlays(
        login, kPlays, QVIX_DataCallBack(&Sink::onData, &sink), static_cast<std::uint32_t>(state.range(0)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpu = 0, wall = 0;
    long frames = 0;
    for (auto _ : state) {
        long f0 = sink.frames.load();
        double c0 = ownCpu();
        auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        cpu += ownCpu() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        frames += sink.frames.load() - f0;
    }
    BenchLive::closeLivePlays(login, handles);
    report(state, cpu, wall, frames / wall / kPlays);
}

// Sixteen peer processes made by argvFor(url); their CPU over the window.
// One live play of ours on a seventeenth channel counts the server's pace
// (its CPU is this process's, not the peers').
void runPeers(benchmark::State& state, std::vector<std::string> (*argvFor)(const std::string&))
{
    Server server;
    DevSim::Server dev;
    if (!server.start() || !dev.start() || QVIX_Init() != 1) {
        state.SkipWithError("server, device or library did not start");
        return;
    }
    QVIX_HANDLE login = BenchLive::login(dev.port(), server.port);
    Sink sink;
    QVIX_HANDLE observer =
        login ? QVIX_RealPlayEx(login, kPlays, QVIX_DataCallBack(&Sink::onData, &sink), 0, 0, 0) : 0;
    std::vector<pid_t> pids;
    for (int c = 1; c <= kPlays; ++c)
        pids.push_back(BenchLive::spawn(argvFor(server.url(c))));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpu = 0, wall = 0;
    long frames = 0;
    for (auto _ : state) {
        double c0 = 0;
        for (pid_t p : pids)
            c0 += procCpu(p);
        long f0 = sink.frames.load();
        auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        double c1 = 0;
        for (pid_t p : pids)
            c1 += procCpu(p);
        cpu += c1 - c0;
        frames += sink.frames.load() - f0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    int alive = 0;
    for (pid_t p : pids)
        alive += ::waitpid(p, nullptr, WNOHANG) == 0;
    for (pid_t& p : pids)
        LumaTest::endChild(p, SIGTERM);
    if (observer)
        QVIX_StopRealPlayEx(login, observer);
    if (login)
        QVIX_Logout(login);
    QVIX_Cleanup();
    if (alive != kPlays)
        state.SkipWithError("a peer process ended early");
    report(state, cpu, wall, frames / wall);
}

std::vector<std::string> ffmpegArgs(const std::string& url)
{
    return {"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
            "-c", "copy", "-f", "null", "-"};
}

std::vector<std::string> gstArgs(const std::string& url)
{
    return {"gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "protocols=tcp", "!", "rtph264depay", "!",
            "fakesink"};
}

// A plain RTSP client on one socket: DESCRIBE, SETUP of the first track
// (interleaved 0-1), PLAY; the connected socket or -1.
int plainRtspPlay(const std::string& url)
{
    std::size_t portAt = url.find(':', url.find("//") + 2) + 1;
    int fd = BenchLive::connectLoopback(std::atoi(url.c_str() + portAt), 2000000);
    if (fd < 0)
        return -1;
    std::string rest;
    auto ask = [&](const std::string& text) { return BenchLive::rtspAsk(fd, rest, text); };
    std::string sdp = ask("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n");
    std::size_t c = sdp.find("a=control:", sdp.find("m=video"));
    std::string control = c == std::string::npos ? "" : sdp.substr(c + 10, sdp.find_first_of("\r\n", c) - c - 10);
    std::size_t b = sdp.find("Content-Base: ");
    std::string base = b == std::string::npos ? url + "/" : sdp.substr(b + 14, sdp.find('\r', b) - b - 14);
    std::string track = control.compare(0, 7, "rtsp://") == 0 ? control : base + control;
    std::string session = BenchLive::rtspSetup(fd, rest, track);
    if (session.empty() ||
        ask("PLAY " + base + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\n\r\n").find(" 200 ") ==
            std::string::npos) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Baseline in this process: sixteen plain RTSP connections drained by one
// epoll/recv loop (no '$' cut, no depacketising, no frames).
void BM_Live1080pPlainLoop(benchmark::State& state)
{
    Server server;
    if (!server.start()) {
        state.SkipWithError("server did not start");
        return;
    }
    std::vector<int> fds;
    for (int c = 0; c < kPlays; ++c) {
        int fd = plainRtspPlay(server.url(c));
        if (fd < 0) {
            state.SkipWithError("plain play failed");
            for (int f : fds)
                ::close(f);
            return;
        }
        fds.push_back(fd);
    }
    int ep = ::epoll_create1(0);
    for (int fd : fds) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> bytes{0};
    std::atomic<int> ended{0};
    std::thread loop([&] {
        std::vector<char> buf(65536);
        epoll_event ready[32];
        while (!stop.load()) {
            int n = ::epoll_wait(ep, ready, 32, 100);
            for (int i = 0; i < n; ++i) {
                ssize_t got;
                while ((got = ::recv(ready[i].data.fd, buf.data(), buf.size(), 0)) > 0)
                    bytes.fetch_add(got, std::memory_order_relaxed);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, ready[i].data.fd, nullptr);
                    ++ended;
                }
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        double c0 = ownCpu();
        auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        cpu += ownCpu() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    stop = true;
    loop.join();
    ::close(ep);
    for (int fd : fds)
        ::close(fd);
    if (ended.load() > 0)
        state.SkipWithError(("connections ended early: " + std::to_string(ended.load())).c_str());
    state.counters["cpu_s_per_stream_min"] = cpu / (kPlays * wall / 60.0);
    state.counters["kB_per_stream_s"] = bytes.load() / 1024.0 / kPlays / (wall + 2);
}

void BM_Live1080pFfmpeg(benchmark::State& state) { runPeers(state, ffmpegArgs); }
void BM_Live1080pGstLaunch(benchmark::State& state) { runPeers(state, gstArgs); }

BENCHMARK(BM_Live1080pOurs)->Arg(0)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Live1080pPlainLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Live1080pFfmpeg)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Live1080pGstLaunch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
