// Test peers of the HTTP clients: a scripted HTTP server on loopback (plain
// or TLS with a certificate made in memory), a recorder of the clients'
// callbacks, and the network thread pool for the whole test program.
#ifndef LUMA_TESTS_SUPPORT_HTTPTESTPEER_H
#define LUMA_TESTS_SUPPORT_HTTPTESTPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netframework/NetThread.h"

#include "support/AuthTestSupport.h"
#include "support/TlsTestSupport.h"
#include "support/FoundationTestSupport.h"
#include "support/NetTestSupport.h"

namespace HttpPeer {

// The network threads run for the whole test program; the teardown leaves
// the reactor time to delete the clients closed last.
class PoolEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_GE(Orvane::NetFramework::CNetThread::CreateThreadPool(4, false), 0);
    }
    void TearDown() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Orvane::NetFramework::CNetThread::DestroyThreadPool();
    }
};

using LumaTest::waitUntil;

using LumaTest::authParam;
using LumaTest::base64;
using LumaTest::md5Hex;

using LumaTest::freePort;

using LumaTest::TlsContext;

// What the server does on one connection, in order: read the request (the
// header and a body of its Content-Length), send each part after its delay,
// then keep the connection until the client closes it (at most holdMs).
struct Reply
{
    std::vector<std::pair<int, std::string>> parts;  // (delay ms, bytes)
    bool readRequest = true;
    int holdMs = 3000;
    bool accept = true;  // false: leave the connection in the backlog

    static Reply of(const std::string& bytes)
    {
        Reply r;
        r.parts.push_back({0, bytes});
        return r;
    }
    Reply& then(int delayMs, const std::string& bytes)
    {
        parts.push_back({delayMs, bytes});
        return *this;
    }
};

struct Connection
{
    std::string request;
    bool clientClosed = false;
};

// Serves connections one after the other on 127.0.0.1, the i-th with the
// i-th reply (connections past the list are closed at once).
class Server
{
public:
    // On 127.0.0.1, or on ::1 when ipv6 is set; on the given port, or on
    // an ephemeral one (0).
    explicit Server(std::vector<Reply> replies, SSL_CTX* tls = nullptr, bool ipv6 = false,
                    uint16_t fixedPort = 0)
        : m_replies(std::move(replies)), m_tls(tls)
    {
        int on = 1;
        if (ipv6) {
            m_listen = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t len = sizeof a;
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin6_port);
        } else {
            m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(fixedPort);
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t len = sizeof a;
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
        }
        ::listen(m_listen, 16);
        m_thread = std::thread([this] { loop(); });
    }

    ~Server()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::vector<Connection> connections()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done;
    }
    size_t finished()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done.size();
    }
    bool waitFinished(size_t n, int ms = 8000)
    {
        return waitUntil([&] { return finished() >= n; }, ms);
    }
    // The request of connection i once it is served (empty when absent).
    std::string request(size_t i, int ms = 8000)
    {
        waitFinished(i + 1, ms);
        std::lock_guard<std::mutex> lock(m_mutex);
        return i < m_done.size() ? m_done[i].request : std::string();
    }

    uint16_t port = 0;

private:
    struct Peer
    {
        int fd;
        SSL* ssl;
    };

    // -1 closed or failed, 0 nothing within waitMs, else the byte count.
    static int readSome(Peer& p, char* buf, int size, int waitMs)
    {
        if (p.ssl == nullptr || SSL_pending(p.ssl) == 0) {
            pollfd pf{p.fd, POLLIN, 0};
            if (::poll(&pf, 1, waitMs) <= 0)
                return 0;
        }
        if (p.ssl != nullptr) {
            int n = SSL_read(p.ssl, buf, size);
            if (n > 0)
                return n;
            int e = SSL_get_error(p.ssl, n);
            return e == SSL_ERROR_WANT_READ ? 0 : -1;
        }
        ssize_t n = ::recv(p.fd, buf, static_cast<size_t>(size), 0);
        return n > 0 ? static_cast<int>(n) : -1;
    }

    static void sendAll(Peer& p, const std::string& bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            int n;
            if (p.ssl != nullptr)
                n = SSL_write(p.ssl, bytes.data() + off, static_cast<int>(bytes.size() - off));
            else
                n = static_cast<int>(::send(p.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL));
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }

    // The request is whole once its header and Content-Length bytes arrived.
    static bool requestComplete(const std::string& r)
    {
        size_t end = r.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        size_t body = 0;
        size_t line = 0;
        while ((line = r.find("\r\n", line)) != std::string::npos && line < end) {
            line += 2;
            if (strncasecmp(r.c_str() + line, "Content-Length:", 15) == 0)
                body = std::strtoul(r.c_str() + line + 15, nullptr, 10);
        }
        return r.size() >= end + 4 + body;
    }

    void serve(int fd, const Reply& reply)
    {
        Peer p{fd, nullptr};
        Connection c;
        if (m_tls != nullptr) {
            p.ssl = SSL_new(m_tls);
            SSL_set_fd(p.ssl, fd);
            if (SSL_accept(p.ssl) != 1) {
                SSL_free(p.ssl);
                ::close(fd);
                finish(c);
                return;
            }
        }
        char buf[65536];
        if (reply.readRequest) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!requestComplete(c.request) && std::chrono::steady_clock::now() < end) {
                int n = readSome(p, buf, sizeof buf, 20);
                if (n < 0) {
                    c.clientClosed = true;
                    break;
                }
                c.request.append(buf, static_cast<size_t>(n));
            }
        }
        for (const auto& part : reply.parts) {
            if (c.clientClosed)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(part.first));
            sendAll(p, part.second);
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.holdMs);
        while (!c.clientClosed && std::chrono::steady_clock::now() < end && !m_stop) {
            int n = readSome(p, buf, sizeof buf, 20);
            if (n < 0)
                c.clientClosed = true;
            else
                c.request.append(buf, static_cast<size_t>(n));
        }
        if (p.ssl != nullptr) {
            SSL_shutdown(p.ssl);
            SSL_free(p.ssl);
        }
        ::close(fd);
        finish(c);
    }

    void finish(const Connection& c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done.push_back(c);
    }

    void loop()
    {
        size_t index = 0;
        while (!m_stop) {
            if (index < m_replies.size() && !m_replies[index].accept) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd pf{m_listen, POLLIN, 0};
            if (::poll(&pf, 1, 20) <= 0)
                continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (index < m_replies.size()) {
                serve(fd, m_replies[index]);
            } else {
                ::close(fd);
                finish(Connection());
            }
            ++index;
        }
    }

    std::vector<Reply> m_replies;
    SSL_CTX* m_tls;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Connection> m_done;
};

// One call of a client's data callback.
struct Event
{
    intptr_t handle;
    int status;
    double progress;
    std::string bytes;
    int length;
    std::string text;  // heat map: the description, or "(null)"
    intptr_t user;
};

// Collects the callbacks of the HTTP clients.
class Recorder
{
public:
    void onCgi(intptr_t handle, int status, double progress, const char* buffer, int length,
               intptr_t user)
    {
        Event e{handle, status, progress, std::string(), length, std::string(), user};
        // Final notices count bytes received, which may exceed what the
        // buffer still holds: keep only what a delivery carries.
        if ((status == 200 || status == 1) && length > 0)
            e.bytes.assign(buffer, static_cast<size_t>(length));
        else if (length > 0)
            e.bytes.assign(buffer, std::strlen(buffer) < size_t(length) ? std::strlen(buffer)
                                                                       : size_t(length));
        push(e);
    }

    void onHeatMap(intptr_t handle, const char* bytes, std::uint32_t length,
                   const char* description, intptr_t user)
    {
        Event e{handle, 0, 0, std::string(bytes, length), static_cast<int>(length),
                description != nullptr ? std::string(description) : std::string("(null)"), user};
        push(e);
    }

    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }
    bool waitCount(size_t n, int ms = 8000)
    {
        return waitUntil([&] { return count() >= n; }, ms);
    }
    // Until a final notice or the delivery that completes the body.
    bool waitEnd(int ms = 8000)
    {
        return waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const Event& e : m_events)
                    if ((e.status != 200 && e.status != 1) || e.progress >= 1.0)
                        return true;
                return false;
            },
            ms);
    }
    // The body delivered by status 200/1 calls.
    std::string body()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string b;
        for (const Event& e : m_events)
            if (e.status == 200 || e.status == 1)
                b += e.bytes;
        return b;
    }

private:
    void push(const Event& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }

    std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace HttpPeer

#endif
