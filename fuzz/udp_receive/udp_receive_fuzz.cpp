// Datagrams on a track's UDP socket, as a device (or anyone on the network)
// sends them, through the UDP transport (SSRC and source filters, the buffer
// that grows and drops cut datagrams) into the data sink and its RTP
// decoders, to own and raw frames.
//
// Input: byte 0 picks the track (bits 0-1: H.264, H.265, PCMU, MP2T), the
// SSRC filter (bit 2: on, the SSRC of the first datagram) and the source
// filter (bit 3: on, the sender's address); then up to 256 datagrams, each
// behind a 16-bit big-endian length. A last short datagram marks the end: the
// transport hands it over after every datagram before it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "netframework/NetThread.h"
#include "netframework/SockAddrIPv4.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/DataSink.h"
#include "streamsvr/session/Transport.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;

namespace {

const char kSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=fuzz\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n"
    "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n"
    "m=video 0 RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\na=control:trackID=3\r\n";

const std::uint8_t kEnd[9] = {0xFF, 'l', 'u', 'm', 'a', '-', 'e', 'n', 'd'};

struct Receiver
{
    std::mutex mutex;
    std::condition_variable cv;
    CDataSink* sink = nullptr;
    int track = 0;
    bool ended = false;
    volatile unsigned sum = 0;

    void onData(int, CMediaFrame& f)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (!f.valid() || ended)
            return;
        if (f.size() == sizeof kEnd && std::memcmp(f.getBuffer(), kEnd, sizeof kEnd) == 0) {
            ended = true;
            cv.notify_all();
            return;
        }
        if (sink)
            sink->putPacket(track, f);
    }
    void onFrame(int, CMediaFrame& f)
    {
        // Read every byte handed out.
        const std::uint8_t* p = f.getBuffer();
        for (std::uint32_t i = 0; p && i < f.size(); ++i)
            sum += p[i];
    }
};

struct Harness
{
    Harness()
    {
        CStreamLog::instance()->setConsole(false);
        initStreamSvrParseCreaterComponent();
        NetFramework::CNetThread::CreateThreadPool(2, false);
    }
};

int udpSocket(sockaddr_in& address)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness* harness = new Harness();  // lives for the process
    (void)harness;
    if (size < 2 || size > 65536)
        return 0;
    sockaddr_in local, peer;
    int fd = udpSocket(local);
    int sender = udpSocket(peer);
    if (fd < 0 || sender < 0) {
        if (fd >= 0)
            ::close(fd);
        if (sender >= 0)
            ::close(sender);
        return 0;
    }
    int room = 4 << 20;
    ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    Receiver rx;
    rx.track = data[0] & 3;
    CDataSink* sink = CDataSink::create();
    sink->attach(packetOwnFrames, CDataSink::PacketProc(&Receiver::onFrame, &rx));
    sink->attach(packetRawFrames, CDataSink::PacketProc(&Receiver::onFrame, &rx));
    MediaParameter param;
    param.type = 1;
    param.text = kSdp;
    if (sink->init(packetRtp, param, CDataSink::TransformatCreateProc(), true) != 0)
        __builtin_trap();
    rx.sink = sink;

    CTransport* t = CTransport::create(transportSockUdp, fd, true);
    if (!t)
        __builtin_trap();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (data[0] & 8) {
        NetFramework::CSockAddrIPv4 source(peer);
        t->setOption(transportOptSourceFilter, &source, sizeof source);
    }
    t->setDataProc(TransportDataProc(&Receiver::onData, &rx));
    t->setChannelId(rx.track * 2);
    bool ssrcSet = false;
    t->startRecv();

    int datagrams = 0;
    for (std::size_t off = 1; off + 2 <= size && datagrams < 256; ++datagrams) {
        std::size_t len = (static_cast<std::size_t>(data[off]) << 8) | data[off + 1];
        off += 2;
        if (len > size - off)
            len = size - off;
        if ((data[0] & 4) && !ssrcSet && len >= 12) {
            std::uint32_t ssrc = (static_cast<std::uint32_t>(data[off + 8]) << 24) | (data[off + 9] << 16) |
                                 (data[off + 10] << 8) | data[off + 11];
            t->setOption(transportOptSsrcFilter, &ssrc, sizeof ssrc);
            ssrcSet = true;
        }
        ::sendto(sender, data + off, len, 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
        off += len;
    }
    ::sendto(sender, kEnd, sizeof kEnd, 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
    {
        // A datagram the kernel dropped for want of room is no fault.
        std::unique_lock<std::mutex> lock(rx.mutex);
        rx.cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return rx.ended; });
        rx.sink = nullptr;
        rx.ended = true;
    }
    t->setDataProc(TransportDataProc());
    t->close();  // the reactor deletes it and closes the socket
    MediaTrackInfo info;
    if (sink->getTrackInfo(rx.track, &info) != 0 || info.lostSinceLastRead > info.lostTotal)
        __builtin_trap();
    sink->destroy();
    ::close(sender);
    return 0;
}
