// CGI client cost on loopback: whole exchanges (connect, request, answer,
// close) per second, and body throughput of one large answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "api/CGClient.h"
#include "netframework/NetThread.h"

namespace {

// Answers every connection with the same bytes as soon as its request
// header is in, then closes.
class Responder
{
public:
    explicit Responder(std::string answer) : m_answer(std::move(answer))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The zeroed address leaves sin_port at 0, so bind lets the kernel pick a free port;
        // getsockname then reads that choice back into a.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 256);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Started last, because loop() reads m_listen as soon as it runs.
        m_thread = std::thread([this] { loop(); });
    }
    ~Responder()
    {
        // The order matters: loop() sees the flag after at most one 20 ms poll once it is idle,
        // and the socket is closed only after the join, so the thread never polls a closed
        // descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    uint16_t port = 0;

private:
    void loop()
    {
        char buf[4096];
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request;
            // The blank line may be split over two reads, so the search runs on all bytes gathered
            // so far. If the peer closes early, the loop ends and the answer is still tried.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            size_t off = 0;
            while (off < m_answer.size()) {
                // send may take only part of a large answer, hence the offset. MSG_NOSIGNAL turns
                // a peer that has gone into an error return instead of a SIGPIPE that would end
                // the process.
                ssize_t n = ::send(fd, m_answer.data() + off, m_answer.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            ::close(fd);
        }
    }
    std::string m_answer;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Waits for the end of one exchange.
struct Waiter
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    long bytes = 0;

    // Statuses 200 and 1 add their length to the total. Any other status ends the exchange at once
    // without counting, and so does progress reaching 1.0 after counting.
    void onData(intptr_t, int status, double progress, const char*, int length, intptr_t)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (status == 200 || status == 1)
            bytes += length;
        if ((status != 200 && status != 1) || progress >= 1.0) {
            done = true;
            // Notified with the mutex held: wait() cannot return, and the Waiter on exchange()'s
            // stack cannot go away, until this call is over.
            cv.notify_all();
        }
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers an exchange that ended before the wait began, as well as spurious
        // wake-ups.
        cv.wait(lock, [&] { return done; });
    }
};

long exchange(uint16_t port)
{
    Waiter w;
    CCGClient* c = new CCGClient;
    c->startCgiRequest("127.0.0.1", port, "admin", "secret", "cgi-bin/magicBox.cgi?action=getSystemInfo",
                       CGIDataProc(&Waiter::onData, &w), 0);
    w.wait();
    c->Close();
    return w.bytes;
}

struct Pool
{
    Pool() { Orvane::NetFramework::CNetThread::CreateThreadPool(4, false); }
    ~Pool() { Orvane::NetFramework::CNetThread::DestroyThreadPool(); }
};

void BM_CgiExchange(benchmark::State& state)
{
    // Declared before the responder, so it is destroyed after it.
    Pool pool;
    Responder r("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'x'));
    for (auto _ : state)
        benchmark::DoNotOptimize(exchange(r.port));
    state.SetItemsProcessed(state.iterations());
}
// Real time, because this thread sleeps in wait() while other threads do the work; its CPU time
// would miss most of the cost.
BENCHMARK(BM_CgiExchange)->UseRealTime();

void BM_CgiBody(benchmark::State& state)
{
    Pool pool;
    const size_t size = static_cast<size_t>(state.range(0));
    Responder r("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                std::string(size, 'b'));
    for (auto _ : state)
        benchmark::DoNotOptimize(exchange(r.port));
    // Counts body bytes only; the response header is left out.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CgiBody)->Arg(4 << 20)->Arg(32 << 20)->UseRealTime();

// The same bodies in the chunked transfer coding (16 KiB chunks, as web
// servers send a streamed answer): the decoding's cost beside BM_CgiBody.
void BM_CgiBodyChunked(benchmark::State& state)
{
    Pool pool;
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t chunk = 16384;
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char head[16];
    // A 4 MiB body makes 256 chunks, each framed by "4000\r\n" and a closing "\r\n", so 8 extra
    // bytes per 16384.
    for (size_t off = 0; off < size; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        std::snprintf(head, sizeof head, "%zx\r\n", n);
        answer += head;
        answer.append(n, 'b');
        answer += "\r\n";
    }
    answer += "0\r\n\r\n";
    Responder r(answer);
    // The total matches only if the chunk framing was removed and nothing was lost; an exchange
    // that failed midway also shows up here as a short count.
    for (auto _ : state)
        if (exchange(r.port) != static_cast<long>(size))
            state.SkipWithError("body length differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CgiBodyChunked)->Arg(4 << 20)->Arg(32 << 20)->UseRealTime();

} // namespace
