// Test peers for the TLS stream: certificates made with the openssl tool,
// an `openssl s_server` child process, and a TCP relay between client and
// server that can hold back, inject or reset.
#ifndef LUMA_TESTS_SUPPORT_TLSPEER_H
#define LUMA_TESTS_SUPPORT_TLSPEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/NetTestSupport.h"
#include "support/NetTestUtil.h"

namespace TlsPeer {

// The shell returns a nonzero status when the tool is not found, so that case gives false too.
inline bool haveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

inline bool run(const std::string& command)
{
    // The command reaches the shell unquoted, so its paths must hold no spaces or shell
    // characters. The redirection applies to the last command of a line only.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh directory with:
//   server.pem/server.key  self-signed, CN luma-server, SAN IP:127.0.0.1, DNS:localhost
//   client/cacert.pem, client/privkey.pem  the client's certificate (CN luma-client)
//   halfdir/cacert.pem  (no key)
struct Certificates
{
    std::string dir;

    bool make()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
        // literal.
        char tmpl[] = "/tmp/luma-tls-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        // Set before the files are made, so the destructor also removes a directory that was only
        // partly filled.
        dir = tmpl;
        std::string d = dir;
        // The steps are chained and stop at the first failure. The copy comes last, since it needs
        // the client certificate made just before.
        return run("mkdir -p " + d + "/client " + d + "/halfdir") &&
               run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                   " -subj /CN=luma-server -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                   " -keyout " + d + "/server.key -out " + d + "/server.pem") &&
               run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                   " -subj /CN=luma-client -keyout " + d + "/client/privkey.pem -out " + d +
                   "/client/cacert.pem") &&
               run("cp " + d + "/client/cacert.pem " + d + "/halfdir/cacert.pem");
    }

    ~Certificates()
    {
        // dir is empty when no directory was made, and then there is nothing to remove.
        if (!dir.empty())
            run("rm -rf " + dir);
    }
};

using LumaTest::freePort;

// `openssl s_server` on 127.0.0.1; its output (stdout and stderr) is kept.
class Server
{
public:
    ~Server() { stop(); }

    bool start(const std::vector<std::string>& extra)
    {
        // A new port for each start, so read port only after calling start(). Call stop() before
        // starting again: assigning over a reader thread that is still joinable would end the
        // program.
        port = freePort();
        {
            // Clears the old output, or an ACCEPT left from an earlier run would make the new
            // server look ready.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.clear();
        }
        int out[2];
        if (::pipe(out) != 0)
            return false;
        // The -rev option makes the server send each received line back reversed, which gives
        // tests a reply to check.
        std::vector<std::string> args = {"openssl", "s_server", "-accept",
                                         "127.0.0.1:" + std::to_string(port), "-rev"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            // An empty standard input keeps the child from reading the test's own.
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
            // execvp wants writable char pointers and a closing null. They point into args, which
            // lives on in the child until the program is replaced.
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execvp("openssl", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its write end by now, so the reader meets the end of the pipe once
        // the child is gone.
        m_out = out[0];
        m_reader = std::thread([this] { readOutput(); });
        // Ready once it prints ACCEPT.
        for (int i = 0; i < 500; ++i) {
            // 500 checks 10 ms apart give the server about five seconds.
            if (output().find("ACCEPT") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The child and the reader thread may still be there after a failure; stop() or the
        // destructor clears them away.
        return false;
    }

    void stop()
    {
        // The child goes first: its exit closes the write end of the pipe, which ends the reader's
        // blocking read, so the join below can return. The descriptor is closed last, when nobody
        // reads it. Resetting the fields makes a second call harmless.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_out >= 0) {
            ::close(m_out);
            m_out = -1;
        }
    }

    std::string output()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

    // Waits until the output contains text.
    bool waitFor(const std::string& text, int ms = 5000)
    {
        // The time is cut to whole steps of 10 ms: 5000 gives 500 checks, and anything below 10
        // gives none and returns false.
        for (int i = 0; i < ms / 10; ++i) {
            if (output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    int port = 0;

private:
    void readOutput()
    {
        char buf[4096];
        ssize_t n;
        // Blocks until there is output and leaves at the end of the pipe or on an error. The lock
        // is taken only for the append, so output() never waits for the child.
        while ((n = ::read(m_out, buf, sizeof buf)) > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_text;
};

// Relays one connection from a local port to target. Bytes from the server
// to the client pass only while allowance is positive (each byte uses one).
class Relay
{
public:
    explicit Relay(int target) : m_target(target)
    {
        std::uint16_t listenPort = 0;
        m_listen = NetTest::listenLoopback(&listenPort);
        port = listenPort;
        m_thread = std::thread([this] { loop(); });
    }

    ~Relay()
    {
        // The relay thread sets m_client and m_server, so it is joined before they are read and
        // closed here.
        m_stop = true;
        m_thread.join();
        for (int fd : {m_listen, m_client, m_server})
            if (fd >= 0)
                ::close(fd);
    }

    // Sends bytes to the client as if they came from the server.
    void inject(const std::string& bytes)
    {
        // Injected bytes go out on the next pass, ahead of any held server bytes, and use up no
        // allowance.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inject += bytes;
    }
    // Resets the client's connection (RST) and stops relaying.
    void reset() { m_reset = true; }
    size_t held()
    {
        // Counts what the server has sent and the client has not been given yet; it grows while
        // allowance is 0.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_toClient.size();
    }

    // The start value of 2^40 bytes is no limit in practice. Set it to 0 to hold everything back,
    // then raise it to let that many bytes through.
    std::atomic<long> allowance{1L << 40};
    int port = 0;

private:
    void loop()
    {
        // Takes a single client; the short poll lets the destructor stop a relay that nobody
        // connected to.
        while (!m_stop && m_client < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                m_client = ::accept(m_listen, nullptr, nullptr);
                m_server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(m_target));
                ::connect(m_server, reinterpret_cast<sockaddr*>(&a), sizeof a);
            }
        }
        char buf[16384];
        while (!m_stop) {
            if (m_reset) {
                // Zero linger turns the close into an RST.
                linger l{1, 0};
                ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(m_client);
                // Marks the descriptor as closed, so the destructor does not close it a second
                // time. The server side stays open until then.
                m_client = -1;
                return;
            }
            pollfd p[2] = {{m_client, POLLIN, 0}, {m_server, POLLIN, 0}};
            ::poll(p, 2, 5);
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(m_client, buf, sizeof buf, 0);
                // The client's close or error ends the relaying, but both sockets stay open until
                // the destructor.
                if (n <= 0)
                    return;
                ::send(m_server, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(m_server, buf, sizeof buf, 0);
                // The server's end of stream does not stop the loop, so held bytes can still reach
                // the client afterwards.
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_toClient.append(buf, static_cast<size_t>(n));
                }
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_inject.empty()) {
                ::send(m_client, m_inject.data(), m_inject.size(), MSG_NOSIGNAL);
                m_inject.clear();
            }
            long allowed = allowance.load();
            // With 100 bytes held and an allowance of 30, this pass sends up to 30. If all 30 go
            // out, 70 stay held and the allowance is 0 until the test raises it.
            size_t n = m_toClient.size() < size_t(allowed) ? m_toClient.size() : size_t(allowed);
            if (n > 0) {
                ssize_t sent = ::send(m_client, m_toClient.data(), n, MSG_NOSIGNAL);
                if (sent > 0) {
                    m_toClient.erase(0, static_cast<size_t>(sent));
                    // Deducts what send() really took, which may be less than n, so the allowance
                    // stays in step with the bytes delivered.
                    allowance -= sent;
                }
            }
        }
    }

    int m_target;
    int m_listen = -1;
    int m_client = -1;
    int m_server = -1;
    std::atomic<bool> m_stop{false};
    // Atomic because the test thread sets it while the relay thread polls it, without the mutex.
    std::atomic<bool> m_reset{false};
    std::mutex m_mutex;
    std::string m_toClient;
    std::string m_inject;
    std::thread m_thread;
};

} // namespace TlsPeer

#endif
