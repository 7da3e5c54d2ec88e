// The RTSP client session reading a device's bytes from a real loopback
// connection: answers matched by CSeq (200, 401 with its challenges, 3xx,
// errors), the DESCRIBE's SDP and the track set-up it starts, the SETUP and
// PLAY answers, the device's own OPTIONS and GET_PARAMETER requests, '$'
// packets; inputs naming a Location are skipped (a redirect would connect
// where it says). The harness plays the device: the input's pieces are its
// answers, each written once the client has sent the request it answers
// (or after a short wait), and PLAY is asked for once the session is ready,
// so that SETUP and PLAY answers meet their requests. No input may crash,
// hang or leak the session.
//
// Input: bytes 0 and 1 cut the first piece in up to three writes; the rest,
// cut at "\n--next--\n", are the pieces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspClientSessionImpl.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamParseCreater.h"

using namespace Orvane;

namespace {

struct Owner : NetFramework::CNetHandler
{
    std::atomic<int> events{0};
    std::atomic<long> ready{0};  // sessions that reported ready, counted
    int handle_message(long, int type, long) override
    {
        ++events;
        if (type == StreamApp::CRtspClientSessionImpl::MSG_RTSP_READY)
            ++ready;
        return 0;
    }
};

struct Harness
{
    int listener = -1;
    sockaddr_in address{};
    Owner* owner = nullptr;

    Harness()
    {
        StreamSvr::CStreamLog::instance()->setConsole(false);
        StreamSvr::initStreamSvrParseCreaterComponent();
        NetFramework::CNetThread::CreateThreadPool(4, false);
        owner = new Owner();  // lives for the process
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t len = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);
        ::listen(listener, 16);
    }
};

Harness& harness()
{
    static Harness* h = new Harness();
    return *h;
}

// The client's bytes so far go into wire.
void drain(int fd, std::string& wire)
{
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        wire.append(buf, static_cast<std::size_t>(n));
}

int requestsIn(const std::string& wire)
{
    int n = 0;
    for (std::size_t at = wire.find(" RTSP/1.0\r\n"); at != std::string::npos; at = wire.find(" RTSP/1.0\r\n", at + 1))
        ++n;
    return n;
}

std::vector<std::string> pieces(const char* text, std::size_t length)
{
    static const std::string kNext = "\n--next--\n";
    std::vector<std::string> out;
    std::string rest(text, length);
    for (std::size_t at = 0;;) {
        std::size_t end = rest.find(kNext, at);
        out.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return out;
        at = end + kNext.size();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Harness& h = harness();
    if (size < 2 || size > 65536)
        return 0;
    // A redirect would connect to whatever the Location names: left out.
    static const char kLocation[] = "location";
    for (std::size_t i = 0; i + 8 <= size; ++i) {
        std::size_t k = 0;
        while (k < 8 && (data[i + k] | 0x20) == kLocation[k])
            ++k;
        if (k == 8)
            return 0;
    }
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&h.address), sizeof h.address) != 0) {
        ::close(client);
        return 0;
    }
    int device = ::accept(h.listener, nullptr, nullptr);
    StreamApp::CRtspClientSession* session =
        StreamApp::CRtspClientSession::create(StreamApp::CRtspClientSession::RtpOverRtsp);
    if (!session || device < 0 || session->init("rtsp://127.0.0.1:554/live", h.owner->GetID(), client) != 0) {
        if (session)
            session->close();
        ::close(device);
        return 0;
    }
    std::vector<std::string> answers = pieces(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string wire;
    const long readyBefore = h.owner->ready;
    bool played = false;
    auto playOnceReady = [&] {
        if (!played && h.owner->ready != readyBefore) {
            played = true;
            session->play();
        }
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // A piece answers the request it waits for: the first one the
        // OPTIONS, each next one the request the last answer led to.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(i == 0 ? 200 : 10);
        while (requestsIn(wire) <= static_cast<int>(i) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            playOnceReady();
            drain(device, wire);
        }
        const std::string& text = answers[i];
        std::size_t cuts[2] = {0, 0};
        if (i == 0) {
            cuts[0] = text.size() * data[0] / 256;
            cuts[1] = text.size() * data[1] / 256;
            if (cuts[0] > cuts[1])
                std::swap(cuts[0], cuts[1]);
        }
        std::size_t from = 0;
        for (std::size_t cut : {cuts[0], cuts[1], text.size()}) {
            if (cut > from) {
                ::send(device, text.data() + from, cut - from, MSG_NOSIGNAL);
                from = cut;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            drain(device, wire);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    playOnceReady();
    if (!played)
        session->play();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    drain(device, wire);
    ::shutdown(device, SHUT_WR);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    session->close();
    drain(device, wire);
    ::close(device);
    return 0;
}
