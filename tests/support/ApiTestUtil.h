/*
 * Gives the API tests two helpers around the device simulator. The relay takes IPv6 loopback
 * connections on one accept thread and gives each a pump thread that copies bytes both ways to the
 * IPv4 port; start() has to succeed before port() means anything. The upgrader answers the
 * simulator's upgrader methods from handlers that capture the object. They record the transfer
 * under one mutex, and a test reads that record back as locked copies.
 */
#ifndef LUMA_TESTS_SUPPORT_APITESTUTIL_H
#define LUMA_TESTS_SUPPORT_APITESTUTIL_H

// Shared by the API tests: waiting, an IPv6 loopback relay in front of the
// IPv4-only test device, and the test device's firmware upgrader service.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "support/CommonTestSupport.h"
#include "devsim/DevSim.h"

namespace ApiTest {

using LumaTest::waitUntil;

// Accepts on [::1] and forwards each connection to 127.0.0.1:target.
class Ipv6Relay
{
public:
    explicit Ipv6Relay(unsigned short target) : m_target(target) {}
    ~Ipv6Relay()
    {
        // The flag goes first, since the accept loop and the pumps end by seeing it. The accept
        // thread is joined before m_pipes is walked because it may still be adding to that vector.
        // The listener is closed last, so its descriptor number cannot be reused while the accept
        // thread still polls it.
        m_stop = true;
        if (m_listen >= 0)
            ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread& t : m_pipes)
            t.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    bool start()
    {
        m_listen = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (m_listen < 0)
            return false;
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof(addr);
        // The zeroed address asks for port 0, so the kernel picks a free one and getsockname
        // writes it back into addr. Connections can queue once listen succeeds, even before the
        // accept thread runs.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
            || ::listen(m_listen, 8) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return false;
        m_port = ntohs(addr.sin6_port);
        m_thread = std::thread([this] { acceptLoop(); });
        return true;
    }

    unsigned short port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The 50 ms limit bounds how long the loop can go without looking at m_stop.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int in = ::accept(m_listen, nullptr, nullptr);
            if (in < 0)
                continue;
            int out = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(m_target);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The client's connection is already accepted here, so when the target refuses, the
            // client sees it open and then close. Such a connection does not count in accepted().
            if (::connect(out, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
                ::close(in);
                ::close(out);
                continue;
            }
            ++m_accepted;
            // From here the pump thread owns both descriptors and closes them when it ends.
            m_pipes.emplace_back([this, in, out] { pump(in, out); });
        }
    }

    // Copies in both directions on one thread until either side ends, then closes both. There is
    // no half-close: an end of input on one side also ends the other direction.
    void pump(int a, int b)
    {
        char buf[16384];
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        while (!m_stop) {
            if (::poll(p, 2, 50) <= 0)
                continue;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = ::read(p[i].fd, buf, sizeof(buf));
                // The other end of p[i] is p[1 - i]: what is read from a (index 0) is written to b
                // (index 1). End of input, a read error or an incomplete write finishes the
                // connection.
                if (n <= 0 || ::write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n)
                    done = true;
            }
            if (done)
                break;
        }
        ::close(a);
        ::close(b);
    }

    unsigned short m_target;
    unsigned short m_port = 0;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::vector<std::thread> m_pipes;  // only the accept thread adds, joined after it
};

// The device's "upgrader" service: instance 7, a transfer buffer, and a
// state that the test scripts (in progress while transferring, "Succeeded"
// after execute unless told otherwise).
class UpgraderService
{
public:
    // The handlers keep this pointer and nothing here takes them back, so the object must outlive
    // the last upgrader request the simulator serves.
    explicit UpgraderService(DevSim::Server& sim) : m_sim(sim)
    {
        sim.onMethod("upgrader.factory.instance", [](const DevSim::Request&) {
            Json::Value r;
            r["result"] = 7;
            return DevSim::Reply::of(r);
        });
        sim.onMethod("upgrader.prepare", [this](const DevSim::Request&) { return answer(prepareOk); });
        sim.onMethod("upgrader.cancel", [this](const DevSim::Request&) { return answer(true); });
        sim.onMethod("upgrader.execute", [this](const DevSim::Request&) {
            std::lock_guard<std::mutex> g(m_mutex);
            // Switches getState from duringTransfer to afterExecute and its progress to 100.
            m_executed = true;
            return answer(true);
        });
        sim.onMethod("upgrader.appendData", [this](const DevSim::Request& req) {
            std::lock_guard<std::mutex> g(m_mutex);
            m_data += req.message.attachment;
            // The length the request declares and the attachment size that really arrived are kept
            // apart, at the same index in both vectors, so a test can compare them call by call.
            m_lengths.push_back(req.message.json["params"]["length"].asUInt());
            m_attachments.push_back(req.message.attachment.size());
            DevSim::Reply r = answer(true);
            // The delay travels in the reply, so the handler does not sleep while it holds the
            // mutex.
            r.delayMs = appendDelayMs;
            return r;
        });
        sim.onMethod("upgrader.getState", [this](const DevSim::Request&) {
            std::lock_guard<std::mutex> g(m_mutex);
            Json::Value r;
            r["result"] = true;
            std::string state = m_executed ? afterExecute : duringTransfer;
            r["params"]["State"] = state;
            // Until execute, the progress is the number of appendData calls so far: 3 after three
            // blocks, whatever their size.
            r["params"]["Progress"] = m_executed ? 100u : static_cast<unsigned>(m_lengths.size());
            return DevSim::Reply::of(r);
        });
    }

    std::string data()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_data;
    }
    std::vector<unsigned> lengths()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lengths;
    }
    std::vector<size_t> attachments()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_attachments;
    }

    // Scripting; set before the upgrade starts.
    std::atomic<bool> prepareOk{true};
    std::atomic<int> appendDelayMs{0};
    std::string duringTransfer = "Upgrading";
    std::string afterExecute = "Succeeded";

private:
    static DevSim::Reply answer(bool ok)
    {
        Json::Value r;
        r["result"] = ok;
        return DevSim::Reply::of(r);
    }

    DevSim::Server& m_sim;
    std::mutex m_mutex;
    std::string m_data;
    std::vector<unsigned> m_lengths;
    std::vector<size_t> m_attachments;
    // Nothing resets this or the recorded data, not even cancel, so a test of a second upgrade
    // needs a new object to start from an empty record.
    bool m_executed = false;
};

} // namespace ApiTest

#endif
