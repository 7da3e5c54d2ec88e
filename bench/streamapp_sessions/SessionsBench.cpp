// Many concurrent interleaved RTSP sessions against the rtspsim program
// streaming paced 1080p H.264 RTP on loopback: set-up time (OPTIONS to the
// PLAY answer), CPU time of this process per session and second, and RSS
// per session. Baseline in the same run: the same number of connections
// set up by a minimal hand-written client and drained by a plain epoll/recv
// loop (no separator, no media session, no frames).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspInfo.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;
using namespace Orvane::StreamApp;

namespace {

// Compares the cost of the RTSP client sessions with the least work that can hold the same
// connections. Both benchmarks stream from one child process, which is started on first use and
// stopped at normal exit. In the session run, state messages raise counters in an Owner and frames
// raise a Counter, while the benchmark thread polls those atomics and samples CPU, frames and
// memory around a fixed sleep. In the baseline, a reader thread drains the sockets while the
// benchmark thread takes the same CPU samples. The constant here is both the length of that window
// and the divisor of the per-second figures.
const int kMeasureSeconds = 4;

// RUSAGE_SELF adds up all threads of this process, so network and reader threads count, but the
// streaming child does not. Seconds and microseconds are summed separately: 1 s + 500000 us user
// and 0 s + 250000 us system give 1.75.
double cpuSeconds()
{
    rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The second field of statm is the resident set in pages. With 4096-byte pages the factor is 4, so
// 2560 pages give 10240 KB. A file that cannot be opened or parsed gives 0.
long rssKb()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Raises the soft descriptor limit to the hard one, which needs no privilege. Each connection
// takes a descriptor here, so the run with 1000 of them can pass a common soft limit of 1024.
void raiseFileLimit()
{
    rlimit r;
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

// The rtspsim program, once for the whole run.
class Device
{
public:
    // The function-local static starts the child on the first call, and its destructor stops it at
    // normal exit, so all benchmark runs share one device.
    static Device& get()
    {
        static Device d;
        return d;
    }
    // Stays 0 when the pipe, the fork, the exec or the reading of the port fails; both benchmarks
    // skip themselves on that.
    int port = 0;

private:
    Device()
    {
        // Must come before the fork: the child inherits the raised limit and needs a descriptor
        // for each connection too.
        raiseFileLimit();
        int out[2];
        if (::pipe(out) != 0)
            return;
        std::string hex = std::string(LUMA_SOURCE_DIR) + "/bench/streamapp_sessions/h264_1080p.rtp.hex";
        // The child's standard output becomes the pipe. If the exec fails, _exit ends the child
        // without running the exit handlers or flushing the stdio buffers it copied from this
        // process.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::execl(RTSPSIM_PATH, RTSPSIM_PATH, "--rtp-hex", hex.c_str(), "--no-record", "--quiet",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char line[256] = {0};
        FILE* f = ::fdopen(out[0], "r");
        // Blocks until the child prints a line. The parent has closed its own write end by now, so
        // a child that dies early gives end of file here instead of a hang.
        if (f && std::fgets(line, sizeof line, f)) {
            // The port is taken from behind the last colon, so colons earlier in the line do no
            // harm. A line ending in ":8554" gives 8554, as atoi stops at the newline.
            const char* colon = std::strrchr(line, ':');
            port = colon ? std::atoi(colon + 1) : 0;
        }
    }
    ~Device()
    {
        // The guard matters: kill with -1, the value left when the pipe or the fork fails, would
        // signal every process this user may signal. waitpid then reaps the child.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t m_pid = -1;
};

// Counts session events for the benchmark thread, which polls the atomics while messages are being
// handled. It deletes itself on close, so it must be created with new.
struct Owner : NetFramework::CNetHandler
{
    std::atomic<int> ready{0}, playing{0}, failed{0};
    // These are event counts, not current states: a session that became ready and failed later is
    // in both ready and failed.
    int handle_message(long, int type, long) override
    {
        if (type == CRtspClientSessionImpl::MSG_RTSP_READY)
            ++ready;
        else if (type == CRtspClientSessionImpl::MSG_RTSP_PLAY)
            ++playing;
        else if (type == CRtspClientSessionImpl::MSG_RTSP_FAIL)
            ++failed;
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        delete this;
        return 0;
    }
};

struct Counter
{
    // Relaxed order is enough, because only the total is read and no other data is published
    // through it.
    std::atomic<long> frames{0};
    void onFrame(int, StreamSvr::CMediaFrame&) { frames.fetch_add(1, std::memory_order_relaxed); }
};

// Checks about every 2 ms, so 60000 means up to 30000 checks; sleeps that overrun make the real
// limit longer. The last check after the loop catches a condition met during the final sleep.
template <class P>
bool waitUntil(P pred, int ms)
{
    for (int i = 0; i < ms; i += 2) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

void BM_InterleavedSessions(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Device& device = Device::get();
    if (device.port <= 0) {
        state.SkipWithError("rtspsim did not start");
        return;
    }
    StreamSvr::CStreamLog::instance()->setDefaultLevel(7);
    StreamSvr::initStreamSvrParseCreaterComponent();
    // The pool lives for one benchmark run and is destroyed after the loop, so the runs with 100
    // and 1000 sessions each start with a new one.
    if (NetFramework::CNetThread::CreateThreadPool(4, false) < 0) {
        state.SkipWithError("no network pool");
        return;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(device.port) + "/live";
    for (auto _ : state) {
        Owner* owner = new Owner();
        Counter counter;
        std::vector<CRtspClientSession*> sessions;
        // Taken before any session of this iteration exists, so memory kept from earlier runs is
        // not charged to the new ones.
        long rssBefore = rssKb();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            CRtspClientSession* s = CRtspClientSession::create(CRtspClientSession::RtpOverRtsp);
            RangeInfo live;
            live.nptStart = -1.0;
            s->setPlayRange(live, 1.0f, 0);
            // The session gets the owner's ID, through which its state messages are addressed. One
            // that fails to start is closed and left out of the vector, so the waits below do not
            // expect a message from it.
            if (s->init(url.c_str(), owner->GetID()) != 0) {
                s->close();
                continue;
            }
            sessions.push_back(s);
        }
        // Failures count towards the total, so one dead session does not hold up the rest. On a
        // timeout the run carries on, and the exported counters show how many sessions got there.
        waitUntil([&] { return owner->ready + owner->failed >= static_cast<int>(sessions.size()); }, 60000);
        for (CRtspClientSession* s : sessions) {
            // Attached before play() so that the first frames find a receiver. All sessions share
            // the one Counter.
            s->attachPacketProc(CRtspClientSession::PacketProc(&Counter::onFrame, &counter));
            s->play();
        }
        waitUntil([&] { return owner->playing + owner->failed >= static_cast<int>(sessions.size()); }, 60000);
        double setupMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Steady streaming: CPU of this process only.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long framesBefore = counter.frames;
        double cpuBefore = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        double cpu = cpuSeconds() - cpuBefore;
        long frames = counter.frames - framesBefore;
        // Sampled while the sessions are still open, since closing them would release what is
        // being measured.
        long rss = rssKb() - rssBefore;
        state.counters["sessions_playing"] = owner->playing.load();
        state.counters["failed"] = owner->failed.load();
        state.counters["setup_ms_all"] = setupMs;
        // Microseconds per session and second, divided by the requested n: 2 s of CPU over the 4 s
        // window with 100 sessions give 5000.
        state.counters["cpu_us_per_session_s"] = cpu * 1e6 / (kMeasureSeconds * n);
        state.counters["cpu_cores"] = cpu / kMeasureSeconds;
        state.counters["rss_kb_per_session"] = static_cast<double>(rss) / n;
        state.counters["frames_per_session_s"] = static_cast<double>(frames) / (kMeasureSeconds * n);
        // The sessions hold a callback into the local Counter, so they must have ended before this
        // iteration leaves its scope. That is why closing them is followed by a wait, and the
        // owner goes last.
        for (CRtspClientSession* s : sessions)
            s->close();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the sessions end on the next tick
        // The owner deletes itself in handle_close, so it must not be used after this.
        owner->Close();
    }
    NetFramework::CNetThread::DestroyThreadPool();
}

// The baseline: n connections through OPTIONS .. PLAY by hand, then one
// epoll thread reads and drops everything.
void BM_PlainEpollBaseline(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Device& device = Device::get();
    if (device.port <= 0) {
        state.SkipWithError("rtspsim did not start");
        return;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(device.port) + "/live";
    for (auto _ : state) {
        std::vector<int> fds;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(device.port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd);
                continue;
            }
            // DESCRIBE, SETUP and PLAY leave in a single send and no answer is awaited, so the
            // set-up time covers connecting and sending only. The answers are later drained with
            // the media.
            std::string req = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\nSETUP " + url +
                              "/trackID=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"
                              "PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: 5A3F2E1D\r\n\r\n";
            // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
            // SIGPIPE that would end the process.
            if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) {
                ::close(fd);
                continue;
            }
            fds.push_back(fd);
        }
        double setupMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        int ep = ::epoll_create1(0);
        // The sockets turn non-blocking only now, so connect and send above could simply block.
        // The reader needs it: its inner loop ends when recv would block, and a blocking socket
        // would hold it on one connection.
        for (int fd : fds) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = fd;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        }
        std::atomic<bool> run{true};
        std::atomic<long> bytes{0};
        std::thread reader([&] {
            std::vector<char> buf(65536);
            epoll_event events[256];
            while (run) {
                // The 50 ms timeout bounds how long the reader takes to notice that run was
                // cleared, even when no data arrives.
                int k = ::epoll_wait(ep, events, 256, 50);
                for (int i = 0; i < k; ++i) {
                    ssize_t got;
                    while ((got = ::recv(events[i].data.fd, buf.data(), buf.size(), 0)) > 0)
                        bytes += got;
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        double cpuBefore = cpuSeconds();
        long bytesBefore = bytes;
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        double cpu = cpuSeconds() - cpuBefore;
        state.counters["connections"] = static_cast<double>(fds.size());
        state.counters["setup_ms_all"] = setupMs;
        state.counters["cpu_us_per_session_s"] = cpu * 1e6 / (kMeasureSeconds * n);
        state.counters["cpu_cores"] = cpu / kMeasureSeconds;
        // Counts raw TCP bytes, framing included: 40960000 bytes in 4 s over 100 connections give
        // 100.
        state.counters["kB_per_session_s"] = static_cast<double>(bytes - bytesBefore) / 1024 / (kMeasureSeconds * n);
        // The reader must be joined before the descriptors are closed, as it still polls and reads
        // them until then.
        run = false;
        reader.join();
        for (int fd : fds)
            ::close(fd);
        ::close(ep);
    }
}

}  // namespace

// One iteration is enough, because each already contains a settling time and the full window; the
// counters carry the result, not the reported time.
BENCHMARK(BM_PlainEpollBaseline)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterleavedSessions)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
