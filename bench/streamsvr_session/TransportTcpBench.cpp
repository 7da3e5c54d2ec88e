// TCP transport receive through the RTSP separator against a plain recv
// loop over the same loopback stream, and once over TLS against
// `openssl s_server` (where each receive round ends in a Recv_n that waits
// out its 10 ms budget).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/NetTestUtil.h"
#include "infra/Time.h"
#include "netframework/NetThread.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SslStream.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportTcp.h"

extern char** environ;

using namespace Orvane;
using namespace Orvane::StreamSvr;

namespace {

typedef std::vector<std::uint8_t> Bytes;

// 16 MB of '$' packets of 1400-byte RTP on channel 0, an RTSP answer every
// 500 packets and at the end.
const Bytes& interleavedStream()
{
    static Bytes s = [] {
        Bytes out;
        std::uint16_t seq = 0;
        while (out.size() < (16u << 20)) {
            Bytes p(1404, 0x5A);
            p[0] = '$';
            p[1] = 0;
            p[2] = 1400 >> 8;
            p[3] = 1400 & 0xFF;
            p[4] = 0x80;
            p[5] = 96;
            p[6] = static_cast<std::uint8_t>(seq >> 8);
            p[7] = static_cast<std::uint8_t>(seq);
            out.insert(out.end(), p.begin(), p.end());
            if (++seq % 500 == 0) {
                const char* m = "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n";
                out.insert(out.end(), m, m + std::strlen(m));
            }
        }
        // The separator completes a packet only once 14 bytes are held: a
        // message last, so the final packet's tail is never short.
        const char* last = "RTSP/1.0 200 OK\r\nCSeq: 10\r\n\r\n";
        out.insert(out.end(), last, last + std::strlen(last));
        return out;
    }();
    return s;
}

struct CCount
{
    std::uint64_t bytes = 0;
    int failures = 0;
    void onData(int channel, CMediaFrame& f)
    {
        if (!f.valid() && channel < 0)
            ++failures;
        else
            bytes += f.size();
    }
};

void pool()
{
    static bool up = NetFramework::CNetThread::CreateThreadPool(2, false) == 0;
    (void)up;
}

void writeAll(int fd, const Bytes& s)
{
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, std::min<std::size_t>(65536, s.size() - off), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<std::size_t>(n);
    }
}

void BM_TcpTransportRecv_RtspSeparator(benchmark::State& state)
{
    pool();
    const Bytes& s = interleavedStream();
    for (auto _ : state) {
        int pair[2];
        NetTest::tcpPair(pair);
        CTransportTcp* t = static_cast<CTransportTcp*>(CTransport::create(transportSockTcp, pair[0], true));
        t->setStreamSeparator(new CRtspSeparator, true);
        CCount count;
        t->setDataProc(TransportDataProc(&CCount::onData, &count));
        std::thread writer([&] { writeAll(pair[1], s); });
        while (count.bytes < s.size() && count.failures == 0) {
            struct pollfd p = {pair[0], POLLIN, 0};
            ::poll(&p, 1, 100);
            t->handle_stream_input();
        }
        writer.join();
        t->close();
        ::close(pair[1]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_TcpTransportRecv_RtspSeparator)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same bytes read with recv into a 32 KiB buffer, nothing cut.
void BM_PlainRecvLoop(benchmark::State& state)
{
    const Bytes& s = interleavedStream();
    std::vector<char> buf(32768);
    for (auto _ : state) {
        int pair[2];
        NetTest::tcpPair(pair);
        std::thread writer([&] { writeAll(pair[1], s); });
        std::size_t got = 0;
        while (got < s.size()) {
            ssize_t n = ::recv(pair[0], buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        writer.join();
        ::close(pair[0]);
        ::close(pair[1]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_PlainRecvLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// `openssl s_server` sending the stream (its standard input) to the one
// client it accepts.
struct TlsServer
{
    pid_t pid = -1;
    int port = 0;
    std::string dir;
    bool start()
    {
        char tmpl[] = "/tmp/luma-bench-tls-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        dir = tmpl;
        std::string certs = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=bench -keyout " + dir + "/k.pem -out " + dir + "/c.pem >/dev/null 2>&1";
        if (std::system(certs.c_str()) != 0)
            return false;
        std::ofstream(dir + "/stream.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(interleavedStream().data()),
                   static_cast<std::streamsize>(interleavedStream().size()));
        return true;
    }
    bool serve()
    {
        std::uint16_t p = 0;
        int l = NetTest::listenLoopback(&p);
        ::close(l);
        port = p;
        std::string cmd = "exec openssl s_server -quiet -naccept 1 -accept 127.0.0.1:" + std::to_string(port) +
                          " -cert " + dir + "/c.pem -key " + dir + "/k.pem < " + dir + "/stream.bin >/dev/null 2>&1";
        const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
        // A group of its own, so that stop ends the whole pipeline.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        bool ok = posix_spawnp(&pid, "sh", nullptr, &attr, const_cast<char**>(argv), environ) == 0;
        posix_spawnattr_destroy(&attr);
        return ok;
    }
    void stop()
    {
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~TlsServer()
    {
        stop();
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }
};

// Connects (retrying while the server is not listening yet) and shakes hands.
NetFramework::CSslStream* tlsClient(TlsServer& server)
{
    if (!server.serve())
        return nullptr;
    NetFramework::CSockAddrIPv4 addr("127.0.0.1", static_cast<std::uint16_t>(server.port));
    for (int i = 0; i < 300; ++i) {
        NetFramework::CSslStream* ssl = new NetFramework::CSslStream;
        if (ssl->Connect(addr) == 0)
            return ssl;
        delete ssl;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

void BM_TlsTransportRecv_RtspSeparator(benchmark::State& state)
{
    pool();
    TlsServer server;
    if (!server.start()) {
        state.SkipWithError("openssl not available");
        return;
    }
    const Bytes& s = interleavedStream();
    double rounds = 0, roundMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NetFramework::CSslStream* ssl = tlsClient(server);
        state.ResumeTiming();
        if (!ssl) {
            state.SkipWithError("s_server did not start");
            return;
        }
        Memory::TSharedPtr<NetFramework::CSock> holder(ssl);
        CTransportTcp* t = static_cast<CTransportTcp*>(CTransport::create(holder, true));
        t->setStreamSeparator(new CRtspSeparator, true);
        CCount count;
        t->setDataProc(TransportDataProc(&CCount::onData, &count));
        std::uint64_t deadline = Infra::CTime::getCurrentMicroSecond() + 20000000;
        while (count.bytes < s.size() && count.failures == 0 && Infra::CTime::getCurrentMicroSecond() < deadline) {
            std::uint64_t t0 = Infra::CTime::getCurrentMicroSecond();
            t->handle_stream_input();
            roundMs += static_cast<double>(Infra::CTime::getCurrentMicroSecond() - t0) / 1000.0;
            ++rounds;
        }
        t->close();
        server.stop();
        // s_server closes once its input is sent; the landed Recv_n drops
        // what it read in the call that meets the close (at most one
        // buffer), so the close ends the stream.
        if (count.bytes + 32768 < s.size()) {
            state.SkipWithError(("stream not received whole: " + std::to_string(count.bytes) + " bytes, " + std::to_string(count.failures) + " failures").c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    state.counters["ms_per_round"] = rounds ? roundMs / rounds : 0;
}
BENCHMARK(BM_TlsTransportRecv_RtspSeparator)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Baseline: the same TLS stream read by `openssl s_client` into wc.
void BM_TlsOpensslClient(benchmark::State& state)
{
    TlsServer server;
    if (!server.start()) {
        state.SkipWithError("openssl not available");
        return;
    }
    const Bytes& s = interleavedStream();
    for (auto _ : state) {
        state.PauseTiming();
        if (!server.serve()) {
            state.SkipWithError("s_server did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.ResumeTiming();
        std::string cmd = "openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(server.port) +
                          " </dev/null 2>/dev/null | head -c " + std::to_string(s.size()) + " | wc -c";
        FILE* p = popen(cmd.c_str(), "r");
        unsigned long got = 0;
        // s_server keeps the connection open: the count comes once head has
        // the whole stream, then the server is stopped and the pipe ends.
        // Bounded: when the count has not come in 30 s (client and server
        // both waiting on empty sockets), stopping the server ends the
        // client and the pipe.
        bool ok = false;
        bool late = false;
        if (p) {
            struct pollfd w = {fileno(p), POLLIN, 0};
            late = ::poll(&w, 1, 30000) != 1;
            if (late)
                server.stop();
            ok = std::fscanf(p, "%lu", &got) == 1 && got == s.size();
        }
        state.PauseTiming();
        server.stop();
        if (p)
            pclose(p);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(late ? "s_client got no stream within 30 s" : "s_client did not read the stream");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_TlsOpensslClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
