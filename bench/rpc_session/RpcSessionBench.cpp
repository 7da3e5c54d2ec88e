// Synchronous call round trips over loopback against the test device, next
// to bare request/response ping-pongs in the same run: a plain echo of the
// same byte count, hand-framed requests straight to the device, and the same
// with the reply read on a second thread and handed to the blocked caller.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "devsim/DevSim.h"
#include "infra/Log.h"
#include "infra/Semaphore.h"
#include "netframework/NetThread.h"
#include "rpcframework/client/RPCModule.h"

namespace {

using Orvane::RPCFramework::CRPCModule;
using Clock = std::chrono::steady_clock;

const int kMaxLogins = 8;

class BenchModule : public CRPCModule
{
public:
    int handle_close(Orvane::NetFramework::CNetHandler*) override
    {
        delete this;
        return 0;
    }
};

Json::Value echoRequest()
{
    Json::Value req;
    req["method"] = "bench.echo";
    req["params"]["channel"] = 1;
    req["params"]["name"] = "VideoInput";
    return req;
}

// The device and kMaxLogins logins, each on its own connection; built once.
struct Setup
{
    DevSim::Server sim;
    std::vector<BenchModule*> modules;
    std::string user = "admin";
    std::string password = "admin123";
    std::string address = "127.0.0.1";

    Setup()
    {
        Orvane::NetFramework::CNetThread::CreateThreadPool(4, false);
        sim.setDefaultHandler([](const DevSim::Request& req) {
            Json::Value out;
            out["result"] = true;
            out["params"] = req.message.json["params"];
            return DevSim::Reply::of(out);
        });
        sim.start();
        Orvane::Component::ServerInfo info;
        info.address = address.c_str();
        info.port = sim.port();
        info.userName = user.c_str();
        info.password = password.c_str();
        info.timeout = 3000;
        for (int i = 0; i < kMaxLogins; ++i) {
            BenchModule* m = new BenchModule;
            Json::Value rsp;
            if (m->InitNewSession(&info) != 0 || m->BlockLogin(rsp, 8) <= 0 || !CRPCModule::getResult(rsp)) {
                m->Close();
                continue;
            }
            modules.push_back(m);
        }
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void reportLatency(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(us[(us.size() * 99) / 100], benchmark::Counter::kAvgThreads);
}

// One login per benchmark thread; range(0) is the log threshold.
void BM_BlockCall(benchmark::State& state)
{
    Setup& s = setup();
    if (state.thread_index() >= static_cast<int>(s.modules.size())) {
        state.SkipWithError("login failed");
        return;
    }
    Orvane::Infra::setPrintLogLevel(static_cast<int>(state.range(0)));
    BenchModule* m = s.modules[state.thread_index()];
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        Json::Value req = echoRequest();
        Json::Value rsp;
        Clock::time_point t = Clock::now();
        int id = m->BlockCall(req, rsp, 8);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        if (id <= 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    Orvane::Infra::setPrintLogLevel(Orvane::Infra::logLevelWarn);
    reportLatency(state, us);
}
BENCHMARK(BM_BlockCall)->Arg(3)->Arg(6)->Threads(1)->Threads(kMaxLogins)->UseRealTime();

int connectTo(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A connection of hand-framed requests straight to the device, shaped like
// a call's (the text is built before the clock starts, the framing after).
struct RawConnection
{
    int fd = -1;
    Json::Value request = echoRequest();
    uint32_t id = 0;
    std::string text;
    DevSim::Decoder decoder;

    explicit RawConnection(uint16_t port) : fd(connectTo(port)) { request["session"] = 1; }
    ~RawConnection()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Sends the next request, the round's start in t; false (the run marked
    // failed) when the send is refused.
    bool sendNext(benchmark::State& state, Clock::time_point& t)
    {
        request["id"] = ++id;
        text = request.toStyledString();
        t = Clock::now();
        if (sendAll(fd, DevSim::frameMessage(text, std::string(), 1, id)))
            return true;
        state.SkipWithError("send failed");
        return false;
    }
    bool receive(DevSim::Message& reply)
    {
        char buf[4096];
        while (!decoder.pop(reply)) {
            ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0 || decoder.feed(buf, static_cast<size_t>(n)) != DevSim::Decoder::resultOk)
                return false;
        }
        return true;
    }
};

// Hand-framed requests straight to the device: the peer's and the kernel's
// share of a round trip, without the framework.
void BM_DevSimRawPingPong(benchmark::State& state)
{
    RawConnection raw(setup().sim.port());
    if (raw.fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        Clock::time_point t;
        if (!raw.sendNext(state, t))
            break;
        DevSim::Message reply;
        if (!raw.receive(reply)) {
            state.SkipWithError("receive failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    reportLatency(state, us);
}
BENCHMARK(BM_DevSimRawPingPong)->Threads(1)->Threads(kMaxLogins)->UseRealTime();

// The same with a blocking call's two wake-ups and none of the framework: a
// receiver thread blocked on the socket decodes the reply and posts a
// semaphore the caller waits on. What a call whose reply is read on another
// thread costs at the least.
void BM_DevSimRawHandoff(benchmark::State& state)
{
    RawConnection raw(setup().sim.port());
    if (raw.fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    Orvane::Infra::CSemaphore answered(0);
    std::mutex lock;  // the reply and the failure flag
    DevSim::Message reply;
    bool failed = false;
    std::thread receiver([&] {
        for (;;) {
            DevSim::Message m;
            const bool ok = raw.receive(m);
            {
                std::lock_guard<std::mutex> g(lock);
                if (ok)
                    reply = std::move(m);
                else
                    failed = true;
            }
            answered.post();
            if (!ok)
                return;
        }
    });
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        Clock::time_point t;
        if (!raw.sendNext(state, t))
            break;
        answered.pend();
        bool bad;
        DevSim::Message got;
        {
            std::lock_guard<std::mutex> g(lock);
            bad = failed;
            got = std::move(reply);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        if (bad) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    ::shutdown(raw.fd, SHUT_RDWR);  // ends the receiver's wait
    receiver.join();
    reportLatency(state, us);
}
BENCHMARK(BM_DevSimRawHandoff)->UseRealTime();

// A plain echo of a call's size: the loopback floor.
void BM_EchoPingPong(benchmark::State& state)
{
    const size_t size = 160;
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(lfd, 1) != 0
        || ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        state.SkipWithError("listen failed");
        ::close(lfd);
        return;
    }
    std::thread echo([lfd, size] {
        int c = ::accept(lfd, nullptr, nullptr);
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::string b(size, '\0');
        for (;;) {
            size_t got = 0;
            while (got < size) {
                ssize_t n = ::recv(c, &b[got], size - got, 0);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                got += static_cast<size_t>(n);
            }
            if (!sendAll(c, b)) {
                ::close(c);
                return;
            }
        }
    });
    int fd = connectTo(ntohs(addr.sin_port));
    std::string msg(size, 'x');
    std::string in(size, '\0');
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        sendAll(fd, msg);
        size_t got = 0;
        while (got < size) {
            ssize_t n = ::recv(fd, &in[got], size - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    ::close(fd);
    echo.join();
    ::close(lfd);
    reportLatency(state, us);
}
BENCHMARK(BM_EchoPingPong)->UseRealTime();

} // namespace
