// The HTTP clients reading a device's answer from a real loopback socket:
// the CGI client (GET, GET with the session cookie, multipart upload; the
// status line, the header's body length, a 401's challenge and the
// authenticated retry) and the heat-map client (status, description, data
// block). The harness plays the device: it reads the request, writes the
// answer in up to three pieces with a pause behind each, so that the
// client's reads split it there, and closes its side. A request line or
// header line of a client that its input put there is a fault.
//
// Input: byte 0 picks the client (low 2 bits); bytes 1 and 2 place the two
// cuts (n/256 of the answer; 0 leaves a cut out); the rest is the first
// answer, then, behind
// "\n--next--\n", the answer on the retry's connection. Answers naming
// "https://" are skipped: a redirect to TLS would connect to whatever
// listens on the named local port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/CGClient.h"
#include "api/HeatMapCgiClient.h"
#include "infra/Log.h"
#include "netframework/NetThread.h"

namespace {

const size_t kMaxInput = 65536;

struct Peer
{
    int listenFd = -1;
    uint16_t port = 0;
};

const Peer& peer()
{
    static const Peer p = [] {
        Orvane::Infra::setPrintLogLevel(0);
        if (Orvane::NetFramework::CNetThread::CreateThreadPool(2, false) < 0)
            std::abort();
        // The clients still closing are gone before the exit handlers run.
        std::atexit([] { Orvane::NetFramework::CNetThread::DestroyThreadPool(); });
        CCGClient::setTimeouts(1000000, 1000000);
        CHeatMapCgiClient::setTimeouts(1000000, 1000000);
        Peer q;
        q.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(q.listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(q.listenFd, 8) != 0 ||
            ::getsockname(q.listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        q.port = ntohs(a.sin_port);
        return q;
    }();
    return p;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// The header lines a request of these clients may carry: a device's answer
// that puts any other line into the retry has injected it.
void checkRequest(const std::string& text)
{
    static const char* const kNames[] = {"Host", "Connection", "User-Agent", "Authorization", "Content-Length",
                                         "Content-Type", "Cookie"};
    size_t blank = text.find("\r\n\r\n");
    if (blank == std::string::npos)
        return;  // the client gave up before its request was out
    for (size_t at = text.find("\r\n"); at < blank; at = text.find("\r\n", at + 2)) {
        size_t colon = text.find(':', at + 2);
        size_t eol = text.find("\r\n", at + 2);
        if (colon == std::string::npos || colon > eol)
            std::abort();
        std::string name = text.substr(at + 2, colon - at - 2);
        bool known = false;
        for (const char* k : kNames)
            known = known || name == k;
        if (!known)
            std::abort();
    }
    // No bare CR or LF anywhere in the header.
    for (size_t i = 0; i < blank; ++i)
        if ((text[i] == '\r') != (i + 1 < text.size() && text[i + 1] == '\n') ||
            (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')))
            std::abort();
}

// The request: its header and a body of its Content-Length (only an upload
// has one); it is checked once whole.
std::string readRequest(int fd)
{
    std::string text;
    char buf[4096];
    size_t want = std::string::npos;
    while (readable(fd, 200)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        size_t blank = text.find("\r\n\r\n");
        if (blank == std::string::npos)
            continue;
        if (want == std::string::npos) {
            checkRequest(text);
            size_t at = text.find("Content-Length: ");
            want = blank + 4 + (at != std::string::npos && at < blank ? std::strtoul(text.c_str() + at + 16, nullptr, 10) : 0);
        }
        if (text.size() >= want)
            break;
    }
    return text;
}

// One connection: the request, the answer in pieces, then the client's close.
bool serve(const std::string& answer, const uint8_t cuts[2], int acceptMs)
{
    if (!readable(peer().listenFd, acceptMs))
        return false;
    int fd = ::accept4(peer().listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    readRequest(fd);
    size_t at[3] = {answer.size() * cuts[0] / 256, answer.size() * cuts[1] / 256, answer.size()};
    if (at[0] > at[1])
        std::swap(at[0], at[1]);
    size_t off = 0;
    for (size_t end : at) {
        if (end <= off)
            continue;
        if (::send(fd, answer.data() + off, end - off, MSG_NOSIGNAL) < 0)
            break;
        off = end;
        if (off < answer.size())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    while (readable(fd, 1500) && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    return true;
}

// Every byte handed to the application is read, so an overlong length shows.
volatile unsigned g_sum;
void touch(const char* bytes, long length)
{
    if (length < 0)
        std::abort();
    for (long i = 0; bytes && i < length; ++i)
        g_sum += static_cast<unsigned char>(bytes[i]);
}

void onCgi(intptr_t, int status, double, const char* bytes, int length, intptr_t)
{
    if (status == 200 || status == CCGClient::STATUS_FAILED_BODY)
        touch(bytes, length);
}

void onHeatMap(intptr_t, const char* bytes, std::uint32_t length, const char* description, intptr_t)
{
    touch(bytes, static_cast<long>(length));
    if (description)
        touch(description, static_cast<long>(std::strlen(description)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > kMaxInput)
        return 0;
    const int kind = data[0] & 3;
    const uint8_t* cuts = data + 1;
    std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    if (rest.find("https://") != std::string::npos)
        return 0;
    static const std::string kNext = "\n--next--\n";
    size_t split = rest.find(kNext);
    std::string first = rest.substr(0, split);
    std::string second = split == std::string::npos ? std::string() : rest.substr(split + kNext.size());
    const uint16_t port = peer().port;

    if (kind == 3) {
        CHeatMapCgiClient* heat = new CHeatMapCgiClient;
        if (!heat->start("127.0.0.1", "admin", "secret", port, "sess7", HeatMapDataProc(&onHeatMap), 0)) {
            heat->Close();
            return 0;
        }
        serve(first, cuts, 2000);  // the client closes itself when the exchange ends
        return 0;
    }

    CCGClient* cgi = new CCGClient;
    bool started = false;
    static const unsigned char body[] = "RIFF....WAVEfmt ";
    switch (kind) {
    case 0:
        started = cgi->startCgiRequest("127.0.0.1", port, "admin", "secret", "cgi-bin/magicBox.cgi?action=x",
                                       CGIDataProc(&onCgi), 0);
        break;
    case 1:
        started = cgi->startHttpRequest("127.0.0.1", port, "admin", "secret", "web/data.json", "sess9",
                                        CGIDataProc(&onCgi), 0);
        break;
    default:
        started = cgi->startPostRequest("127.0.0.1", port, "admin", "secret", "cgi-bin/upload.cgi", "a.wav",
                                        body, sizeof body - 1, "sess9", CGIDataProc(&onCgi), 0);
        break;
    }
    // Only a whole 401 header brings a retry. Its connection is made before
    // the client lets the first one go, so it waits by the time that closed.
    const int n = static_cast<int>(first.size());
    const bool retry = CCGClient::responseCode(first.data(), n) == 401 && CCGClient::parseHeader(first.data(), n) >= 0;
    if (started && serve(first, cuts, 2000) && retry)
        serve(second, cuts, 50);
    cgi->Close();
    return 0;
}
