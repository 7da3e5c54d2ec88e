// The receive road through the media session for 1080p25 H.264 in 1400-byte
// RTP packets: the session's receive procedure alone (what it adds to the
// data sink must be a channel match, no copy and no lock), and the whole
// road from a loopback TCP socket (interleaved channel with the RTSP
// separator -> media session -> data sink -> own frames) beside a memcpy of
// the same packets and a plain recv loop of the same bytes. The socket
// roads count process CPU time per packet (the transport is polled every
// 20 ms, so their wall time is the polling period).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/NetTestUtil.h"
#include "netframework/NetThread.h"
#include "netframework/SockStream.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/MediaSession.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportChannel.h"
#include "streamsvr/session/TransportChannelInterleave.h"

#include "support/H264RtpStream.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;
using namespace SessionBench;

namespace {

// Hands the session's receive procedure to the benchmark.
class CDirectChannel : public CTransportChannel
{
public:
    int setTransStrategyProcessor(CTransportStrategy*) override { return -1; }
    int setMediaAdapter(IMediaAdapter*) override { return -1; }
    int setMediaCallback(const MediaProc& p) override
    {
        proc = p;
        return 0;
    }
    int sendMedia(CMediaFrame&, int, int) override { return 0; }
    void stop() override {}
    int setStrategy(int, const void*) override { return 0; }
    // Must have been set by the time receivingSession returns, because the timed loop calls it
    // without a check.
    MediaProc proc;
};

// Frame counter for both session benchmarks. In the socket one, frames may arrive on a network
// thread while the benchmark thread polls the count, hence the atomic.
struct CAtomicCount
{
    std::atomic<std::size_t> frames{0};
    void onFrame(int, CMediaFrame& f)
    {
        benchmark::DoNotOptimize(f.size());
        // Relaxed order is enough, as no other data is handed over along with the count.
        frames.fetch_add(1, std::memory_order_relaxed);
    }
};

// A receiving session on media 0 (RTP on channel 0, RTCP on 1).
CMediaSession* receivingSession(CTransportChannel* channel, CAtomicCount* count)
{
    initStreamSvrParseCreaterComponent();
    CMediaSession* session = CMediaSession::create(nullptr);
    session->init(channel, nullptr);
    MediaDataAttr attr;
    attr.attr = mediaDataIn;
    session->initData(attr);
    MediaConfigInfo c;
    c.mediaIndex = 0;
    c.dataDirection = mediaDirectionReceive;
    // RTP is expected on channel 0, which matches the 0 passed to proc and the channel byte in the
    // '$' blocks.
    c.rtp_channel = 0;
    c.rtcp_channel = 1;
    c.pkttype = packetRtp;
    c.trackDesc.type = 1;
    c.trackDesc.text = kSdp;
    MediaConfigResult r;
    if (session->configMedia(c, r) != 0 ||
        session->attachDataProc(packetOwnFrames, CMediaSession::DataProc(&CAtomicCount::onFrame, count)) != 0) {
        session->destroy();
        return nullptr;
    }
    return session;
}

// User plus system time of all threads. The source counts microseconds, so the result moves in
// steps of 1000 ns. The casts make the sum 64 bits wide before it is multiplied.
std::int64_t processCpuNs()
{
    struct rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return (static_cast<std::int64_t>(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000000 +
           (static_cast<std::int64_t>(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000;
}

// Waits without burning the CPU the counters measure.
template <class Pred>
bool waitQuietly(Pred done, int ms = 5000)
{
    // The steady clock does not jump when the system time is changed.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Called after the loop, when the iteration count is final. For 10 rounds of 500 packets and
// 700000 bytes in 5 ms of CPU time, it gives 1000 ns per packet and 1400 MB per CPU second.
void setCpuRates(benchmark::State& state, std::int64_t cpuNs, std::size_t bytes, std::size_t packets)
{
    double rounds = static_cast<double>(state.iterations());
    state.counters["process_cpu_ns_per_packet"] = static_cast<double>(cpuNs) / (rounds * static_cast<double>(packets));
    state.counters["MB_per_cpu_s"] = rounds * static_cast<double>(bytes) / 1e6 / (static_cast<double>(cpuNs) / 1e9);
}

// Rates over the benchmark's own measured time, so they include waiting wherever real time is
// used, unlike the CPU counters.
void setRates(benchmark::State& state, std::size_t bytes, std::size_t packets)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["ns_per_packet"] = benchmark::Counter(static_cast<double>(state.iterations() * packets),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Memcpy_H264_1080p_Packets(benchmark::State& state)
{
    RtpStream& s = rtpStream();
    // Each packet overwrites the one before, so the buffer has to hold just one packet; 1500
    // leaves room above the 1400-byte packets.
    std::vector<std::uint8_t> out(1500);
    for (auto _ : state) {
        for (CMediaFrame& p : s.packets) {
            std::memcpy(out.data(), p.getBuffer(), p.size());
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    setRates(state, s.bytes, s.packets.size());
}
BENCHMARK(BM_Memcpy_H264_1080p_Packets);

// The session runs on the benchmark thread inside the proc call, so there is no waiting, and the
// default timing covers the work.
void BM_MediaSessionReceive_H264_1080p_OwnFrames(benchmark::State& state)
{
    RtpStream& s = rtpStream();
    CDirectChannel channel;
    CAtomicCount count;
    CMediaSession* session = receivingSession(&channel, &count);
    if (session == nullptr) {
        state.SkipWithError("session set-up failed");
        return;
    }
    std::uint16_t base = 0;
    for (auto _ : state) {
        s.renumber(base);
        // The first argument is the RTP channel the session was configured with.
        for (CMediaFrame& p : s.packets)
            channel.proc(0, p);
        base = static_cast<std::uint16_t>(base + s.packets.size());
    }
    setRates(state, s.bytes, s.packets.size());
    state.counters["frames"] = benchmark::Counter(static_cast<double>(count.frames), benchmark::Counter::kAvgIterations);
    MediaStopInfo all;
    // Media is stopped before the session is destroyed, while the channel and the counter still
    // exist.
    session->stopMedia(all);
    session->destroy();
}
BENCHMARK(BM_MediaSessionReceive_H264_1080p_OwnFrames);

// The stream as '$' blocks; the RTP sequence numbers sit at known offsets.
struct InterleavedStream
{
    // A copy of the packets in one block, so renumbering here leaves the shared RTP stream as it
    // was.
    std::vector<std::uint8_t> bytes;
    // Offset in bytes of each packet's sequence number, in sending order.
    std::vector<std::size_t> seqAt;
    std::size_t packets = 0;
    InterleavedStream()
    {
        for (CMediaFrame& p : rtpStream().packets) {
            std::uint8_t h[4] = {'$', 0, static_cast<std::uint8_t>(p.size() >> 8), static_cast<std::uint8_t>(p.size())};
            bytes.insert(bytes.end(), h, h + 4);
            // Taken after the '$' header went in and before the packet does. The number starts at
            // byte 2 of the RTP header, so the first entry is 4 + 2 = 6; behind a 1400-byte first
            // packet the second would be 1410.
            seqAt.push_back(bytes.size() + 2);
            bytes.insert(bytes.end(), p.getBuffer(), p.getBuffer() + p.size());
            ++packets;
        }
    }
    // Writes base + i into packet i, replacing what was there. The value wraps at 16 bits: with
    // base 65535 the second packet gets 0.
    void renumber(std::uint16_t base)
    {
        for (std::size_t i = 0; i < seqAt.size(); ++i) {
            std::uint16_t v = static_cast<std::uint16_t>(base + i);
            bytes[seqAt[i]] = static_cast<std::uint8_t>(v >> 8);
            bytes[seqAt[i] + 1] = static_cast<std::uint8_t>(v);
        }
    }
};

// Repeats partial sends until everything is out. False means an error or a closed connection, and
// part of the data may already have been sent.
bool sendAll(int fd, const std::vector<std::uint8_t>& b)
{
    std::size_t off = 0;
    while (off < b.size()) {
        ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

void BM_InterleavedSessionRoad_H264_1080p_OwnFrames(benchmark::State& state)
{
    // Static, so the stream is built once and serves both separator modes and repeated calls by
    // the library.
    static InterleavedStream s;
    if (NetFramework::CNetThread::CreateThreadPool(2, false) != 0) {
        state.SkipWithError("no network pool");
        return;
    }
    int pair[2];
    if (!NetTest::tcpPair(pair)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    NetFramework::CSockStream* sock = new NetFramework::CSockStream;
    sock->Attach(pair[0]);
    CTransportChannelInterleave* channel = CTransportChannelInterleave::create();
    channel->setInterleaveChannelSock(Memory::TSharedPtr<NetFramework::CSock>(sock), 1);
    int rcv = 1 << 20;
    // The 4 is the size of the int passed. The plain recv loop asks for the same 1 MiB, to keep
    // the two comparable.
    channel->setOption("TransportOptRecvBuffer", &rcv, 4);
    // Argument 1: the separator's copy-saving mode (RTP optimising).
    int optimizing = static_cast<int>(state.range(0));
    channel->setOption("TransportRtpPacketOptimizing", &optimizing, 4);
    CAtomicCount count;
    CMediaSession* session = receivingSession(channel, &count);
    // The separator is created here and handed to the channel, ahead of the first byte sent.
    if (session == nullptr || channel->setStreamSeparator(new CRtspSeparator, 1) != 0) {
        state.SkipWithError("session set-up failed");
        return;
    }
    // One second of video at 25 fps.
    const std::size_t perRound = 25;
    std::size_t want = 0;
    std::uint16_t base = 0;
    // Read after set-up, so only the rounds count. Sending is part of it, as it is in the plain
    // recv loop.
    std::int64_t cpu0 = processCpuNs();
    for (auto _ : state) {
        s.renumber(base);
        base = static_cast<std::uint16_t>(base + s.packets);
        if (!sendAll(pair[1], s.bytes)) {
            state.SkipWithError("send failed");
            break;
        }
        // The last frame of a round ends with the next round's first packet.
        want += perRound;
        // The one missing frame is allowed for: the first round waits for 24 frames, the second
        // for 49. Waiting in each round also keeps the unread data to about one round.
        waitQuietly([&] { return count.frames.load(std::memory_order_relaxed) + 1 >= want; });
    }
    // Evaluated before the teardown, so stopping the channel and its threads does not add to the
    // CPU figure.
    setCpuRates(state, processCpuNs() - cpu0, s.bytes.size(), s.packets);
    setRates(state, s.bytes.size(), s.packets);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(count.frames), benchmark::Counter::kAvgIterations);
    MediaStopInfo all;
    session->stopMedia(all);
    // Media is stopped, then the channel goes, and only then the session that its receive
    // procedure leads into.
    CTransportChannelInterleave::destroy(channel);
    session->destroy();
    ::close(pair[1]);
    NetFramework::CNetThread::DestroyThreadPool();
}
// Standard separator mode, and the copy-saving mode that live plays use.
BENCHMARK(BM_InterleavedSessionRoad_H264_1080p_OwnFrames)->Arg(0)->Arg(1)->UseRealTime();

// The same bytes through a plain loopback pair read by a recv loop.
void BM_LoopbackRecvLoop_H264_1080p(benchmark::State& state)
{
    static InterleavedStream s;
    int pair[2];
    if (!NetTest::tcpPair(pair)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    int rcv = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    std::atomic<std::size_t> got{0};
    std::atomic<bool> done{false};
    // Waits at most 10 ms at a time, so the done flag is noticed even when no more data comes.
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(32768);
        while (!done.load()) {
            struct pollfd p = {pair[0], POLLIN, 0};
            if (::poll(&p, 1, 10) != 1)
                continue;
            // Reads from pair[0], the same end the session benchmark receives on, while the
            // benchmark thread writes to pair[1].
            ssize_t n = ::recv(pair[0], buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            got.fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
        }
    });
    std::size_t want = 0;
    std::int64_t cpu0 = processCpuNs();
    for (auto _ : state) {
        if (!sendAll(pair[1], s.bytes)) {
            state.SkipWithError("send failed");
            break;
        }
        want += s.bytes.size();
        // Counts bytes, not frames. TCP delivers them all, so a round ends at exactly the total
        // sent and needs no allowance for an open frame.
        waitQuietly([&] { return got.load(std::memory_order_relaxed) >= want; });
    }
    setCpuRates(state, processCpuNs() - cpu0, s.bytes.size(), s.packets);
    // Set after a failed send too, because the break leads here. The reader must be joined before
    // the sockets are closed, or it could poll a descriptor that is no longer its own.
    done = true;
    reader.join();
    ::close(pair[0]);
    ::close(pair[1]);
    setRates(state, s.bytes.size(), s.packets);
}
BENCHMARK(BM_LoopbackRecvLoop_H264_1080p)->UseRealTime();

}  // namespace
