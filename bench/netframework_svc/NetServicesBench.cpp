// Network services: TLS bulk transfer against a plain socket, the string
// scanner over a 64 KB RTSP/SDP text, and media buffer fan-out.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "infra/Log.h"
#include "netframework/MediaBuffer.h"
#include "netframework/MediaPacket.h"
#include "netframework/MediaStreamSender.h"
#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockStream.h"
#include "netframework/SslStream.h"
#include "netframework/StrParser.h"
#include "netframework/StreamSender.h"

using namespace Orvane::NetFramework;

namespace {

void ensurePool()
{
    // The initialiser of a static local runs once, so repeated runs and the other benchmarks share
    // one pool. It is left running, since nothing here destroys it.
    static bool started = [] {
        Orvane::Infra::setPrintLogLevel(1); // the TLS set-up logs at warning level
        return CNetThread::CreateThreadPool(4, false) == 0;
    }();
    (void)started;
}

// ---- TLS against plain TCP: a sink server counts what arrives ----

struct Sink
{
    int listener = -1;
    int port = 0;
    // Payload bytes read so far, after decryption in the TLS case. The server thread adds to it
    // and the benchmark polls it to learn when its data has arrived.
    std::atomic<uint64_t> received{0};
    std::thread thread;
    // Also selects the mode: run() speaks TLS when this is set and plain TCP when it is null.
    SSL_CTX* ctx = nullptr;

    explicit Sink(bool tls)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (tls)
            ctx = serverContext();
        // Started last, once the listener and the context are ready. A client may connect even
        // before accept runs, because the kernel queues it on the listening socket.
        thread = std::thread([this] { run(); });
    }
    ~Sink()
    {
        // Returns only when run() has seen the end of its connection, so the client must have
        // connected and shut down first. The context is freed afterwards because the thread uses
        // it; SSL_CTX_free accepts the null of the plain case.
        thread.join();
        ::close(listener);
        SSL_CTX_free(ctx);
    }

    // Builds a throwaway identity in memory, a fresh P-256 key with a self-signed certificate, so
    // the benchmark needs no files on disk.
    static SSL_CTX* serverContext()
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // The field counts from zero, so 2 means X.509 version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        // Valid for 3600 seconds from now, which is enough for a run because a new certificate is
        // made for each Sink.
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        // The issuer equals the subject, and the certificate is signed with its own key below,
        // which makes it self-signed.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(c, cert);
        SSL_CTX_use_PrivateKey(c, key);
        // The context took its own references to both objects, so these calls drop only the local
        // ones.
        X509_free(cert);
        EVP_PKEY_free(key);
        return c;
    }

    void run()
    {
        // This peer's OpenSSL writes its alerts with write(2): a client that
        // has gone must not end the program with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        // Serves exactly one connection and then ends, so a new Sink is needed for each transfer.
        int fd = ::accept(listener, nullptr, nullptr);
        char buf[65536];
        if (ctx) {
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                int n;
                // Ends on zero or a negative result, which covers both an orderly close and a
                // broken connection.
                while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
                    received += uint64_t(n);
            }
            SSL_free(ssl);
        } else {
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                received += uint64_t(n);
        }
        ::close(fd);
    }
};

class COwner : public CNetHandler
{
public:
    // The reactor calls the registered handler, not the sender, so writable events are passed on
    // here. Until a sender is set the answer is -1.
    int handle_output(int handle) override { return sender ? sender->handle_output(handle) : -1; }
    CStreamSender* sender = nullptr;
};

void BM_BulkTransfer(benchmark::State& state)
{
    ensurePool();
    const bool tls = state.range(0) != 0;
    Sink sink(tls);
    CSockAddrIPv4 addr("127.0.0.1", uint16_t(sink.port));
    CSslStream ssl;
    CSockStream plain;
    CSock* stream;
    if (tls) {
        if (ssl.Connect(addr) != 0) {
            state.SkipWithError("TLS connect failed");
            return;
        }
        stream = &ssl;
    } else {
        // Blocking only for the connect, so that it has finished before the sender takes over; the
        // sender then works on a non-blocking socket.
        plain.SetBlockOpt(true);
        plain.Connect(addr);
        plain.SetBlockOpt(false);
        stream = &plain;
    }
    COwner owner;
    owner.sender = CStreamSender::create();
    owner.sender->SetStream(&owner, stream);
    std::string chunk(32768, 'x');
    uint64_t sent = 0;
    for (auto _ : state) {
        // 4 MB per iteration through the buffered sender.
        for (int i = 0; i < 128;) {
            // Zero means the chunk was accepted. Otherwise the same chunk is offered again after a
            // yield, so i and sent advance only for accepted data; 128 chunks of 32768 bytes make
            // 4194304.
            if (owner.sender->Send(chunk.data(), unsigned(chunk.size())) == 0) {
                ++i;
                sent += chunk.size();
            } else {
                std::this_thread::yield();
            }
        }
        // Waits for the sink to read everything sent, so an iteration measures delivery and not
        // just filling the buffers.
        while (sink.received < sent)
            std::this_thread::yield();
    }
    state.SetBytesProcessed(int64_t(sent));
    // The stream leaves the reactor first, so that no writable event reaches a sender that is
    // already closed.
    owner.RemoveSock(*stream);
    owner.sender->Close();
    owner.Close();
    // The shutdown ends the sink's read loop. Without it the join in the Sink destructor, which
    // runs last because sink was declared first, could wait for ever.
    if (tls)
        ::shutdown(ssl.GetHandle(), SHUT_RDWR);
    else
        ::shutdown(plain.GetHandle(), SHUT_RDWR);
}
BENCHMARK(BM_BulkTransfer)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- String scanner over a 64 KB RTSP/SDP text ----

std::string rtspSdpText()
{
    std::string text = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: application/sdp\r\n";
    std::string sdp = "v=0\r\no=- 2251938202 2251938202 IN IP4 192.168.1.108\r\ns=Media Server\r\n";
    int track = 0;
    // One track block is under 200 bytes, so stopping 200 short keeps the body below 64 KB
    // whatever the last block adds.
    while (sdp.size() < 64 * 1024 - 200) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
                      "a=fmtp:96 packetization-mode=1;profile-level-id=64001F\r\n"
                      "a=control:trackID=%d\r\na=framerate:25.000000\r\n",
                      track++);
        sdp += line;
    }
    // Joined only now because the header needs the final body size.
    text += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return text;
}

void BM_StrParserScanLines(benchmark::State& state)
{
    std::string text = rtspSdpText();
    int64_t tracks = 0;
    for (auto _ : state) {
        CStrParser p(text.data(), int(text.size()));
        char token[128];
        while (p.GetCurPosition() < p.GetLength() - 1) {
            char type = p.GetCurChar();
            // The cheap test of the first character spares most lines the longer comparison.
            if (type == 'a' && p.CompareNoCase("a=control:trackID=") == 0) {
                // 18 is the length of "a=control:trackID=", which leaves the cursor on the number.
                p.ConsumeLength(18);
                tracks += p.ConsumeInt64();
            } else if (type == 'm') {
                p.ConsumeSentence("=", token, sizeof token);
                p.ConsumeWord(token, sizeof token);
            }
            if (p.ConsumeToNextLine() < 0)
                break;
        }
        benchmark::DoNotOptimize(tracks);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StrParserScanLines);

// The header searches of a response parser: each from the start, without
// regard to case; the last one is missing (a full O(n*m) scan).
void BM_StrParserLocateNoCase(benchmark::State& state)
{
    std::string text = rtspSdpText();
    CStrParser p(text.data(), int(text.size()));
    // The last pattern follows a framerate line with "m=audio", but the text has "m=video" there.
    // Each track thus matches 25 characters before failing, which makes this search costly as well
    // as unsuccessful.
    const char* headers[] = {"cseq:", "content-type:", "content-length:", "a=framerate:25.000000\r\nm=audio"};
    for (auto _ : state) {
        for (const char* h : headers) {
            // Each search must start at the beginning, not where the previous one left the cursor.
            p.ResetAll();
            benchmark::DoNotOptimize(p.LocateStringNoCase(h));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StrParserLocateNoCase);

void BM_FindStringExact(benchmark::State& state)
{
    // The only blank line in the text is followed by "v=0", so the pattern ending in X never
    // matches and the whole text is searched.
    std::string text = rtspSdpText();
    for (auto _ : state)
        benchmark::DoNotOptimize(CStrParser::FindString(text.data(), int(text.size()), "\r\n\r\nX", 5));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_FindStringExact);

// ---- Media buffer fan-out: one 8 Mbit/s stream (25 frames/s of 40 KB in
// 1400-byte packets, a key frame each second) to N senders ----

class CBenchPacket : public CMediaPacket
{
public:
    explicit CBenchPacket(const char* data) : m_data(data) {}
    // The packet frees itself, so it must be created with new and not touched after its release.
    void release() override { delete this; }
    const char* getBuffer() override { return m_data; }

private:
    const char* m_data;
};

void BM_MediaBufferFanOut(benchmark::State& state)
{
    ensurePool();
    const int senders = int(state.range(0));
    std::vector<int> readers;
    std::vector<CSockStream*> socks;
    std::vector<CMediaStreamSender*> list;
    CMediaBuffer buffer;
    for (int i = 0; i < senders; ++i) {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        // A 1 MB send buffer lets a socket absorb bursts while the single drain thread is busy
        // with the others.
        int size = 1 << 20;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        CSockStream* s = new CSockStream;
        s->Attach(fds[0]);
        socks.push_back(s);
        readers.push_back(fds[1]);
        CMediaStreamSender* m = new CMediaStreamSender;
        m->SetStream(s);
        buffer.AddSender(m);
        list.push_back(m);
    }
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<pollfd> p;
        for (int fd : readers)
            p.push_back(pollfd{fd, POLLIN, 0});
        char buf[65536];
        // The poll below waits at most 10 ms, so the thread notices stop even when no data
        // arrives.
        while (!stop) {
            if (::poll(p.data(), p.size(), 10) <= 0)
                continue;
            for (pollfd& x : p)
                if (x.revents & POLLIN)
                    while (::recv(x.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                    }
        }
    });
    // Packets keep only a pointer to these bytes, so the string is static and outlives any packet
    // the buffer may still hold.
    static const std::string payload(1400, 'p');
    const int packetsPerFrame = 29; // 40 600 bytes
    int frame = 0;
    int most = 0;
    for (auto _ : state) {
        // Frames 0, 25, 50 and so on are the key frames with level 1; the rest have level 5.
        uint32_t level = frame % 25 == 0 ? 1 : 5;
        for (int i = 0; i < packetsPerFrame; ++i)
            buffer.Put(new CBenchPacket(payload.data()), int(payload.size()), i == packetsPerFrame - 1, level);
        ++frame;
        // The peak is kept because it shows how far the buffer backs up behind its senders.
        int held = buffer.GetFrameCount();
        if (held > most)
            most = held;
    }
    // The thread is stopped and joined before the reader descriptors it polls are closed below.
    stop = true;
    drain.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * packetsPerFrame * 1400);
    state.counters["frames_held_max"] = most;
    // Frames times senders as an inverted rate gives time per frame and sender: 100 frames to 10
    // senders divide the elapsed time by 1000.
    state.counters["us_per_sender_frame"] = benchmark::Counter(
        double(state.iterations()) * senders, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
    for (CMediaStreamSender* m : list) {
        // Detached from the buffer before it is closed, so the buffer no longer refers to a closed
        // sender. The sockets go last because the senders write to them.
        buffer.RemoveSender(m);
        m->Close();
    }
    for (int fd : readers)
        ::close(fd);
    for (CSockStream* s : socks)
        delete s;
}
BENCHMARK(BM_MediaBufferFanOut)->Arg(1)->Arg(10)->Arg(50)->ArgName("senders");

} // namespace
