#ifndef LUMA_TESTS_SUPPORT_GSTRTSPSERVER_H
#define LUMA_TESTS_SUPPORT_GSTRTSPSERVER_H

// GStreamer's RTSP server as a test peer: runs tools/gstrtsp/serve.py on a
// free loopback port and stops it when the object goes.
//
//   LumaTest::GstRtspServer srv({"--mount", "/live?channel=1"});
//   std::string why;
//   if (!LumaTest::GstRtspServer::available(&why)) LUMA_PEER_MISSING(why);
//   ASSERT_TRUE(srv.start(&why)) << why;
//   ... srv.url("/live?channel=1") ...

#include "support/ChildProcess.h"
#include "support/CommonTestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LumaTest {

class GstRtspServer
{
public:
    // Debian's interpreter: the first python3 on PATH may lack the gi bindings.
    static constexpr const char* python = "/usr/bin/python3";

    static std::string script() { return std::string(LUMA_SOURCE_DIR) + "/tools/gstrtsp/serve.py"; }

    // Extra options for serve.py (--mount, --no-audio, ...); the port is chosen here.
    explicit GstRtspServer(std::vector<std::string> args = {}) : m_args(std::move(args)) {}

    // Runs the interpreter through a launcher (e.g. {"ip", "netns", "exec",
    // "ns"}: the first word is looked up on PATH); url() then names host.
    void setLauncher(std::vector<std::string> launcher, std::string host)
    {
        m_launcher = std::move(launcher);
        m_host = std::move(host);
    }
    ~GstRtspServer() { stop(); }

    GstRtspServer(const GstRtspServer&) = delete;
    GstRtspServer& operator=(const GstRtspServer&) = delete;

    // False with the reason when the interpreter, its gi bindings or a
    // GStreamer element the server needs is not installed.
    static bool available(std::string* why)
    {
        if (::access(python, X_OK) != 0) {
            *why = std::string(python) + " is not installed (scripts/test.sh installs the GStreamer packages)";
            return false;
        }
        std::string cmd = std::string(python) + " " + script() + " --check 2>&1";
        int status = -1;
        std::string out = runCommand(cmd, &status);
        if (status == 0)
            return true;
        // The last line names what is missing (or is the import error).
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        std::size_t nl = out.rfind('\n');
        *why = "GStreamer RTSP server not usable (scripts/test.sh installs it): " +
               (nl == std::string::npos ? out : out.substr(nl + 1));
        return false;
    }

    // Starts the server and waits up to timeoutMs for its ready line.
    bool start(std::string* why, int timeoutMs = 15000)
    {
        stop();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            *why = "pipe failed";
            return false;
        }
        std::vector<std::string> argv = m_launcher;
        argv.insert(argv.end(), {python, script(), "--port", "0"});
        argv.insert(argv.end(), m_args.begin(), m_args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);

        pid_t pid = ::fork();
        if (pid < 0) {
            ::close(out[0]);
            ::close(out[1]);
            *why = "fork failed";
            return false;
        }
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0)
                ::dup2(devnull, 0);
            ::dup2(out[1], 1);
            if (m_launcher.empty())
                ::execv(python, cargv.data());
            else
                ::execvp(cargv[0], cargv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_pid = pid;
        m_out = out[0];

        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (line.find('\n') == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            pollfd pfd = {m_out, POLLIN, 0};
            if (left <= 0 || ::poll(&pfd, 1, left) <= 0) {
                *why = "GStreamer RTSP server gave no ready line within " + std::to_string(timeoutMs) + " ms";
                stop();
                return false;
            }
            char buf[256];
            ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0) {
                *why = "GStreamer RTSP server exited before it was ready";
                stop();
                return false;
            }
            line.append(buf, static_cast<std::size_t>(n));
        }
        m_pending = line.substr(line.find('\n') + 1);
        line.erase(line.find('\n'));
        if (line.compare(0, 6, "ready ") != 0 || (m_port = std::atoi(line.c_str() + 6)) <= 0) {
            *why = "unexpected line from the GStreamer RTSP server: " + line;
            stop();
            return false;
        }
        return true;
    }

    void stop()
    {
        endChild(m_pid, SIGTERM);
        if (m_out >= 0) {
            ::close(m_out);
            m_out = -1;
        }
        m_port = 0;
        m_pending.clear();
    }

    // Waits up to timeoutMs for a line of the server's stdout equal to
    // wanted (serve.py --log-requests prints "request TEARDOWN" and the like);
    // lines read on the way are dropped.
    bool waitForLine(const std::string& wanted, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::size_t nl;
            while ((nl = m_pending.find('\n')) != std::string::npos) {
                std::string line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                if (line == wanted)
                    return true;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            pollfd pfd = {m_out, POLLIN, 0};
            if (m_out < 0 || left <= 0 || ::poll(&pfd, 1, left) <= 0)
                return false;
            char buf[256];
            ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                return false;
            m_pending.append(buf, static_cast<std::size_t>(n));
        }
    }

    int port() const { return m_port; }
    // The server process (SIGSTOP/SIGCONT pause its stream), -1 when stopped.
    pid_t pid() const { return m_pid; }
    // rtsp://127.0.0.1:<port><pathAndQuery>
    std::string url(const std::string& pathAndQuery) const
    {
        return "rtsp://" + m_host + ":" + std::to_string(m_port) + pathAndQuery;
    }

private:
    std::vector<std::string> m_args;
    std::vector<std::string> m_launcher;
    std::string m_host = "127.0.0.1";
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
    std::string m_pending;  // stdout read past the last whole line taken
};

} // namespace LumaTest

#endif
