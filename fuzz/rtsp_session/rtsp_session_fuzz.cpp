// The RTSP client session reading a device's bytes from a real loopback
// connection: answers matched by CSeq (200, 401 with its challenges, 3xx,
// errors), the DESCRIBE's SDP and the track set-up it starts, the device's
// own OPTIONS and GET_PARAMETER requests, '$' packets; inputs naming a
// Location are skipped (a redirect would connect where it says). The harness
// plays the device: the session's OPTIONS goes out at once; the input is written in up
// to three pieces (byte 0 and 1 place the cuts), then PLAY is asked for, and
// the connection ends. No input may crash, hang or leak the session.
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
    int handle_message(long, int, long) override
    {
        ++events;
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

void drain(int fd)
{
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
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
    const char* text = reinterpret_cast<const char*>(data) + 2;
    std::size_t length = size - 2;
    std::size_t cuts[2] = {length * data[0] / 256, length * data[1] / 256};
    if (cuts[0] > cuts[1])
        std::swap(cuts[0], cuts[1]);
    std::size_t from = 0;
    for (std::size_t cut : {cuts[0], cuts[1], length}) {
        if (cut > from) {
            ::send(device, text + from, cut - from, MSG_NOSIGNAL);
            from = cut;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        drain(device);
    }
    session->play();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    drain(device);
    ::shutdown(device, SHUT_WR);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    session->close();
    drain(device);
    ::close(device);
    return 0;
}
