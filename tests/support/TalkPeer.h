/*
 * Runs one accept thread and one worker thread per accepted connection, while the test thread
 * looks on through accessors that copy state under a mutex. A worker loops over short reads, cuts
 * the received bytes into request heads and '$' blocks, files them in its connection's record,
 * then sends the scripted answer or whatever the test has queued. Tests steer a live connection by
 * leaving bytes or a reset wish in that record, which the worker picks up on a later pass.
 * Connections are numbered in accept order, and that number selects both script and record.
 * Destruction raises a stop flag, joins the accept thread, then the workers.
 */
#ifndef LUMA_TESTS_SUPPORT_TALKPEER_H
#define LUMA_TESTS_SUPPORT_TALKPEER_H

// A scripted talk device on loopback, plain or TLS (header only): reads the
// "POST /videotalk" request heads of each connection, answers them as its
// script says, then reads the client's '$' blocks (channel byte, 32-bit
// big-endian length) and writes the device's blocks. It can refuse, delay
// or reset a connection and records every byte it received. Its Digest
// check is computed here with OpenSSL's MD5, not with the library's code.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/AuthTestSupport.h"
#include "support/CommonTestSupport.h"

namespace LumaTest {

// The device's '$' block of channel 0 (or another) around payload.
inline std::string talkBlock(const std::string& payload, std::uint8_t channel = 0)
{
    // The length covers the payload alone, not the six header bytes. A 300-byte payload on channel
    // 0 gives '$', 0, 0, 0, 1, 44, since 1 * 256 + 44 = 300.
    std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    std::string b = {'$', static_cast<char>(channel), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
    return b + payload;
}

inline const char* talkOk() { return "HTTP/1.1 200 OK\r\nHOST: Talk Server/1.0\r\n\r\n"; }
inline const char* talkForbidden() { return "HTTP/1.1 403 Forbidden\r\nHOST: Talk Server/1.0\r\n\r\n"; }
inline std::string talkChallenge(const std::string& wwwAuthenticate)
{
    return "HTTP/1.1 401 Unauthorized\r\nHOST: Talk Server/1.0\r\nWWW-Authenticate: " + wwwAuthenticate +
           "\r\n\r\n";
}

// The Authorization value a client must send for a Digest challenge, from
// the request's own parameters (qop "auth" or none), computed independently.
inline std::string expectedDigestResponse(const std::string& authorization, const std::string& password,
                                          const std::string& method)
{
    // Everything but the password and the method is taken from the client's own header, so the
    // result shows that the client hashed consistently, not that it used the nonce of the
    // challenge.
    std::string ha1 = md5Hex(authParam(authorization, "username") + ":" + authParam(authorization, "realm") + ":" +
                             password);
    std::string ha2 = md5Hex(method + ":" + authParam(authorization, "uri"));
    std::string qop = authParam(authorization, "qop");
    // Without qop the response hashes only HA1, nonce and HA2; nc and cnonce enter only in the qop
    // form below.
    if (qop.empty())
        return md5Hex(ha1 + ":" + authParam(authorization, "nonce") + ":" + ha2);
    return md5Hex(ha1 + ":" + authParam(authorization, "nonce") + ":" + authParam(authorization, "nc") + ":" +
                  authParam(authorization, "cnonce") + ":" + qop + ":" + ha2);
}

class TalkPeer
{
public:
    // What the device does on one connection.
    struct Script
    {
        bool refuse = false;    // reset at once, reading nothing
        int delayMs = 0;        // before each answer
        // The answer to the i-th request head; none past the list. With
        // checkAuth set, answers[0] is the challenge, and a request carrying
        // the right Authorization for user/password gets talkOk() instead.
        std::vector<std::string> answers;
        bool checkAuth = false;
        std::string user, password;
        std::string blocks;     // written right after a 200 answer
        // Every answer sent sets the deadline anew, so it counts from the latest one. A connection
        // that gets no answer is not reset by this.
        int resetAfterMs = -1;  // reset this long after the last answer
        // With false, raw and the block payloads stay empty, but request heads are still kept.
        bool record = true;     // false: client blocks are only counted
    };

    struct Connection
    {
        std::string raw;                    // every byte received
        std::vector<std::string> requests;  // request heads, in order
        std::vector<std::string> blocks;    // payloads of the client's '$' blocks
        std::size_t blockCount = 0;         // also when not recorded
        // Set when the worker ends after an end of stream or a read error. It stays false after a
        // refusal, a failed TLS handshake, a reset from this side or a stop.
        bool closed = false;                // the client closed it
    };

    // Connections past the script use its last entry. On 127.0.0.1, or on
    // ::1 with ipv6.
    explicit TalkPeer(std::vector<Script> script, SSL_CTX* tls = nullptr, bool ipv6 = false)
        : m_script(std::move(script)), m_tls(tls)
    {
        m_listen = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // The zeroed address asks for port 0, so the kernel picks a free one and getsockname
            // reads it back.
            socklen_t len = sizeof a;
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
            m_port = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
            socklen_t len = sizeof a;
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
            m_port = ntohs(a.sin_port);
        }
        ::listen(m_listen, 16);
        // Started last, so the thread finds the socket already listening, and m_port no longer
        // changes and can be read without the mutex.
        m_thread = std::thread([this] { acceptLoop(); });
    }

    ~TalkPeer()
    {
        // The accept thread must be joined before m_workers is walked, because it is the one that
        // appends to it. The workers see the same flag at the top of their loops.
        m_stop = true;
        m_thread.join();
        for (auto& t : m_workers)
            t.join();
        ::close(m_listen);
    }

    TalkPeer(const TalkPeer&) = delete;
    TalkPeer& operator=(const TalkPeer&) = delete;

    std::uint16_t port() const { return m_port; }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_conns.size();
    }
    Connection connection(std::size_t i)
    {
        // Returns a copy, so the caller can inspect it while the worker goes on receiving. An
        // index not accepted yet gives an empty Connection.
        std::lock_guard<std::mutex> lock(m_mutex);
        return i < m_conns.size() ? m_conns[i]->data : Connection();
    }
    std::size_t blockCount(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return i < m_conns.size() ? m_conns[i]->data.blockCount : 0;
    }
    // Every request head of every connection, in order.
    std::vector<std::string> requests()
    {
        // Grouped by connection in accept order: a late request on connection 0 still comes before
        // the first one of connection 1.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (auto& c : m_conns)
            out.insert(out.end(), c->data.requests.begin(), c->data.requests.end());
        return out;
    }
    // Accept times of the connections (for the restart pace).
    std::vector<std::chrono::steady_clock::time_point> acceptTimes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::chrono::steady_clock::time_point> out;
        for (auto& c : m_conns)
            out.push_back(c->accepted);
        return out;
    }
    // Writes bytes to connection i (from its own thread, soon).
    void write(std::size_t i, const std::string& bytes)
    {
        // Only queues the bytes; serve() takes them on a pass that has no answer to send. Bytes
        // for a connection not accepted yet are dropped, so wait for it first.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (i < m_conns.size())
            m_conns[i]->out += bytes;
    }
    // Resets connection i.
    void reset(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (i < m_conns.size())
            m_conns[i]->resetNow = true;
    }
    bool waitBlocks(std::size_t conn, std::size_t n, int ms = 5000)
    {
        // Counts recorded payloads, so with record off it cannot succeed for n above 0; poll
        // blockCount() in that case.
        return waitUntil([&] { return connection(conn).blocks.size() >= n; }, ms);
    }
    bool waitRequests(std::size_t n, int ms = 5000)
    {
        // n is the total over all connections, not the count on one of them.
        return waitUntil([&] { return requests().size() >= n; }, ms);
    }

private:
    struct Conn
    {
        Connection data;
        std::string out;  // under the peer's mutex
        bool resetNow = false;
        std::chrono::steady_clock::time_point accepted;
    };

    void acceptLoop()
    {
        while (!m_stop) {
            // The 10 ms limit lets the loop notice m_stop even when no client connects.
            pollfd pf{m_listen, POLLIN, 0};
            if (::poll(&pf, 1, 10) <= 0)
                continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Held until the worker is stored. The new worker takes the same mutex before it looks
            // up its record, so m_conns[index] exists by then.
            std::lock_guard<std::mutex> lock(m_mutex);
            std::size_t index = m_conns.size();
            m_conns.emplace_back(new Conn);
            m_conns.back()->accepted = std::chrono::steady_clock::now();
            // With two scripts, connections 0, 1, 2 and 3 get entries 0, 1, 1 and 1. An empty list
            // gives the default Script, which reads and records but never answers.
            Script s = m_script.empty() ? Script() : m_script[index < m_script.size() ? index : m_script.size() - 1];
            m_workers.emplace_back([this, fd, index, s] { serve(fd, index, s); });
        }
    }

    static void resetFd(int fd)
    {
        // Linger on with a zero timeout makes close() send RST and drop unsent data instead of
        // closing in order.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }

    // -1 closed, 0 nothing now, else bytes.
    int readSome(int fd, SSL* ssl, char* buf, int size)
    {
        // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling then
        // could leave them lying; the poll is skipped while some are pending.
        if (ssl == nullptr || SSL_pending(ssl) == 0) {
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, 5) <= 0)
                return 0;
        }
        if (ssl) {
            int n = SSL_read(ssl, buf, size);
            if (n > 0)
                return n;
            int e = SSL_get_error(ssl, n);
            // An incomplete TLS record counts as nothing now, and the rest is read on a later
            // pass. Any other result ends the connection.
            return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
        }
        ssize_t n = ::recv(fd, buf, static_cast<size_t>(size), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        // recv() returning 0 is the client's orderly close; it is reported as -1 just like an
        // error.
        return n > 0 ? static_cast<int>(n) : -1;
    }

    static void sendAll(int fd, SSL* ssl, const std::string& bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            int n = ssl ? SSL_write(ssl, bytes.data() + off, static_cast<int>(bytes.size() - off))
                        : static_cast<int>(::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL));
            if (n <= 0) {
                // off has not moved, so the retry passes the same bytes and length, as SSL_write
                // requires after a WANT result.
                if (ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_WRITE) {
                    pollfd pf{fd, POLLOUT, 0};
                    ::poll(&pf, 1, 5);
                    continue;
                }
                if (!ssl && n < 0 && errno == EAGAIN) {
                    pollfd pf{fd, POLLOUT, 0};
                    ::poll(&pf, 1, 5);
                    continue;
                }
                // Other errors drop the rest without a report; a broken connection then shows up
                // in readSome().
                return;
            }
            off += static_cast<size_t>(n);
        }
    }

    std::string answerFor(const Script& s, const std::string& head, std::size_t index)
    {
        // In this mode the request index plays no part: a missing or wrong Authorization gets the
        // challenge again, however often the client tries.
        if (s.checkAuth) {
            std::size_t at = head.find("Authorization: ");
            if (at != std::string::npos) {
                // 15 is the length of "Authorization: ". The head ends with a blank line, so a
                // line end is always found after the value.
                std::string value = head.substr(at + 15, head.find("\r\n", at) - at - 15);
                bool ok = false;
                if (value.compare(0, 6, "Basic ") == 0)
                    ok = value.substr(6) == base64(s.user + ":" + s.password);
                else if (value.compare(0, 7, "Digest ") == 0)
                    ok = authParam(value, "username") == s.user && authParam(value, "uri") == "/videotalk" &&
                         authParam(value, "response") == expectedDigestResponse(value, s.password, "POST");
                if (ok)
                    return talkOk();
            }
            return s.answers.empty() ? std::string() : s.answers[0];
        }
        return index < s.answers.size() ? s.answers[index] : std::string();
    }

    void serve(int fd, std::size_t index, Script s)
    {
        Conn* c;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The pointer stays good after the lock is released, because m_conns holds unique_ptrs
            // and its growth does not move the Conn itself.
            c = m_conns[index].get();
        }
        if (s.refuse) {
            resetFd(fd);
            return;
        }
        SSL* ssl = nullptr;
        // The handshake runs while the socket is still blocking, so one SSL_accept call sees it
        // through. Non-blocking mode is set only afterwards, for the loop below.
        if (m_tls) {
            ssl = SSL_new(m_tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(fd);
                return;
            }
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string pending;  // received, not yet cut
        std::size_t heads = 0;
        // The largest time point stands for no deadline until an answer sets one.
        auto resetAt = std::chrono::steady_clock::time_point::max();
        bool closed = false, reset = false;
        char buf[65536];
        while (!m_stop && !closed && !reset) {
            int n = readSome(fd, ssl, buf, sizeof buf);
            if (n < 0)
                closed = true;
            std::string answer;
            {
                // Parsing runs under the mutex because it fills the record that the test thread
                // copies.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (n > 0) {
                    if (s.record)
                        c->data.raw.append(buf, static_cast<size_t>(n));
                    pending.append(buf, static_cast<size_t>(n));
                }
                std::size_t cut = 0;  // bytes of pending already cut
                // Request heads first, then '$' blocks.
                for (;;) {
                    const std::size_t left = pending.size() - cut;
                    if (left > 0 && pending[cut] == '$') {
                        // Fewer than six bytes is an incomplete header; they stay in pending until
                        // more arrive.
                        if (left < 6)
                            break;
                        const char* h = pending.data() + cut;
                        // Each byte goes through uint8_t first, or a value of 128 and above could
                        // sign-extend and spoil the length. Bytes 0, 0, 1, 44 give 300.
                        std::uint32_t len = (std::uint32_t(std::uint8_t(h[2])) << 24) |
                                            (std::uint32_t(std::uint8_t(h[3])) << 16) |
                                            (std::uint32_t(std::uint8_t(h[4])) << 8) | std::uint8_t(h[5]);
                        // A block is taken only when whole: with length 300, 306 bytes must be
                        // there, header included.
                        if (left < 6 + std::size_t(len))
                            break;
                        if (s.record)
                            c->data.blocks.push_back(pending.substr(cut + 6, len));
                        ++c->data.blockCount;
                        cut += 6 + std::size_t(len);
                        continue;
                    }
                    // Whatever does not start with '$' is taken as a request head and waits for
                    // its blank line.
                    std::size_t end = pending.find("\r\n\r\n", cut);
                    if (end == std::string::npos)
                        break;
                    std::string head = pending.substr(cut, end + 4 - cut);
                    cut = end + 4;
                    c->data.requests.push_back(head);
                    answer = answerFor(s, head, heads++);
                    // One head per pass, as answer holds a single reply. Bytes after it stay in
                    // pending for the next pass, which keeps the answers in request order.
                    break;
                }
                pending.erase(0, cut);
                // An answer chosen in this same pass is still sent, since reset is tested only at
                // the top of the loop.
                if (c->resetNow)
                    reset = true;
            }
            if (!answer.empty()) {
                // Sleeps and sends with the mutex released, so the test's accessors and the other
                // connections are not held up.
                if (s.delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
                sendAll(fd, ssl, answer);
                if (answer.find(" 200 OK") != std::string::npos && !s.blocks.empty())
                    sendAll(fd, ssl, s.blocks);
                if (s.resetAfterMs >= 0)
                    resetAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.resetAfterMs);
                continue;  // more heads may be pending
            }
            std::string out;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Takes the whole queue at once under the lock and sends it outside, so write()
                // can queue more meanwhile.
                out.swap(c->out);
            }
            if (!out.empty())
                sendAll(fd, ssl, out);
            if (std::chrono::steady_clock::now() >= resetAt)
                reset = true;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            c->data.closed = closed;
        }
        if (ssl) {
            // No TLS close notice before a reset, so the client sees the connection break off.
            if (!reset)
                SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (reset)
            resetFd(fd);
        else
            ::close(fd);
    }

    std::vector<Script> m_script;
    SSL_CTX* m_tls;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_workers;  // touched by the accept thread, joined after it
    // Guards m_conns and the contents of every Conn, including out and resetNow. Sends and sleeps
    // stay outside it.
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Conn>> m_conns;
};

} // namespace LumaTest

#endif
