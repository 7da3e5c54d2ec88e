// Send side of the transport channels: interleaved sendMedia of 1080p-sized
// H.264 frames in '$' packets over a loopback TCP pair beside a plain send
// loop of the same bytes, and the strategy path (policy, stream channel on a
// handler thread, independent channel into a UDP pair) for one 25 fps video
// frame and two 50 fps audio frames per iteration, as process CPU time.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/NetTestUtil.h"
#include "netautoadaptor/streamchannel/Assistance.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/session/TransportChannelIndepent.h"
#include "streamsvr/session/TransportChannelInterleave.h"
#include "streamsvr/session/TransportStrategy.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;

namespace {

typedef std::vector<std::uint8_t> Bytes;

// One frame as '$' packets of 1400-byte RTP on a channel.
Bytes dollarFrame(std::size_t frameBytes, int channel, std::size_t payload = 1400)
{
    Bytes out;
    // Numbering starts at 0 in each call, and a frame sent repeatedly carries the same numbers
    // each time.
    std::uint16_t seq = 0;
    while (out.size() < frameBytes) {
        // Four bytes of '$' header plus the RTP packet. What is not set below, RTP timestamp and
        // SSRC included, stays 0x5A.
        Bytes p(payload + 4, 0x5A);
        p[0] = '$';
        p[1] = static_cast<std::uint8_t>(channel);
        // The length counts the RTP packet without the '$' header, high byte first: 1400 is 0x05
        // 0x78. It has 16 bits, so payload must stay below 65536.
        p[2] = static_cast<std::uint8_t>(payload >> 8);
        p[3] = static_cast<std::uint8_t>(payload);
        p[4] = 0x80;
        p[5] = 96;
        p[6] = static_cast<std::uint8_t>(seq >> 8);
        p[7] = static_cast<std::uint8_t>(seq++);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Copies the bytes into a media frame, so the vector passed in may be a temporary.
CMediaFrame frameOf(const Bytes& b)
{
    CMediaFrame f(static_cast<std::uint32_t>(b.size()), 0);
    f.resize(static_cast<std::uint32_t>(b.size()));
    std::memcpy(f.getBuffer(), b.data(), b.size());
    return f;
}

// Empties a socket on its own thread so that the sender does not stall on a full buffer. It does
// not own the descriptor: the benchmarks close it after the Drain has gone out of scope and its
// thread is joined.
struct Drain
{
    explicit Drain(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~Drain()
    {
        m_stop = true;
        m_thread.join();
    }
    void run()
    {
        // Static and per thread, which keeps 64 KB off the thread's stack.
        static thread_local std::uint8_t buf[1 << 16];
        while (!m_stop.load()) {
            struct pollfd p = {m_fd, POLLIN, 0};
            // The 10 ms timeout bounds how long a quiet socket can delay the stop flag being seen.
            // A closed peer or an error ends the thread early.
            if (::poll(&p, 1, 10) == 1 && ::recv(m_fd, buf, sizeof buf, 0) <= 0)
                return;
        }
    }
    int m_fd;
    std::atomic<bool> m_stop{false};
    // Has to stay the last member: members are initialised in declaration order, and the thread
    // reads m_fd and m_stop as soon as it starts.
    std::thread m_thread;
};

// An average 1080p H.264 frame at 4 Mbit/s and 25 fps is about 20 KB; key
// frames are several times larger. 64 KB sits between.
const std::size_t kVideoFrame = 64 * 1024;

// Wires one end of a TCP pair into an interleaved channel and sends the same prepared frame in
// each iteration. The pool is created before the channel and destroyed after it.
void BM_InterleaveSendMedia(benchmark::State& state)
{
    NetFramework::CNetThread::CreateThreadPool(2, false);
    int pair[2] = {-1, -1};
    NetTest::tcpPair(pair);
    NetFramework::CSockStream* s = new NetFramework::CSockStream;
    s->Attach(pair[0]);
    CTransportChannelInterleave* ch = CTransportChannelInterleave::create();
    // The shared pointer takes over the socket object, so there is no delete for s below.
    ch->setInterleaveChannelSock(Memory::TSharedPtr<NetFramework::CSock>(s), 1);
    ch->addInterleaveChannel(0);
    CMediaFrame frame = frameOf(dollarFrame(kVideoFrame, 0));
    {
        // Lives in an inner scope so that it reads until the channel is destroyed and is joined
        // before its descriptor is closed.
        Drain drain(pair[1]);
        for (auto _ : state)
            if (ch->sendMedia(frame, 0, 1) != 0)
                state.SkipWithError("send failed");
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.size());
        CTransportChannelInterleave::destroy(ch);
    }
    ::close(pair[1]);
    NetFramework::CNetThread::DestroyThreadPool();
}
// Wall time, because the default CPU time covers the benchmark thread alone and would miss time
// blocked in a send.
BENCHMARK(BM_InterleaveSendMedia)->UseRealTime();

// Baseline: the same frame bytes with plain blocking send calls.
void BM_PlainSendLoop(benchmark::State& state)
{
    int pair[2] = {-1, -1};
    NetTest::tcpPair(pair);
    Bytes frame = dollarFrame(kVideoFrame, 0);
    {
        Drain drain(pair[1]);
        for (auto _ : state) {
            std::size_t off = 0;
            while (off < frame.size()) {
                // A send may take part of the frame, so the rest is offered again from off.
                // MSG_NOSIGNAL turns a closed peer into an error return, not a SIGPIPE that would
                // end the process.
                ssize_t n = ::send(pair[0], frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<std::size_t>(n);
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.size());
        ::close(pair[0]);
    }
    ::close(pair[1]);
}
BENCHMARK(BM_PlainSendLoop)->UseRealTime();

// User plus system time of the whole process, in microseconds. Work on the pool threads is
// counted, and so is the Drain's reading.
double processCpuUs()
{
    struct rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// Binds to port 0 on loopback, lets the system choose a free port and reads it back for the
// caller, who gets the descriptor as well.
int udpBound(std::uint16_t* port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// One 25 fps video frame (20 KB) and two 50 fps audio frames (one 160-byte
// packet each) per iteration, waited for until the policy is empty.
void BM_StrategyPathIndependent(benchmark::State& state)
{
    // Order matters in both directions: pool, assistance and channel are set up in turn, and taken
    // down with the channel first and the pool last.
    NetFramework::CNetThread::CreateThreadPool(2, false);
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
    NetAutoAdaptor::CAssistanceImp::instance()->init(1, 1);
    std::uint16_t peerPort = 0, oursPort = 0;
    int ours = udpBound(&oursPort);
    int peer = udpBound(&peerPort);
    // Asks for a 4 MiB receive buffer at the peer, so a burst is less likely to be dropped before
    // the Drain reads it.
    int big = 4 << 20;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    CTransportChannelIndepent* ch = CTransportChannelIndepent::create(CTransportChannelIndepent::workModeSendOnly);
    ch->addDataChannel(ours, 0, "127.0.0.1", peerPort, true);
    CTransportStrategy* strategy = new CTransportStrategy;
    TransStrategyConfig c = TransStrategyConfig();
    c.words[0] = 1;
    strategy->init(0, NetAutoAdaptor::HdlNone, NetAutoAdaptor::SendModeFast, c, nullptr, nullptr);
    // Attached before the first sendMedia, so each frame of the loop goes through the policy.
    ch->setTransStrategyProcessor(strategy);
    CMediaFrame video = frameOf(dollarFrame(20 * 1024, 0));
    // Asking for 160 bytes with a 160-byte payload stops after one packet, 164 bytes with its '$'
    // header.
    CMediaFrame audio = frameOf(dollarFrame(160, 0, 160));
    video.setLevel(3);
    audio.setLevel(-11);
    double cpu = 0;
    {
        Drain drain(peer);
        for (auto _ : state) {
            double t0 = processCpuUs();
            ch->sendMedia(video, 0, 1);
            ch->sendMedia(audio, 0, 1);
            ch->sendMedia(audio, 0, 1);
            // The frames leave on another thread. Waiting for an empty policy brings their cost
            // into this iteration's CPU reading and keeps frames from piling up. The sleep matters
            // because a busy loop would itself be counted as CPU time.
            while (strategy->frameSize(0) > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            cpu += processCpuUs() - t0;
        }
        CTransportChannelIndepent::destroy(ch);
    }
    state.counters["cpu_us_per_iter"] = cpu / static_cast<double>(state.iterations());
    ::close(peer);
    NetAutoAdaptor::CAssistanceImp::instance()->uninit();
    NetFramework::CNetThread::DestroyThreadPool();
}
BENCHMARK(BM_StrategyPathIndependent)->UseRealTime();

// The same three frames written directly (no strategy), for comparison.
void BM_DirectPathIndependent(benchmark::State& state)
{
    NetFramework::CNetThread::CreateThreadPool(2, false);
    std::uint16_t peerPort = 0, oursPort = 0;
    int ours = udpBound(&oursPort);
    int peer = udpBound(&peerPort);
    int big = 4 << 20;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    CTransportChannelIndepent* ch = CTransportChannelIndepent::create(CTransportChannelIndepent::workModeSendOnly);
    ch->addDataChannel(ours, 0, "127.0.0.1", peerPort, true);
    CMediaFrame video = frameOf(dollarFrame(20 * 1024, 0));
    CMediaFrame audio = frameOf(dollarFrame(160, 0, 160));
    double cpu = 0;
    {
        Drain drain(peer);
        for (auto _ : state) {
            double t0 = processCpuUs();
            ch->sendMedia(video, 0, 1);
            ch->sendMedia(audio, 0, 1);
            ch->sendMedia(audio, 0, 1);
            cpu += processCpuUs() - t0;
        }
        CTransportChannelIndepent::destroy(ch);
    }
    state.counters["cpu_us_per_iter"] = cpu / static_cast<double>(state.iterations());
    ::close(peer);
    NetFramework::CNetThread::DestroyThreadPool();
}
BENCHMARK(BM_DirectPathIndependent)->UseRealTime();

} // namespace
