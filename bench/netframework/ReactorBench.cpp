// Reactor throughput: message ping-pong, TCP echo against a plain epoll loop
// in the same run, and the cost of one wake with many idle sockets.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "netframework/SockAcceptor.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockStream.h"

using namespace Orvane::NetFramework;

namespace {

// Raises the soft descriptor limit as far as the hard limit allows and never lowers it. With soft
// 1024, hard 4096 and wanted 8192 the result is 4096, so a caller may get less than it asked for.
void raiseFdLimit(rlim_t wanted)
{
    struct rlimit rl;
    ::getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < wanted)
    {
        rl.rlim_cur = wanted < rl.rlim_max ? wanted : rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// User and system time of every thread of the process, in microseconds.
double processCpuUs()
{
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// Ties the pool's four threads to a scope. Benchmarks declare it ahead of their handlers, so the
// threads exist before the first Notify or RegisterSock.
struct Pool
{
    Pool() { CNetThread::CreateThreadPool(4, false); }
    ~Pool() { CNetThread::DestroyThreadPool(); }
};

template <class H>
void closeAndWait(H* h)
{
    // Close only starts the shutdown; handle_close sets the flag later on. Deleting the handler
    // before the flag is seen could leave a pool thread calling into freed memory.
    h->Close();
    while (!h->closed.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- message ping-pong ----

class Pinger : public CNetHandler
{
public:
    // Only the side that starts the exchange sets this; the answering side replies to the sender's
    // id instead.
    long peer = 0;
    std::atomic<long> left{0};
    std::atomic<bool> closed{false};
    std::atomic<int>* done = nullptr;
    int handle_message(long from, int, long attach) override
    {
        if (attach == 1)  // a ping: answer
        {
            // The third argument comes back as attach: 1 marks a ping and 2 its answer, so an
            // answer is never answered again.
            Notify(from, 1, 2);
            return 0;
        }
        // fetch_sub returns the value before the subtraction. With left at 2, the first answer
        // sees 2 and sends another ping, and the second sees 1 and reports the pair as done.
        if (left.fetch_sub(1) > 1)
            Notify(peer, 1, 1);
        else
            done->fetch_add(1);
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }
};

void BM_MessagePingPong(benchmark::State& state)
{
    Pool pool;
    const int pairs = static_cast<int>(state.range(0));
    const long rounds = 2000;
    std::vector<Pinger*> a(pairs), b(pairs);
    std::atomic<int> done{0};
    for (int i = 0; i < pairs; ++i)
    {
        a[i] = new Pinger;
        b[i] = new Pinger;
        a[i]->peer = b[i]->GetID();
        a[i]->done = &done;
        b[i]->done = &done;
    }
    for (auto _ : state)
    {
        // Cleared before the first ping goes out, or a pair that finishes early would be lost from
        // the count.
        done = 0;
        for (int i = 0; i < pairs; ++i)
        {
            // Must be set before Notify, because the answer can arrive on a pool thread at once
            // and count it down.
            a[i]->left = rounds;
            a[i]->Notify(b[i]->GetID(), 1, 1);
        }
        while (done.load() < pairs)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * pairs * rounds);  // round trips
    for (int i = 0; i < pairs; ++i)
    {
        closeAndWait(a[i]);
        closeAndWait(b[i]);
        delete a[i];
        delete b[i];
    }
}
BENCHMARK(BM_MessagePingPong)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- TCP echo servers ----

class EchoConn : public CNetHandler
{
public:
    // Takes ownership of the stream, which the destructor deletes.
    explicit EchoConn(CSockStream* s) : sock(s) {}
    ~EchoConn() override { delete sock; }
    // One read per readiness, as the plain loop does: the handle is watched
    // level-triggered, so what is left is reported again.
    int handle_input(int) override
    {
        char buf[65536];
        int n = sock->Recv(buf, sizeof(buf));
        // Only a negative result ends the connection. Zero falls through, skips the send loop and
        // leaves the socket registered.
        if (n < 0)
        {
            // The socket leaves the reactor before Close leads to handle_close, which closes the
            // descriptor; a closed number could otherwise be reused while still being watched.
            RemoveSock(*sock);
            Close();
            return -1;
        }
        int off = 0;
        while (off < n)
        {
            int w = sock->Send(buf + off, n - off);
            if (w < 0)
                return 0;
            off += w;  // a small echo never fills the buffer for long
        }
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        sock->Close();
        closed = true;
        return 0;
    }
    CSockStream* sock;
    std::atomic<bool> closed{false};
};

// Listening side of the reactor echo. Each accepted stream gets its own EchoConn, which then
// handles its input and close by itself; this class keeps the list only so that stop() can wait
// for the connections and delete them.
class ReactorEcho : public CNetHandler
{
public:
    std::uint16_t port = 0;
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::vector<EchoConn*> conns;
    CSockAcceptor acceptor;

    bool open()
    {
        // Port 0 lets the kernel choose a free port, which is read back below for the client.
        if (acceptor.Open(CSockAddrIPv4("127.0.0.1", 0)) != 0)
            return false;
        CSockAddrIPv4 local;
        acceptor.GetLocalAddr(local);
        port = local.GetPort();
        // Registered last, since handle_input may run on a pool thread as soon as this returns, or
        // even before.
        return RegisterSock(acceptor, READ_MASK, 0) == 0;
    }
    int handle_input(int) override
    {
        for (;;)
        {
            // Accepts until none is waiting, so one readiness event can take in a whole burst of
            // connections.
            CSockStream* s = acceptor.Accept(nullptr);
            if (s == nullptr)
                return 0;
            int one = 1;
            ::setsockopt(s->GetHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            EchoConn* c = new EchoConn(s);
            {
                std::lock_guard<std::mutex> g(mutex);
                // Listed before it is registered: once registered it can receive data and close on
                // another thread, and stop() must still find it.
                conns.push_back(c);
            }
            c->RegisterSock(*s, READ_MASK, 0);
        }
    }
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }
    // Call this only after the client has closed its sockets. The connections are not told to
    // close here; each one closes itself when its read fails, and the loop waits without a time
    // limit for that.
    void stop()
    {
        RemoveSock(acceptor);
        closeAndWait(this);
        for (EchoConn* c : conns)
        {
            while (!c->closed.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            delete c;
        }
    }
};

// A plain single-threaded epoll echo loop.
class EpollEcho
{
public:
    std::uint16_t port = 0;
    bool open()
    {
        // Non-blocking, so the accept loop in run() ends with an error when the backlog is empty
        // instead of hanging the only thread.
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_listen, 4096) != 0)
            return false;
        // The bind used port 0, so the number the kernel picked has to be read back.
        socklen_t len = sizeof(a);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_ep = ::epoll_create1(0);
        ::pipe2(m_stop, O_NONBLOCK);
        // Both the listener and the read end of the stop pipe share the epoll set with the
        // connections, so one wait covers new clients, data and the order to stop.
        add(m_listen);
        add(m_stop[0]);
        // Started last, because run() uses the epoll, listening and pipe descriptors without
        // further checks.
        m_thread = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        ::write(m_stop[1], "x", 1);
        // The byte in the pipe wakes epoll_wait, which has no timeout. The join comes before the
        // closes so that the loop never works on a closed or reused descriptor.
        m_thread.join();
        ::close(m_ep);
        ::close(m_listen);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

private:
    void add(int fd)
    {
        struct epoll_event ev;
        // Level-triggered: bytes left after one recv are reported by the next wait, so run() need
        // not read until empty.
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev);
    }
    void run()
    {
        struct epoll_event evs[256];
        char buf[65536];
        for (;;)
        {
            int n = ::epoll_wait(m_ep, evs, 256, -1);
            for (int i = 0; i < n; ++i)
            {
                int fd = evs[i].data.fd;
                if (fd == m_stop[0])
                    return;
                if (fd == m_listen)
                {
                    for (;;)
                    {
                        int c = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK);
                        if (c < 0)
                            break;
                        int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                        add(c);
                    }
                    continue;
                }
                ssize_t r = ::recv(fd, buf, sizeof(buf), 0);
                // Zero means the peer has closed and a negative value is an error. Closing the
                // only descriptor of the socket also takes it out of the epoll set.
                if (r <= 0)
                {
                    ::close(fd);
                    continue;
                }
                ssize_t off = 0;
                while (off < r)
                {
                    ssize_t w = ::send(fd, buf + off, static_cast<size_t>(r - off), MSG_NOSIGNAL);
                    if (w <= 0)
                        break;
                    off += w;
                }
            }
        }
    }
    int m_listen = -1;
    int m_ep = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// Drives `conns` connections, each in a request/response loop of `size`
// bytes, until `requests` responses are complete.
class Client
{
public:
    Client(std::uint16_t port, int conns, int size) : m_size(size)
    {
        m_ep = ::epoll_create1(0);
        // Sized once, before any address is taken. The epoll entries keep pointers to the
        // elements, so a later resize would leave them dangling.
        m_conns.resize(static_cast<std::size_t>(conns));
        for (Conn& c : m_conns)
        {
            // Created blocking so that connect finishes before the call returns; the socket is
            // switched to non-blocking only afterwards.
            c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in a;
            std::memset(&a, 0, sizeof(a));
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            int one = 1;
            ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
            struct epoll_event ev;
            ev.events = EPOLLIN;
            ev.data.ptr = &c;
            ::epoll_ctl(m_ep, EPOLL_CTL_ADD, c.fd, &ev);
        }
        m_request.assign(static_cast<std::size_t>(size), 'q');
    }
    ~Client()
    {
        for (Conn& c : m_conns)
            ::close(c.fd);
        ::close(m_ep);
    }
    // The request count is shared by all connections, not given to each. Every connection has one
    // request outstanding at a time, and a complete response triggers its next one.
    void run(long requests)
    {
        long done = 0;
        for (Conn& c : m_conns)
            sendRequest(c);
        struct epoll_event evs[256];
        char buf[65536];
        while (done < requests)
        {
            int n = ::epoll_wait(m_ep, evs, 256, 1000);
            for (int i = 0; i < n; ++i)
            {
                Conn& c = *static_cast<Conn*>(evs[i].data.ptr);
                ssize_t r = ::recv(c.fd, buf, sizeof(buf), 0);
                if (r <= 0)
                    continue;
                c.got += static_cast<int>(r);
                // Stream data may arrive in pieces: with a size of 65536, reads of 40000 and 25536
                // complete one response and bring got back to 0.
                if (c.got >= m_size)
                {
                    c.got -= m_size;
                    ++done;
                    sendRequest(c);
                }
            }
        }
        // Let the requests in flight finish so the next round starts clean.
        for (Conn& c : m_conns)
        {
            // A finished response sends the next request at once, so each connection still has one
            // answer on its way here. Unless it is read to the end, its bytes would count towards
            // the next round.
            while (c.got < m_size)
            {
                ssize_t r = ::recv(c.fd, buf, sizeof(buf), 0);
                if (r > 0)
                    c.got += static_cast<int>(r);
                else
                    std::this_thread::yield();
            }
            c.got = 0;
        }
    }

private:
    struct Conn
    {
        int fd = -1;
        int got = 0;
    };
    // Sends the whole request even when the socket buffer takes only part of it, yielding while
    // there is no room.
    void sendRequest(Conn& c)
    {
        ssize_t off = 0;
        while (off < m_size)
        {
            ssize_t w = ::send(c.fd, m_request.data() + off, static_cast<size_t>(m_size - off), MSG_NOSIGNAL);
            if (w > 0)
                off += w;
            else
                std::this_thread::yield();
        }
    }
    int m_ep;
    int m_size;
    std::vector<Conn> m_conns;
    std::string m_request;
};

// Shared by both servers so that they face the same load. The client lives only in this function,
// and its destructor closes the connections, which the reactor server's stop() depends on.
void runEcho(benchmark::State& state, std::uint16_t port)
{
    const int conns = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const long requests = 20000;
    Client client(port, conns, size);
    const double cpuBefore = processCpuUs();
    for (auto _ : state)
        client.run(requests);
    // Client and server together: the server's share is what differs.
    state.counters["cpu_us_per_req"] =
        (processCpuUs() - cpuBefore) / static_cast<double>(state.iterations() * requests);
    state.SetItemsProcessed(state.iterations() * requests);
    // Doubled because each request is also echoed: 20000 requests of 64 bytes move 2560000 bytes
    // per iteration.
    state.SetBytesProcessed(state.iterations() * requests * size * 2);
}

void BM_EchoReactor(benchmark::State& state)
{
    raiseFdLimit(8192);
    Pool pool;
    ReactorEcho* server = new ReactorEcho;
    server->open();
    runEcho(state, server->port);
    // The client is gone by now; this gives the pool threads time to notice the closed connections
    // before stop() begins to wait for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server->stop();
    delete server;
}

void BM_EchoEpoll(benchmark::State& state)
{
    raiseFdLimit(8192);
    EpollEcho server;
    server.open();
    runEcho(state, server.port);
    server.stop();
}

// Pairs of connection count and message size. The first group varies the connections at 64 bytes,
// the other two vary the payload.
void echoArgs(benchmark::internal::Benchmark* b)
{
    for (int conns : {1, 100, 1000})
        b->Args({conns, 64});
    b->Args({1, 65536});
    b->Args({100, 16384});
    // Real time is used because the server's work runs on other threads, which the benchmark
    // thread's own CPU time would leave out.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_EchoReactor)->Apply(echoArgs);
BENCHMARK(BM_EchoEpoll)->Apply(echoArgs);

// ---- one wake with many idle sockets ----

class Idle : public CNetHandler
{
public:
    std::atomic<bool> closed{false};
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }
};

// Holds its socket by value, so it must be unregistered and closed before it is deleted.
class ByteEcho : public CNetHandler
{
public:
    CSockStream sock;
    std::atomic<bool> closed{false};
    int handle_input(int) override
    {
        char b[64];
        int n = sock.Recv(b, sizeof(b));
        if (n > 0)
            sock.Send(b, n);
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }
};

// Times one byte there and back through a single busy socket while many silent ones are registered
// with the same pool. If the cost of a wake depended on the number of watched sockets, it would
// show as growth from one Arg to the next.
void BM_WakeWithIdleSockets(benchmark::State& state)
{
    const int idle = static_cast<int>(state.range(0));
    raiseFdLimit(static_cast<rlim_t>(idle) + 1024);
    Pool pool;
    Idle* holder = new Idle;
    std::vector<CSockStream*> socks;
    std::vector<int> peers;
    // The descriptor limit may hold fewer: the count reached is reported.
    for (int i = 0; i < idle / 2; ++i)
    {
        // Both ends are registered as idle sockets, which is why the loop runs idle / 2 times:
        // 4000 sockets need 2000 pairs.
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            break;
        for (int fd : sv)
        {
            CSockStream* s = new CSockStream;
            s->Attach(fd);
            holder->RegisterSock(*s, CNetHandler::READ_MASK, 0);
            socks.push_back(s);
        }
    }
    // Room for the busy pair and the benchmark's own descriptors.
    for (int i = 0; i < 8 && !socks.empty(); ++i)
    {
        // Unregistered first, because the reactor still watches the socket until then.
        holder->RemoveSock(*socks.back());
        delete socks.back();
        socks.pop_back();
    }
    ByteEcho* busy = new ByteEcho;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
    {
        state.SkipWithError("socketpair failed");
        return;
    }
    busy->sock.Attach(sv[0]);
    busy->RegisterSock(busy->sock, CNetHandler::READ_MASK, 0);
    // A pause for the registrations to settle, so the first timed wake is not mixed with set-up
    // work.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto _ : state)
    {
        char c = 'x';
        ::send(sv[1], &c, 1, MSG_NOSIGNAL);
        // This end is a blocking socket, so the wait is spent in the kernel rather than in a busy
        // loop.
        while (::recv(sv[1], &c, 1, 0) != 1)
        {
        }
    }
    state.SetItemsProcessed(state.iterations());
    // The number really held, after the eight given back: Arg(4000) reports 3992 when all pairs
    // could be made.
    state.counters["idle"] = static_cast<double>(socks.size());
    busy->RemoveSock(busy->sock);
    closeAndWait(busy);
    delete busy;
    ::close(sv[1]);
    // The order matters: sockets are unregistered while the holder lives, then the holder is
    // closed and deleted, and only then are the stream objects freed.
    for (CSockStream* s : socks)
        holder->RemoveSock(*s);
    closeAndWait(holder);
    delete holder;
    for (CSockStream* s : socks)
        delete s;
}
BENCHMARK(BM_WakeWithIdleSockets)->Arg(0)->Arg(4000)->Arg(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
