// Acceptance: the CGI, HTTP, upload and heat-map exports of liblumastrel.so,
// through the exported functions only. A splitter on the login's port hands
// RPC connections to the test device and answers HTTP requests itself, as a
// device serving both on one port would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/ApiTestUtil.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"

namespace {

// One test drives a single login through a CGI request, an HTTP request, an upload and a heat-map
// stream, checking both what the callbacks got and what was sent. The splitter gives each
// connection a worker, which either records an HTTP request and answers it through answerFor or
// relays bytes to the simulated device. The callbacks append to g_seen under g_mutex, and the test
// waits for its size to grow before it looks. Neither g_seen nor the request list is cleared, so
// each index used in the test depends on every step before it.
const char* const kCredentials = "YWTgcM24RBDrbV9oRdF=";  // admin:admin123

// Only the accept thread adds to m_workers, and the destructor reads it after joining that thread,
// so it has no lock. m_requests is filled by several workers and needs m_mutex.
class Splitter
{
public:
    typedef std::function<std::string(const std::string& request)> Answer;

    Splitter(unsigned short device, Answer answer) : m_device(device), m_answer(std::move(answer))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero initialisation leaves sin_port at 0, so the system picks a free port, which
        // getsockname reads back below.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Started last: the loop uses m_listen at once, and the socket already listens when the
        // constructor returns, so a client may connect straight away.
        m_thread = std::thread([this] { acceptLoop(); });
    }

    ~Splitter()
    {
        m_stop = true;
        // The accept thread must end first; otherwise m_workers could grow while the loop below
        // walks it.
        m_thread.join();
        for (std::thread& t : m_workers)
            t.join();
        ::close(m_listen);
    }

    // Returns a copy, so the caller can index it while workers go on recording.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    unsigned short port = 0;

private:
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The 20 ms limit lets the loop notice m_stop; a bare accept could block the
            // destructor's join for good.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    // True also on a hang-up or socket error, since poll reports those unasked; the recv that
    // follows has to handle 0 and -1.
    bool readable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    void serve(int fd)
    {
        char head[4] = {0};
        // Peeking leaves the bytes queued, so the chosen handler still reads the stream from its
        // start. A connection that stays silent for about 2 s (100 waits of 20 ms) keeps a zero
        // head and is relayed.
        for (int i = 0; i < 100 && !m_stop; ++i)
            if (readable(fd, 20) && ::recv(fd, head, 4, MSG_PEEK) == 4)
                break;
        // The heat-map client writes its method as "Get ", so that spelling must be matched too,
        // or its request would go to the device.
        if (std::memcmp(head, "GET ", 4) == 0 || std::memcmp(head, "POST", 4) == 0 ||
            std::memcmp(head, "Get ", 4) == 0)
            http(fd);
        else
            pipe(fd);
        ::close(fd);
    }

    void http(int fd)
    {
        std::string request;
        char buf[8192];
        // Reads until headers and body are complete, the peer closes, or 200 waits of 20 ms pass.
        // With the blank line at offset 100 and a Content-Length of 50, 154 bytes are enough.
        for (int i = 0; i < 200 && !m_stop; ++i) {
            size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t cl = request.find("Content-Length: ");
                // A match after the header end belongs to the body and is ignored. 16 is the
                // length of "Content-Length: ", and stoul stops at the carriage return.
                size_t body = cl != std::string::npos && cl < end ? std::stoul(request.substr(cl + 16)) : 0;
                if (request.size() >= end + 4 + body)
                    break;
            }
            if (!readable(fd, 20))
                continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the answer goes out, so a test that has seen the callback finds the
            // request in the list.
            m_requests.push_back(request);
        }
        // Called without the lock, possibly by several workers at once; the function given must
        // not rely on unguarded shared state.
        std::string answer = m_answer(request);
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        // The client closes once it has what it needs.
        for (int i = 0; i < 100 && !m_stop; ++i)
            if (readable(fd, 20) && ::recv(fd, buf, sizeof buf, 0) <= 0)
                break;
    }

    void pipe(int fd)
    {
        int dev = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_device);
        if (::connect(dev, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(dev);
            return;
        }
        char buf[65536];
        while (!m_stop) {
            pollfd p[2] = {{fd, POLLIN, 0}, {dev, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            bool done = false;
            for (int i = 0; i < 2; ++i) {
                // A hang-up sets revents as well, so recv gets to return 0 and end the relay.
                if (p[i].revents == 0)
                    continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                // p[1 - i] is the opposite side. The end of either direction ends both; there is
                // no half-closed state.
                if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    done = true;
            }
            if (done)
                break;
        }
        ::close(dev);
    }

    unsigned short m_device;
    Answer m_answer;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// One record for both callbacks: onCgi leaves description empty, onHeatMap leaves status and
// progress at 0.
struct Seen
{
    QVIX_HANDLE handle;
    int status;
    double progress;
    std::string bytes;
    std::string description;
    QVIX_USER user;
};

std::mutex g_mutex;
std::vector<Seen> g_seen;

void onCgi(QVIX_HANDLE handle, int status, double progress, const char* bytes, int length, QVIX_USER user)
{
    // bytes is read only for status 200; any other status is stored with an empty string.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.push_back({handle, status, progress,
                      status == 200 ? std::string(bytes, static_cast<size_t>(length)) : std::string(),
                      std::string(), user});
}

void onHeatMap(QVIX_HANDLE handle, const char* bytes, std::uint32_t length, const char* description,
               QVIX_USER user)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.push_back({handle, 0, 0, std::string(bytes, length),
                      description != nullptr ? description : "(null)", user});
}

std::vector<Seen> seen()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
}

// A normal request without the Basic header gets a 401, which makes the client send it again with
// credentials. Each such export therefore adds two requests but one callback.
std::string answerFor(const std::string& request)
{
    // The heat-map stream is answered at once, without a 401. Its Length of 4 matches the four
    // bytes of DATA.
    if (request.compare(0, 4, "Get ") == 0)
        return "HTTP/1.1 200 OK\r\n\r\n<script></script>\r\n{\"Length\":4}\r\nDATA";
    if (request.find("Authorization: Basic " + std::string(kCredentials) + "\r\n") == std::string::npos)
        return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\ntype=IPC";
}

TEST(CgiExports, RequestsThroughTheLoginsDevice)
{
    ASSERT_EQ(QVIX_Init(), 1);
    DevSim::Server sim;
    ASSERT_TRUE(sim.start());
    Splitter split(sim.port(), &answerFor);
    int error = 0;
    // Logging in on the splitter's port is what brings the later HTTP requests to it.
    QVIX_HANDLE login = ApiTest::logIn(split.port, 554, &error);
    ASSERT_NE(login, 0) << error;

    // The address of a local is a non-zero handle that no login returned.
    int notLogin = 0;
    QVIX_HANDLE bogus = reinterpret_cast<QVIX_HANDLE>(&notLogin);
    EXPECT_EQ(QVIX_SendCGIRequest(bogus, "a", QVIX_CGIDataCallBack(&onCgi), 1), 0);
    EXPECT_EQ(QVIX_GetHeatmapByCGI(bogus, "s", QVIX_HeatMapCGICallBack(&onHeatMap), 1), 0);

    QVIX_HANDLE cgi = QVIX_SendCGIRequest(login, "cgi-bin/magicBox.cgi?action=getDeviceType",
                                          QVIX_CGIDataCallBack(&onCgi), 5);
    ASSERT_NE(cgi, 0);
    ASSERT_TRUE(ApiTest::waitUntil([] { return seen().size() == 1; }));
    Seen s = seen()[0];
    EXPECT_EQ(s.handle, cgi);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.bytes, "type=IPC");
    EXPECT_EQ(s.user, 5);
    std::vector<std::string> req = split.requests();
    // The first attempt and its Basic retry.
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0], "GET /cgi-bin/magicBox.cgi?action=getDeviceType HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                      "Connection: Keep-Alive\r\nUser-Agent: HTMLGET 1.0\r\n\r\n");
    EXPECT_EQ(QVIX_StopCGIRequest(0, cgi), 1);
    // The first stop used up the handle, so a second one finds nothing.
    EXPECT_EQ(QVIX_StopCGIRequest(0, cgi), 0);

    QVIX_HANDLE http = QVIX_SendHttpRequest(login, "web/a", "SID1", QVIX_CGIDataCallBack(&onCgi), 6);
    ASSERT_NE(http, 0);
    ASSERT_TRUE(ApiTest::waitUntil([] { return seen().size() == 2; }));
    // Requests 0 and 1 were the CGI call's; 2 is the first attempt of this one.
    EXPECT_NE(split.requests()[2].find("Cookie:OvWebClientSessionID=SID1;\r\n"), std::string::npos);

    // The zero byte inside shows that the length of 8 is honoured, where a text copy would stop
    // after "RIFF".
    const char body[] = "RIFF\0WAV";
    QVIX_HANDLE post = QVIX_PostHttpRequest(login, "cgi-bin/audio.cgi", "a.wav", body, 8, "SID2",
                                            QVIX_CGIDataCallBack(&onCgi), 7);
    ASSERT_NE(post, 0);
    ASSERT_TRUE(ApiTest::waitUntil([] { return seen().size() == 3; }));
    // The Basic retry carries the upload too.
    EXPECT_NE(split.requests()[5].find(std::string(body, 8) + "\r\n--ZnGpDtePMx0KrHh_G0X99Yef9r8JZsRJSXC\r\n"),
              std::string::npos);

    // A client that cannot start is no handle (it deletes itself).
    EXPECT_EQ(QVIX_GetHeatmapByCGI(login, nullptr, QVIX_HeatMapCGICallBack(&onHeatMap), 8), 0);
    QVIX_HANDLE heat = QVIX_GetHeatmapByCGI(login, "SID3", QVIX_HeatMapCGICallBack(&onHeatMap), 8);
    ASSERT_NE(heat, 0);
    // The stream reports twice, its status line and then the data, taking the count from 3 to 5.
    ASSERT_TRUE(ApiTest::waitUntil([] { return seen().size() == 5; }));
    std::vector<Seen> all = seen();
    EXPECT_EQ(all[3].bytes, "200 OK");
    EXPECT_EQ(all[4].bytes, "DATA");
    // The carriage return that the splitter sent after the JSON is gone; the line feed stays.
    EXPECT_EQ(all[4].description, "{\"Length\":4}\n");
    EXPECT_EQ(all[4].handle, heat);
    // Index 6 follows three pairs of requests. The space at the end proves that nothing is
    // appended to the session ID.
    const std::string line = "Get /cgi-bin/RadiometryManager.cgi?action=notifyRadioData&sessionId=SID3 ";
    EXPECT_EQ(split.requests()[6].substr(0, line.size()), line);

    EXPECT_EQ(QVIX_StopCGIRequest(0, http), 1);
    EXPECT_EQ(QVIX_StopCGIRequest(0, post), 1);
    EXPECT_EQ(QVIX_Logout(login), 1);
    QVIX_Cleanup();
}

} // namespace
