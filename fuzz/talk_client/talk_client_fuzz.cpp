// The HTTP talkback client against a device whose bytes are the input's: its
// answers (200, 401 with a challenge and the retry on the same connection,
// 403, anything), the '$' audio blocks it sends back, and the application's
// audio going out once the talk started. The harness plays the device on a
// loopback connection: the first piece goes out once the request arrived,
// each next one once the client sent another request (or after a short
// wait). It checks what the client wrote: its requests carry only their own
// header lines, and behind them stand exactly the audio blocks whose
// sendData succeeded, in order. No input may crash, hang or leak.
//
// Input: byte 0 (low 3 bits) is the number of sendData calls, (high bits)
// steps their sizes; the rest, cut at "\n--next--\n", are the device's
// pieces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/ComponentHelper.h"
#include "netframework/NetThread.h"
#include "streamapp/Talkback.h"
#include "streamsvr/format/StreamLog.h"

using namespace Orvane;
using StreamApp::ITalkback;

namespace {

struct Harness
{
    int listener = -1;
    std::uint16_t port = 0;

    Harness()
    {
        StreamSvr::CStreamLog::instance()->setConsole(false);
        if (NetFramework::CNetThread::CreateThreadPool(4, false) < 0)
            std::abort();
        StreamApp::initStreamAppHttpTalkClientComponent();
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port = ntohs(a.sin_port);
    }
};

Harness& harness()
{
    static Harness* h = new Harness();  // lives for the process
    return *h;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

volatile unsigned g_sum;

void onFrame(const Stream::CMediaFrame& f)
{
    if (!f.valid())
        return;
    const std::uint8_t* p = f.getBuffer();
    for (std::uint32_t i = 0; p && i < f.size(); ++i)
        g_sum += p[i];
}

std::vector<std::string> pieces(const std::uint8_t* data, std::size_t size)
{
    static const std::string kNext = "\n--next--\n";
    std::vector<std::string> out;
    std::string rest(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0;;) {
        std::size_t end = rest.find(kNext, at);
        out.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return out;
        at = end + kNext.size();
    }
}

// Reads what is there within ms into wire; false once the client closed.
bool readSome(int fd, std::string& wire, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1)
        return true;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    wire.append(buf, static_cast<std::size_t>(n));
    return true;
}

int requestsIn(const std::string& wire)
{
    int n = 0;
    for (std::size_t at = wire.find("POST /videotalk "); at != std::string::npos;
         at = wire.find("POST /videotalk ", at + 1))
        ++n;
    return n;
}

// The client's bytes: whole requests with their own header lines, and the
// audio blocks that were accepted, in order (the last one may be cut by the
// end of the connection).
void checkWire(const std::string& wire, const std::vector<std::string>& sent)
{
    static const char* const kNames[] = {"HOST", "User-Agent", "Connection", "Cache-Control", "Content-Type",
                                         "Authorization"};
    std::size_t at = 0, block = 0;
    while (at < wire.size()) {
        if (wire[at] == '$') {
            check(block < sent.size());
            std::string want = std::string(1, '$') + std::string(1, '\0');
            std::uint32_t n = static_cast<std::uint32_t>(sent[block].size());
            want += static_cast<char>(n >> 24);
            want += static_cast<char>(n >> 16);
            want += static_cast<char>(n >> 8);
            want += static_cast<char>(n);
            want += sent[block];
            std::string got = wire.substr(at, want.size());
            check(got == want.substr(0, got.size()));
            at += got.size();
            ++block;
            continue;
        }
        check(wire.compare(at, 16, "POST /videotalk ") == 0);
        std::size_t end = wire.find("\r\n\r\n", at);
        if (end == std::string::npos)
            return;  // cut by the end of the connection
        for (std::size_t line = wire.find("\r\n", at); line < end; line = wire.find("\r\n", line + 2)) {
            std::size_t colon = wire.find(':', line + 2);
            std::size_t eol = wire.find("\r\n", line + 2);
            check(colon != std::string::npos && colon < eol);
            std::string name = wire.substr(line + 2, colon - line - 2);
            bool known = false;
            for (const char* k : kNames)
                known = known || name == k;
            check(known);
        }
        for (std::size_t i = at; i < end; ++i)
            check((wire[i] != '\r' || wire[i + 1] == '\n') && (wire[i] != '\n' || wire[i - 1] == '\r'));
        at = end + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    Harness& h = harness();
    const int sends = data[0] & 7;
    const int step = data[0] >> 3;
    std::vector<std::string> device = pieces(data + 1, size - 1);

    Component::TComPtr<ITalkback> talk = Component::createComponentObject<ITalkback>("Talkback", "Local");
    check(static_cast<bool>(talk));
    talk->attachDataProc(ITalkback::DataProc(&onFrame));
    talk->setAuth("admin", "secret");
    if (!talk->start("127.0.0.1", h.port, 0)) {
        talk->stop();
        return 0;
    }
    pollfd p{h.listener, POLLIN, 0};
    int fd = ::poll(&p, 1, 2000) == 1 ? ::accept4(h.listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    std::string wire;
    std::vector<std::string> sent;
    bool open = fd >= 0;
    for (std::size_t i = 0; open && i < device.size(); ++i) {
        // The piece answers the request it waits for, when one comes (the
        // first one always does; a retry follows only a 401).
        const bool retry = i > 0 && device[i - 1].find(" 401") != std::string::npos;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(i == 0 ? 500 : retry ? 20 : 1);
        while (open && requestsIn(wire) <= static_cast<int>(i) && std::chrono::steady_clock::now() < until)
            open = readSome(fd, wire, 1);
        if (open && ::send(fd, device[i].data(), device[i].size(), MSG_NOSIGNAL) < 0)
            open = false;
    }
    // Sends start once the talk did (a 200 seen), if it does soon.
    bool started = false;
    for (const std::string& piece : device)
        started = started || piece.find(" 200") != std::string::npos;
    for (int k = 0; open && k < sends; ++k) {
        std::string audio(static_cast<std::size_t>(1 + (step * 37 + k * 11) % 400), static_cast<char>('a' + k));
        for (int tries = started && k == 0 ? 5 : 1; tries > 0; --tries) {
            if (talk->sendData(audio.data(), static_cast<int>(audio.size()))) {
                sent.push_back(audio);
                break;
            }
            if (tries > 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        open = readSome(fd, wire, 0);
    }
    talk->stop();
    talk.reset();
    // What the client wrote before the stop is in the socket by now (a
    // later end of the wire only cuts the check short).
    for (std::size_t before = wire.size() + 1; fd >= 0 && open && wire.size() != before;) {
        before = wire.size();
        open = readSome(fd, wire, 0);
    }
    if (fd >= 0)
        ::close(fd);
    checkWire(wire, sent);
    return 0;
}
