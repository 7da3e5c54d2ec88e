/*
 * Drives the reactor, its thread pool, handlers and timers with real sockets and checks which
 * callbacks run, in what order and on which threads. Callbacks run on pool threads while the test
 * body waits on the main thread, so what they share is atomic or guarded by a mutex. A handler is
 * set up first and registered last, because its callbacks may start at once. It is taken down in
 * the reverse way: remove the socket, call Close, wait for handle_close, then delete. Tests in the
 * Reactor fixture get a new pool each, and the others create and destroy pools themselves.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/NetTestUtil.h"
#include "netframework/NTimer.h"
#include "netframework/NetHandler.h"
#include "netframework/NetReactor.h"
#include "netframework/NetThread.h"
#include "netframework/SockAcceptor.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockStream.h"
#include "platform/Clock.h"

using namespace Orvane::NetFramework;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A handler whose callbacks are set by the test. handle_close only records;
// the test deletes the handler afterwards.
class Probe : public CNetHandler
{
public:
    // These are set before the probe is registered, since pool threads read them without a lock.
    // An unset input, output or time-out function makes the callback return -1, while an unset
    // onMessage gives 0.
    std::function<int(int)> onInput;
    std::function<int(int)> onOutput;
    std::function<std::int64_t(long)> onTimeout;
    std::function<int(long, int, long)> onMessage;
    // Counted on pool threads and polled by the test thread, hence atomic.
    std::atomic<int> closes{0};
    std::atomic<int> inputs{0};
    std::atomic<int> messages{0};

    int handle_input(int fd) override
    {
        // Counted before onInput runs, so the number includes a callback that is still inside its
        // function.
        ++inputs;
        return onInput ? onInput(fd) : -1;
    }
    int handle_output(int fd) override { return onOutput ? onOutput(fd) : -1; }
    std::int64_t handle_timeout(long id) override { return onTimeout ? onTimeout(id) : -1; }
    int handle_message(long from, int type, long attach) override
    {
        ++messages;
        return onMessage ? onMessage(from, type, attach) : 0;
    }
    int handle_close(CNetHandler*) override
    {
        ++closes;
        return 0;
    }
    bool waitClosed(int ms = 5000)
    {
        // Polls until handle_close has been counted or ms milliseconds have passed, and returns
        // false on a time-out. It does not call Close itself.
        return LumaTest::waitUntil([this] { return closes.load() > 0; }, ms);
    }
};

// Closes and deletes a probe once its handle_close has run.
void finish(Probe* p)
{
    p->Close();
    // On a time-out ASSERT_TRUE returns from finish, so the probe is leaked rather than deleted
    // while a pool thread may still use it.
    ASSERT_TRUE(p->waitClosed());
    delete p;
}

// Gives each test its own pool and destroys it afterwards, so handlers, sockets and timers should
// be finished before the test body ends.
class Reactor : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0); }
    void TearDown() override { CNetThread::DestroyThreadPool(); }
};

// ---- echo server ----

class EchoConn : public CNetHandler
{
public:
    // Takes ownership of s; the destructor deletes it.
    explicit EchoConn(CSockStream* s) : m_sock(s) {}
    ~EchoConn() override { delete m_sock; }

    // Asks for input only. flushLocked adds output interest when a send leaves bytes behind.
    int start() { return RegisterSock(*m_sock, READ_MASK, 0); }
    int fd() const { return m_sock->GetHandle(); }

    int handle_input(int) override
    {
        char buf[65536];
        for (;;)
        {
            // Reads until Recv gives 0, taken here as nothing left for now. A negative result is
            // taken as the end of the connection.
            int n = m_sock->Recv(buf, sizeof(buf));
            if (n < 0)
            {
                // The registration goes first and the descriptor is closed later, in handle_close.
                // Closing it here would free its number for reuse while the handler is still being
                // taken down.
                RemoveSock(*m_sock);
                Close();
                return -1;
            }
            if (n == 0)
                return 0;
            // Append and flush happen under one lock, so a handle_output on another thread cannot
            // send in between and the bytes leave in the order they came.
            std::lock_guard<std::mutex> g(m_mutex);
            m_pending.append(buf, static_cast<std::size_t>(n));
            flushLocked();
        }
    }
    int handle_output(int) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        flushLocked();
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        m_sock->Close();
        // Set after the socket is closed, so a true value tells allConnsClosed that the descriptor
        // is already released.
        closed = true;
        return 0;
    }
    std::atomic<bool> closed{false};

private:
    // The caller must hold m_mutex. Sends from the front of m_pending until it is empty or Send
    // takes nothing, then sets the output interest to match what is left.
    void flushLocked()
    {
        while (!m_pending.empty())
        {
            int n = m_sock->Send(m_pending.data(), static_cast<int>(m_pending.size()));
            if (n <= 0)
                break;
            // A send may take part of the data: with 10 bytes pending and a result of 4, the last
            // 6 stay for the next round.
            m_pending.erase(0, static_cast<std::size_t>(n));
        }
        // Output interest is kept just while bytes wait. A socket with room in its buffer is
        // writable all the time, so leaving the mask on would keep calling handle_output for
        // nothing.
        if (m_pending.empty())
            RemoveSockMask(*m_sock, WRITE_MASK);
        else
            RegisterSock(*m_sock, WRITE_MASK, 0);
    }

    // Owned by this object. Its descriptor is closed in handle_close, the object itself in the
    // destructor.
    CSockStream* m_sock;
    std::mutex m_mutex;
    std::string m_pending;
};

class EchoServer : public CNetHandler
{
public:
    ~EchoServer() override
    {
        // The connections must have had their handle_close by now, which is why runEcho waits for
        // allConnsClosed before it deletes the server.
        for (EchoConn* c : m_conns)
            delete c;
    }
    bool open()
    {
        // Port 0 lets the system pick a free port; the number it chose is read back below for the
        // clients to connect to.
        if (m_acceptor.Open(CSockAddrIPv4("127.0.0.1", 0)) != 0)
            return false;
        CSockAddrIPv4 local;
        m_acceptor.GetLocalAddr(local);
        port = local.GetPort();
        return RegisterSock(m_acceptor, READ_MASK, 0) == 0;
    }
    int handle_input(int) override
    {
        for (;;)
        {
            // Accepts until the queue is empty, so one callback can take many connections that
            // arrived together.
            CSockStream* s = m_acceptor.Accept(nullptr);
            if (s == nullptr)
                return 0;
            EchoConn* c = new EchoConn(s);
            {
                std::lock_guard<std::mutex> g(m_mutex);
                // The connection is listed and its descriptor read before start. Once registered,
                // it can get callbacks on another thread, even a close, before this thread goes
                // on.
                m_conns.push_back(c);
                maxFd = std::max(maxFd, c->fd());
            }
            c->start();
        }
    }
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }
    // Returns true for an empty list too, so it says nothing about clients not yet accepted.
    // runEcho calls it after an echo has come back from each connection, when all of them are in
    // the list.
    bool allConnsClosed()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        for (EchoConn* c : m_conns)
        {
            if (!c->closed)
                return false;
        }
        return true;
    }
    std::size_t conns()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_conns.size();
    }
    // Takes the acceptor out of the reactor first, then closes the handler. The closed flag
    // follows later from a pool thread, and the caller must wait for it before deleting the
    // server.
    void stop()
    {
        RemoveSock(m_acceptor);
        Close();
    }

    std::uint16_t port = 0;
    // Written under m_mutex. runEcho reads it after all echoes are back and conns() has taken the
    // same lock, so no accept is still changing it.
    int maxFd = 0;
    std::atomic<bool> closed{false};

private:
    CSockAcceptor m_acceptor;
    std::mutex m_mutex;
    std::vector<EchoConn*> m_conns;
};

// Opens the given number of clients, sends on all of them, then checks each echo and the shutdown.
// The failing ASSERT and SKIP macros return from this helper, not from the test that called it.
void runEcho(int connections)
{
    struct rlimit rl;
    ::getrlimit(RLIMIT_NOFILE, &rl);
    // Both ends of a connection live in this process, so each costs two descriptors, with 256
    // spare for everything else. For 2000 connections that makes 4256.
    const rlim_t wanted = static_cast<rlim_t>(connections) * 2 + 256;
    if (rl.rlim_cur < wanted)
    {
        if (rl.rlim_max < wanted)
            GTEST_SKIP() << "RLIMIT_NOFILE hard limit too low";
        // Raises the soft limit for the whole process; it is not put back afterwards.
        rl.rlim_cur = wanted;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
    }

    EchoServer* server = new EchoServer;
    ASSERT_TRUE(server->open());
    std::vector<int> clients;
    for (int i = 0; i < connections; ++i)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server->port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)), 0);
        // A lost echo makes recv fail after 5 seconds instead of hanging the test.
        struct timeval tv = {5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        clients.push_back(fd);
    }
    // Each client sends a distinct message, in two parts for some.
    for (int i = 0; i < connections; ++i)
    {
        // The length varies with i: 9 bytes for client 0, 310 for client 299 (11 plus 299 of
        // padding), and 11 again for client 300. The number in the text shows up an echo sent to
        // the wrong client.
        std::string msg = "message-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'x');
        ASSERT_EQ(::send(clients[i], msg.data(), msg.size(), 0), static_cast<ssize_t>(msg.size()));
    }
    for (int i = 0; i < connections; ++i)
    {
        // Built again in the same way as for sending. Reading starts after the last send, so the
        // server has all connections busy at once.
        std::string msg = "message-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'x');
        std::string got;
        char buf[1024];
        // TCP may deliver the echo in pieces, so this reads until the full length is there. Extra
        // bytes arriving with the last piece fail the comparison below.
        while (got.size() < msg.size())
        {
            ssize_t n = ::recv(clients[i], buf, sizeof(buf), 0);
            ASSERT_GT(n, 0) << "connection " << i;
            got.append(buf, static_cast<std::size_t>(n));
        }
        ASSERT_EQ(got, msg);
    }
    EXPECT_EQ(server->conns(), static_cast<std::size_t>(connections));
    // Proves that the large run really used descriptor numbers above 1024, which do not fit in the
    // fd_set used by select.
    if (connections >= 2000)
    {
        EXPECT_GT(server->maxFd, 1024);
    }
    // Closing the client ends is what makes the server's connections end: their Recv turns
    // negative and they close themselves.
    for (int fd : clients)
        ::close(fd);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return server->allConnsClosed(); }, 20000));
    server->stop();
    ASSERT_TRUE(LumaTest::waitUntil([&] { return server->closed.load(); }));
    delete server;
}

} // namespace

TEST_F(Reactor, EchoOneConnection)
{
    runEcho(1);
}

TEST_F(Reactor, EchoHundredConnections)
{
    runEcho(100);
}

TEST_F(Reactor, EchoTwoThousandConnectionsAboveDescriptor1024)
{
    runEcho(2000);
}

TEST_F(Reactor, ReadableAndWritableGetInputThenOutput)
{
    int fds[2];
    ASSERT_TRUE(NetTest::tcpPair(fds));
    // The data is sent before the registration, so the socket is readable and writable at once
    // when the reactor first looks at it.
    ASSERT_EQ(::send(fds[1], "abc", 3, 0), 3);
    CSockStream s;
    ASSERT_EQ(s.Attach(fds[0]), 0);

    std::mutex m;
    // Records the kind of call and the thread it ran on, in order of arrival.
    std::vector<std::pair<std::string, std::thread::id>> calls;
    Probe* p = new Probe;
    p->onInput = [&](int) {
        char buf[8];
        s.Recv(buf, sizeof(buf));
        std::lock_guard<std::mutex> g(m);
        calls.emplace_back("in", std::this_thread::get_id());
        return 0;
    };
    p->onOutput = [&](int) {
        std::lock_guard<std::mutex> g(m);
        calls.emplace_back("out", std::this_thread::get_id());
        // The socket stays writable, so without this the output callback would be called again and
        // again.
        p->RemoveSockMask(s, CNetHandler::WRITE_MASK | CNetHandler::READ_MASK);
        return 0;
    };
    ASSERT_EQ(p->RegisterSock(s, CNetHandler::READ_MASK | CNetHandler::WRITE_MASK, 0), 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return calls.size() >= 2;
    }));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(calls[0].first, "in");
        EXPECT_EQ(calls[1].first, "out");
        EXPECT_EQ(calls[0].second, calls[1].second);  // one dispatch
    }
    p->RemoveSock(s);
    finish(p);
    ::close(fds[1]);
}

TEST_F(Reactor, TimeoutsFireInOrder)
{
    std::mutex m;
    std::vector<long> fired;
    Probe* p = new Probe;
    p->onTimeout = [&](long id) {
        std::lock_guard<std::mutex> g(m);
        fired.push_back(id);
        return -1;
    };
    // The later timer is armed first, so the right order can come only from the due times and not
    // from the order of arming. Times are in microseconds: 400000 is 400 ms.
    long slow = p->SetTimer(400000);
    ASSERT_LT(slow, 0);
    long fast = p->SetTimer(100000);
    ASSERT_LT(fast, 0);
    EXPECT_LE(CNetReactor::NearestWait(), 100000);  // lowered as soon as armed
    ASSERT_TRUE(LumaTest::waitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return fired.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(fired[0], fast);
        EXPECT_EQ(fired[1], slow);
    }
    finish(p);
}

TEST_F(Reactor, TimerResultsRearmOrDestroy)
{
    std::mutex m;
    // Start and end of each callback are kept apart, because the next period is measured from the
    // moment the callback returns.
    std::vector<Clock::time_point> at;
    std::vector<Clock::time_point> ended;
    Probe* p = new Probe;
    p->onTimeout = [&](long) -> std::int64_t {
        std::lock_guard<std::mutex> g(m);
        at.push_back(Clock::now());
        // The first call returns 0 to keep the period, the second 300000 to change it, and the
        // third -1 to end the timer.
        std::int64_t r = at.size() == 1 ? 0 : at.size() == 2 ? 300000 : -1;
        ended.push_back(Clock::now());
        return r;
    };
    const Clock::time_point start = Clock::now();
    long id = p->SetTimer(100000);
    ASSERT_LT(id, 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return at.size() >= 3;
    }));
    // Longer than both periods used, 100 ms and 300 ms, so a timer that survived the -1 would show
    // a fourth call.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<Clock::time_point> calls, ends;
    {
        std::lock_guard<std::mutex> g(m);
        calls = at;
        ends = ended;
    }
    finish(p);
    ASSERT_EQ(calls.size(), 3u) << "-1 destroys the timer";
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
    };
    // The lower bounds allow 10 ms less than the nominal time, here 90 for a period of 100. The
    // upper bounds are wide, to bear a slow machine.
    EXPECT_GE(ms(start, calls[0]), 90);
    EXPECT_GE(ms(ends[0], calls[1]), 90);  // 0: the same period again
    EXPECT_LT(ms(ends[0], calls[1]), 1000);
    EXPECT_GE(ms(ends[1], calls[2]), 290);  // 300000: the new time-out
    EXPECT_LT(ms(ends[1], calls[2]), 1500);
}

TEST_F(Reactor, TimerRegistrationRules)
{
    Probe* p = new Probe;
    {
        LumaTest::LogCapture log;
        // Timer ids are negative, so 5 is refused and logged.
        p->DestroyTimer(5);
        EXPECT_TRUE(log.contains("Invalid timer id:5\n"));
    }
    // Ten seconds, so it does not fire while the test uses its id.
    long id = p->SetTimer(10000000);
    ASSERT_LT(id, 0);
    {
        LumaTest::LogCapture log;
        // An existing timer id cannot be registered again through Register: the call returns -1
        // and logs the id.
        EXPECT_EQ(CNetReactor::Register(p, static_cast<int>(id), CNetHandler::TIMEOUT_MASK, 1000), -1);
        EXPECT_TRUE(log.contains("RegisterSock sock id error, id: " + std::to_string(id) + "\n"));
    }
    p->DestroyTimer(id);
    finish(p);

    // This probe lives on the stack, so the test must not return before its handle_close has run.
    // The waitClosed at the end sees to that.
    Probe closed;
    closed.Close();
    EXPECT_EQ(closed.SetTimer(1000), -1);
    CSockStream noHandle;
    EXPECT_EQ(closed.RegisterSock(noHandle, CNetHandler::READ_MASK, 0), -1);
    EXPECT_TRUE(closed.waitClosed());
}

TEST_F(Reactor, CloseTwiceGivesOneHandleClose)
{
    Probe* p = new Probe;
    p->Close();
    p->Close();
    ASSERT_TRUE(p->waitClosed());
    // Gives a second handle_close time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p->closes.load(), 1);
    delete p;
}

TEST_F(Reactor, CloseFromInsideACallback)
{
    Probe* p = new Probe;
    std::atomic<int> ticks{0};
    p->onTimeout = [&](long) -> std::int64_t {
        ++ticks;
        p->Close();
        // 0 would normally start the same period again. The Close made during the callback must
        // win, so the tick count stays at 1.
        return 0;
    };
    ASSERT_LT(p->SetTimer(20000), 0);
    ASSERT_TRUE(p->waitClosed());
    EXPECT_EQ(ticks.load(), 1);
    delete p;
}

TEST_F(Reactor, HandleCloseWaitsForRunningCallback)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> closedWhileRunning{false};
    Probe* p = new Probe;
    // Stays inside the callback until the test sets release, and notes just before returning
    // whether handle_close has already run.
    p->onTimeout = [&](long) -> std::int64_t {
        inside = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        closedWhileRunning = p->closes.load() > 0;
        return -1;
    };
    ASSERT_LT(p->SetTimer(10000), 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return inside.load(); }));
    p->Close();
    // Time for a handle_close that does not wait for the callback to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(p->closes.load(), 0);
    // Taken before release is set, so the measured time covers the whole way from the end of the
    // callback to handle_close.
    const Clock::time_point released = Clock::now();
    release = true;
    ASSERT_TRUE(p->waitClosed());
    // The poller is woken when the callback ends, not at its next ~2 s wake.
    EXPECT_LT(msSince(released), 1000);
    EXPECT_FALSE(closedWhileRunning.load());
    delete p;
}

TEST_F(Reactor, ThreeMessagesRunInParallel)
{
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> passed{0};
    // Each callback waits here until three have arrived, which needs three threads at the same
    // time. Run one after another, the first would wait out its 5 seconds and not be counted.
    auto barrier = [&](long, int type, long attach) {
        EXPECT_EQ(type, 77);
        // The value needs 37 bits, so cutting it to a 32-bit int anywhere on the way would be
        // noticed.
        EXPECT_EQ(attach, 0x123456789AL);  // pointer-sized attach
        std::unique_lock<std::mutex> g(m);
        ++arrived;
        cv.notify_all();
        if (cv.wait_for(g, std::chrono::seconds(5), [&] { return arrived >= 3; }))
            ++passed;
        return 0;
    };
    Probe* sender = new Probe;
    Probe* h[3];
    for (Probe*& p : h)
    {
        p = new Probe;
        p->onMessage = barrier;
    }
    for (Probe* p : h)
        EXPECT_GE(sender->Notify(p->GetID(), 77, 0x123456789AL), 1);
    // Waits longer than the 5 seconds of the barrier, so a failed barrier has ended before the
    // test gives up.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return passed.load() == 3; }, 8000));
    for (Probe* p : h)
        finish(p);
    finish(sender);
}

// Socket callbacks that block until every one of them has begun: the rest of
// a batch, and readiness arriving while every poller is inside a callback,
// must still reach free threads. Readiness comes all at once (one batch), or
// each socket's only once the callback before it is running.
TEST_F(Reactor, BlockedCallbacksLeaveOtherHandlesToOtherThreads)
{
    // All six callbacks must be inside at once, which takes six threads, more than the 4 passed to
    // CreateThreadPool in SetUp.
    const int count = 6;
    for (bool chained : {false, true})
    {
        SCOPED_TRACE(chained ? "chained" : "one batch");
        std::mutex m;
        std::condition_variable cv;
        int entered = 0;
        std::atomic<int> passed{0};
        std::vector<int> peers(count);
        std::vector<std::unique_ptr<CSockStream>> socks;
        std::vector<Probe*> probes;
        for (int i = 0; i < count; ++i)
        {
            int sv[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            socks.emplace_back(new CSockStream);
            socks.back()->Attach(sv[0]);
            peers[i] = sv[1];
            Probe* p = new Probe;
            CSockStream* sock = socks.back().get();
            // i and sock change with each turn of the loop and are captured by value; the shared
            // state outlives the callbacks and is captured by reference.
            p->onInput = [&, i, sock](int) {
                char c;
                // Takes the byte out, so the socket is not still readable when it is watched again
                // after the callback.
                sock->Recv(&c, 1);
                std::unique_lock<std::mutex> g(m);
                ++entered;
                cv.notify_all();
                // In the chained run callback 0 makes socket 1 readable, callback 1 makes socket 2
                // readable, and so on up to 5, which has no successor. Each byte is sent before
                // its sender blocks.
                if (chained && i + 1 < count)
                {
                    EXPECT_EQ(::send(peers[i + 1], "x", 1, MSG_NOSIGNAL), 1);
                }
                // The wait releases the mutex, so the other callbacks can get in and raise the
                // count.
                if (cv.wait_for(g, std::chrono::seconds(5), [&] { return entered >= count; }))
                    ++passed;
                return 0;
            };
            ASSERT_EQ(p->RegisterSock(*sock, CNetHandler::READ_MASK, 0), 0);
            probes.push_back(p);
        }
        // The chained run needs a single byte to start it; the other run makes all six sockets
        // readable one right after another.
        for (int i = 0; i < (chained ? 1 : count); ++i)
            ASSERT_EQ(::send(peers[i], "x", 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(LumaTest::waitUntil([&] { return passed.load() == count; }, 8000));
        for (int i = 0; i < count; ++i)
        {
            probes[i]->RemoveSock(*socks[i]);
            finish(probes[i]);
            ::close(peers[i]);
        }
    }
}

TEST_F(Reactor, NothingDeliveredAfterClose)
{
    Probe* sender = new Probe;
    Probe* target = new Probe;
    std::atomic<long> from{0};
    target->onMessage = [&](long f, int, long) {
        from = f;
        return 0;
    };
    ASSERT_GE(sender->Notify(target->GetID(), 1, 0), 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return target->messages.load() == 1; }));
    EXPECT_EQ(from.load(), sender->GetID());
    target->Close();
    // The one message sent so far has been counted, so any higher number later means a delivery
    // after Close.
    const int before = target->messages.load();
    for (int i = 0; i < 20; ++i)
        sender->Notify(target->GetID(), 1, i);
    ASSERT_TRUE(target->waitClosed());
    // handle_close has run by now; the extra time lets a message still queued for the old id show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(target->messages.load(), before);
    delete target;
    finish(sender);
}

TEST_F(Reactor, FdReuseGoesToTheNewHandler)
{
    int a[2];
    ASSERT_TRUE(NetTest::tcpPair(a));
    CSockStream sa;
    sa.Attach(a[0]);
    Probe* ha = new Probe;
    std::atomic<int> closedInside{0};
    // The callback closes its socket without removing it first: the re-arm
    // after it finds the descriptor gone, logs it and drops it.
    ha->onInput = [&](int) {
        sa.Close();
        ++closedInside;
        return 0;
    };
    // Read before the registration: the callback writes the handle.
    const int number = sa.GetHandle();
    ASSERT_EQ(ha->RegisterSock(sa, CNetHandler::READ_MASK, 0), 0);
    {
        // Capturing starts before the byte is sent, so the log line cannot come too early to be
        // seen.
        LumaTest::LogCapture log;
        ASSERT_EQ(::send(a[1], "x", 1, 0), 1);
        EXPECT_TRUE(LumaTest::waitUntil([&] { return log.contains("closed while registered"); }, 3000));
        ::close(a[1]);
    }
    EXPECT_EQ(closedInside.load(), 1);

    int b[2];
    ASSERT_TRUE(NetTest::tcpPair(b));
    // The system usually hands out the lowest free number, but either end of the new pair may get
    // it. If neither did, there is nothing to test.
    if (b[0] != number && b[1] != number)
    {
        ::close(b[0]);
        ::close(b[1]);
        finish(ha);
        GTEST_SKIP() << "descriptor number was not reused";
    }
    const int mine = b[0] == number ? 0 : 1;
    CSockStream sb;
    sb.Attach(b[mine]);
    Probe* hb = new Probe;
    std::atomic<int> got{0};
    hb->onInput = [&](int) {
        char buf[16];
        int n = sb.Recv(buf, sizeof(buf));
        if (n > 0)
            got += n;
        return 0;
    };
    ASSERT_EQ(hb->RegisterSock(sb, CNetHandler::READ_MASK, 0), 0);
    ASSERT_EQ(::send(b[1 - mine], "reuse", 5, 0), 5);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return got.load() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still 1: the data sent on the reused number reached the new handler alone.
    EXPECT_EQ(ha->inputs.load(), 1);
    // The old handler's removal does not touch the new registration.
    EXPECT_EQ(ha->RemoveSock(sb), -1);
    // A second send after the refused removal proves that the new registration still works: 5
    // bytes before and 5 now make the 10 awaited below.
    ASSERT_EQ(::send(b[1 - mine], "again", 5, 0), 5);
    EXPECT_TRUE(LumaTest::waitUntil([&] { return got.load() == 10; }));
    EXPECT_EQ(hb->RemoveSock(sb), 0);
    finish(ha);
    finish(hb);
    ::close(b[1 - mine]);
}

// A retry inside handle_output: the connecting socket is removed, closed and
// replaced by a new one on the same descriptor number, registered for
// output by the same handler. The re-arm after that callback belongs to the
// old registration and must leave the new one alone: the new connection gets
// exactly one output event (a second one would send its request twice).
TEST_F(Reactor, RearmAfterCallbackLeavesANewRegistrationOfTheSameNumber)
{
    std::uint16_t port = 0;
    const int listener = NetTest::listenLoopback(&port);
    ASSERT_GE(listener, 0);
    const CSockAddrIPv4 to("127.0.0.1", port);
    CSockStream first;
    CSockStream second;
    ASSERT_EQ(first.Connect(to), 0);
    const int number = first.GetHandle();

    Probe* h = new Probe;
    std::atomic<int> outputs{0};
    std::atomic<int> wrongHandle{0};
    std::atomic<bool> firstReturning{false};
    std::atomic<bool> secondDone{false};
    h->onOutput = [&](int fd) -> int {
        if (fd != number)
            ++wrongHandle;
        // Two of these callbacks overlap on different threads. The atomic increment gives each its
        // own number, which decides the part it plays.
        const int n = ++outputs;
        if (n == 1)
        {
            EXPECT_EQ(h->RemoveSock(first), 0);
            first.Close();
            EXPECT_EQ(second.Connect(to), 0);
            if (second.GetHandle() != number)
            {
                // If the new socket got another number, dup2 puts it on the old one. Closing the
                // detached original does not end the connection, because the duplicate keeps it
                // open.
                EXPECT_EQ(::dup2(second.GetHandle(), number), number);
                ::close(second.Detach());
                second.Attach(number);
            }
            EXPECT_EQ(h->RegisterSock(second, CNetHandler::WRITE_MASK, 0), 0);
            // Return only once the new registration is out for dispatch, so
            // this callback's re-arm meets it there.
            EXPECT_TRUE(LumaTest::waitUntil([&] { return outputs.load() >= 2; }, 3000));
            firstReturning = true;
            return 0;
        }
        if (n == 2)
        {
            // Give the first callback's re-arm and a poll after it the time
            // to hand out a repeated event, then stop watching for output.
            EXPECT_TRUE(LumaTest::waitUntil([&] { return firstReturning.load(); }, 3000));
            // The result is ignored on purpose. This only gives a third output up to 500 ms to
            // happen; the check of the count comes at the end.
            LumaTest::waitUntil([&] { return outputs.load() >= 3; }, 500);
            // The connection stays writable, so further output events would be correct from here
            // on unless the interest is dropped.
            h->RemoveSockMask(second, CNetHandler::WRITE_MASK);
            secondDone = true;
        }
        return 0;
    };
    ASSERT_EQ(h->RegisterSock(first, CNetHandler::WRITE_MASK, 0), 0);
    ASSERT_TRUE(LumaTest::waitUntil([&] { return secondDone.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // One event for each of the two registrations.
    EXPECT_EQ(outputs.load(), 2);
    EXPECT_EQ(wrongHandle.load(), 0);
    EXPECT_EQ(second.GetHandle(), number);
    EXPECT_EQ(second.GetConnectStatus(), 0);
    EXPECT_EQ(h->RemoveSock(second), 0);
    finish(h);
    ::close(listener);
}

// Many registered idle descriptors beside one busy pair: every round trip
// of the busy pair completes and no idle one ever gets a callback.
void idleBesideOneEcho(int idle)
{
    {
        struct rlimit rl;
        ::getrlimit(RLIMIT_NOFILE, &rl);
        // Adds the descriptors already open, the idle ones and 64 spare. With 10 open and 4000
        // idle that gives 4074.
        const rlim_t wanted = static_cast<rlim_t>(NetTest::openFds() + idle + 64);
        if (rl.rlim_max < wanted)
            GTEST_SKIP() << "RLIMIT_NOFILE hard limit " << rl.rlim_max << " is below " << wanted;
        if (rl.rlim_cur < wanted)
        {
            rl.rlim_cur = wanted;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
        }
        // One handler for all the idle sockets, so a single counter shows a stray callback on any
        // of them.
        Probe* quiet = new Probe;
        std::vector<std::unique_ptr<CSockStream>> socks;
        // Both ends of each pair are registered, so half as many pairs give the wanted number.
        // Nothing is written to them, so none becomes readable.
        for (int i = 0; i < idle / 2; ++i)
        {
            int sv[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            for (int fd : sv)
            {
                socks.emplace_back(new CSockStream);
                socks.back()->Attach(fd);
                ASSERT_EQ(quiet->RegisterSock(*socks.back(), CNetHandler::READ_MASK, 0), 0);
            }
        }
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        CSockStream mine;
        mine.Attach(pair[0]);
        Probe* busy = new Probe;
        // Sends back whatever arrives, which makes each round trip below pass through the reactor
        // once or more.
        busy->onInput = [&](int) {
            char b[64];
            int n = mine.Recv(b, sizeof(b));
            if (n > 0)
                mine.Send(b, n);
            return 0;
        };
        ASSERT_EQ(busy->RegisterSock(mine, CNetHandler::READ_MASK, 0), 0);
        struct timeval tv = {5, 0};
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        for (int i = 0; i < 2000; ++i)
        {
            // The letters run from a to z and start over at i = 26, so a byte repeated from the
            // trip before does not match.
            const char c = static_cast<char>('a' + i % 26);
            ASSERT_EQ(::send(pair[1], &c, 1, 0), 1);
            char got = 0;
            ASSERT_EQ(::recv(pair[1], &got, 1, 0), 1) << "round trip " << i;
            ASSERT_EQ(got, c);
        }
        // Checked while the idle sockets are still open and registered, before the teardown can
        // disturb them.
        EXPECT_EQ(quiet->inputs.load(), 0);
        EXPECT_EQ(busy->RemoveSock(mine), 0);
        finish(busy);
        for (auto& sock : socks)
            quiet->RemoveSock(*sock);
        finish(quiet);
        ::close(pair[1]);
    }
}

TEST_F(Reactor, FourThousandIdleDescriptorsGetNoCallbacks)
{
    idleBesideOneEcho(4000);
}

TEST_F(Reactor, TwentyThousandIdleDescriptorsGetNoCallbacks)
{
    idleBesideOneEcho(20000);
}

// Close from another thread races the handler's ready event: handle_close
// comes once, never while handle_input runs, and no callback follows it.
TEST_F(Reactor, CloseFromAnotherThreadWhileItsEventIsReady)
{
    for (int round = 0; round < 200; ++round)
    {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        CSockStream s;
        s.Attach(sv[0]);
        std::atomic<bool> running{false};
        std::atomic<int> late{0};
        std::atomic<int> overlapped{0};
        // Adds a check to the probe's handle_close: finding running set means that it overlaps
        // with onInput.
        class Racer : public Probe
        {
        public:
            std::atomic<bool>* running = nullptr;
            std::atomic<int>* overlapped = nullptr;
            int handle_close(CNetHandler* h) override
            {
                // Looks at the flag before the base class counts the close, since the test thread
                // goes on to delete the probe after that count.
                if (running->load())
                    ++*overlapped;
                return Probe::handle_close(h);
            }
        };
        Racer* p = new Racer;
        p->running = &running;
        p->overlapped = &overlapped;
        p->onInput = [&](int) {
            running = true;
            if (p->closes.load() > 0)
                ++late;
            char b[8];
            s.Recv(b, sizeof(b));
            // Every other round stays in the callback for 200 microseconds, so that Close has a
            // chance to land in the middle of it.
            if (round % 2 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            running = false;
            return 0;
        };
        ASSERT_EQ(p->RegisterSock(s, CNetHandler::READ_MASK, 0), 0);
        ASSERT_EQ(::send(sv[1], "x", 1, 0), 1);
        // Every third round delays Close by 0 to 300 microseconds: 150 in round 3, 300 in round 6.
        // Together with the longer callbacks this moves Close before, into and after the callback.
        if (round % 3 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 7)));
        std::thread closer([p] { p->Close(); });
        closer.join();
        ASSERT_TRUE(p->waitClosed());
        // More data after the close reaches nobody.
        ::send(sv[1], "y", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(p->closes.load(), 1);
        EXPECT_EQ(late.load(), 0);
        EXPECT_EQ(overlapped.load(), 0);
        // Zero is allowed as well, because Close may win before the event is handed to a thread.
        EXPECT_LE(p->inputs.load(), 1);
        delete p;
        ::close(sv[1]);
    }
}

namespace {
// Added to the real clock. Atomic, because the test changes it while pool threads read the time.
std::atomic<std::uint64_t> g_clockOffset{0};
// A plain function, so that its address can be given to setCounter; the offset is a global for the
// same reason.
std::uint64_t shiftedCounter()
{
    return Orvane::Platform::monotonicNanoseconds() + g_clockOffset.load();
}
} // namespace

TEST_F(Reactor, ClockJumpMakesArmedTimeoutsDue)
{
    // Run the clock 20 s ahead first, so stepping it back stays above the
    // counter's value at load.
    g_clockOffset = 20000000000ull;
    // The counter returns nanoseconds, so it makes 1000000000 steps per second.
    Orvane::Platform::setCounter(&shiftedCounter, 1000000000ull);
    // Wakes the poller so that it works with the shifted clock before the timer is armed.
    CNetReactor::WakePoller();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    Probe* p = new Probe;
    std::atomic<int> fired{0};
    p->onTimeout = [&](long) -> std::int64_t {
        ++fired;
        return -1;
    };
    // If B is the real time, the clock reads about B+20 s and the timer is due at B+50 s. After
    // the step back it reads B+10 s, so the computed wait is about 40 s, and the timer must fire
    // at once instead.
    ASSERT_LT(p->SetTimer(30000000), 0);  // 30 s
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The clock steps back 10 s: the computed wait exceeds 3 s.
    g_clockOffset = 10000000000ull;
    CNetReactor::WakePoller();
    // Waits 3 seconds at most, far less than the timer's 30, so success cannot come from the timer
    // running out normally.
    EXPECT_TRUE(LumaTest::waitUntil([&] { return fired.load() == 1; }, 3000));
    // Takes the shifted counter out of use, so the tests that follow do not run on it.
    Orvane::Platform::setCounter(nullptr, 0);
    finish(p);
}

TEST(ReactorIds, PseudoIdSequenceAndSurvivingHandlers)
{
    ASSERT_EQ(CNetThread::CreateThreadPool(2, false), 0);
    // The poll token took the first id; handlers the pool's services make
    // come next.
    EXPECT_EQ(CNetReactor::TokenId(), -25600);
    // Ids go down in steps of 256, which leaves the lowest byte 0: -25600, then -25856, and so on.
    Probe* a = new Probe;
    Probe* b = new Probe;
    EXPECT_EQ(a->GetID() % 256, 0);
    EXPECT_EQ(b->GetID(), a->GetID() - 256);
    finish(b);
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);

    // a survives the teardown: the next pool must not hand out its id again.
    ASSERT_EQ(CNetThread::CreateThreadPool(2, false), 0);
    std::vector<Probe*> more;
    // One handler is still alive, so the numbering goes on instead of starting at its first value.
    EXPECT_NE(CNetReactor::TokenId(), -25600);
    for (int i = 0; i < 4; ++i)
    {
        more.push_back(new Probe);
        EXPECT_NE(more.back()->GetID(), a->GetID());
        // New ids lie below those given out before, which also keeps them clear of the surviving
        // one.
        EXPECT_LT(more.back()->GetID(), a->GetID());
    }
    for (Probe* p : more)
        finish(p);
    finish(a);
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);

    // With no handler left the counter starts over.
    ASSERT_EQ(CNetThread::CreateThreadPool(2, false), 0);
    EXPECT_EQ(CNetReactor::TokenId(), -25600);
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
}

TEST(ReactorIds, ReleasedIdsReusedLateWithLowByteChanged)
{
    CPseudoId ids;
    ids.Reset(true);
    std::vector<std::int32_t> got;
    // Fills the range from -25600 down to -306944, which is -25600 - 1099 * 256.
    for (int i = 0; i < 1100; ++i)
        got.push_back(ids.Allocate());
    EXPECT_EQ(got[0], -25600);
    EXPECT_EQ(got[1], -25856);
    // Released in the order of allocation, so -25600 is the one that has waited longest.
    for (std::int32_t id : got)
        ids.Release(id);
    // More than 1024 wait: the oldest comes back with its lowest byte + 1.
    EXPECT_EQ(ids.Allocate(), -25600 + 1);
    EXPECT_EQ(ids.Allocate(), -25856 + 1);
    // With 1100 released and 1024 kept waiting, 76 can be reused: the two above and these 74.
    for (int i = 0; i < 74; ++i)
        ids.Allocate();
    // 1024 left waiting: fresh ids again.
    EXPECT_EQ(ids.Allocate(), -25600 - 1100 * 256);
    ids.Release(-256);  // above -25600: not kept
}

TEST(ReactorTeardown, CallsAfterTheTeardown)
{
    ASSERT_EQ(CNetThread::CreateThreadPool(2, false), 0);
    Probe* p = new Probe;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CSockStream s;
    s.Attach(fds[0]);
    ASSERT_EQ(p->RegisterSock(s, CNetHandler::READ_MASK, 0), 0);
    // The socket and this timer are left in place on purpose, so that the pool is torn down with
    // both still registered.
    long timer = p->SetTimer(5000000);
    ASSERT_LT(timer, 0);
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);

    // Without a pool these calls must fail with -1 rather than touch a reactor that is gone.
    EXPECT_EQ(p->RegisterSock(s, CNetHandler::READ_MASK, 0), -1);
    EXPECT_EQ(p->SetTimer(1000), -1);
    EXPECT_EQ(p->Notify(p->GetID(), 1, 0), -1);
    EXPECT_EQ(p->RemoveSock(s), -1);
    EXPECT_EQ(p->RemoveSockMask(s, CNetHandler::READ_MASK), -1);
    p->DestroyTimer(timer);
    p->Close();  // marks it closed only: no pool calls handle_close
    EXPECT_EQ(p->closes.load(), 0);
    delete p;    // the closed-handler assertion holds

    Probe* lone = new Probe;  // made without a pool: still gets an id
    EXPECT_LT(lone->GetID(), 0);
    lone->Close();
    delete lone;
    ::close(fds[1]);
}

// A timer event that counts its ticks and closes, each tick taking costMs.
class CountingEvent : public CNTimerEvent
{
public:
    // A cost of 0 skips the sleep.
    explicit CountingEvent(int costMs = 0) : m_costMs(costMs) {}
    std::atomic<int> ticks{0};
    std::atomic<int> closes{0};
    int handle_timer_event() override
    {
        // Counted before the sleep, so a tick still in progress is already in the number.
        ++ticks;
        if (m_costMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_costMs));
        return 0;
    }
    int handle_close(CNetHandler*) override
    {
        ++closes;
        return 0;
    }

private:
    int m_costMs;
};

// A timer's first time-out may fire before its constructor has stored the
// time-out's id: the tick waits for the id instead of taking itself for
// another timer's and ending (such a timer never ticked again).
TEST(NTimerTest, TimersMadeOnAFreshPoolTickFromTheirFirstPeriod)
{
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    const int count = 40;
    std::vector<CNTimer*> timers;
    // Owned here until the function returns, which is after the pool is destroyed, so no timer is
    // left with a deleted event.
    std::vector<std::unique_ptr<CountingEvent>> events;
    for (int i = 0; i < count; ++i) {
        CNTimer* timer = CNTimer::create(1000);  // 1 ms: the first time-out comes at once
        ASSERT_NE(timer, nullptr);
        timers.push_back(timer);
        events.emplace_back(new CountingEvent);
        ASSERT_EQ(timer->AddEvent(events.back().get()), 0);
        events.back()->Start();
    }
    // Checked after all 40 timers exist, so they tick side by side. Three ticks prove that a timer
    // went on after its first time-out.
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(LumaTest::waitUntil([&] { return events[i]->ticks.load() >= 3; })) << "timer " << i;
    for (int i = 0; i < count; ++i) {
        events[i]->Close();  // closed by its timer at its next tick
        EXPECT_TRUE(LumaTest::waitUntil([&] { return events[i]->closes.load() == 1; })) << "timer " << i;
    }
    // The pointer must not be used after this call.
    for (CNTimer* timer : timers)
        timer->Close();  // deletes itself in handle_close
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
}

TEST(NTimerTest, DriftFreeTicksWithSlowCallbacks)
{
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    CNTimer* timer = CNTimer::create(40000);
    ASSERT_NE(timer, nullptr);
    CountingEvent* ev = new CountingEvent(10);  // slow callbacks
    ev->Start();  // not added yet: refused with a log line
    ASSERT_EQ(timer->AddEvent(ev), 0);
    ev->Start();
    // 10 seconds at 40 ms make 250 ticks. If the 10 ms spent in each callback were added to the
    // period, there would be about 200, below the lower bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(10000));
    const int ticks = ev->ticks.load();
    EXPECT_GE(ticks, 240);
    EXPECT_LE(ticks, 260);
    ev->Stop();
    const int stopped = ev->ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A tick already under way when Stop is called may still be counted, hence one more is
    // allowed.
    EXPECT_LE(ev->ticks.load(), stopped + 1);
    ev->Close();  // removed and closed by the timer within a tick
    // The event may be deleted only after the timer has closed it, since until then the timer can
    // still call it.
    ASSERT_TRUE(LumaTest::waitUntil([&] { return ev->closes.load() == 1; }));
    delete ev;
    timer->Close();  // deletes itself in handle_close
    // Leaves a pool thread time to run the timer's handle_close, because destroying the pool first
    // would leave the timer undeleted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(CNetThread::DestroyThreadPool(), 0);
}
