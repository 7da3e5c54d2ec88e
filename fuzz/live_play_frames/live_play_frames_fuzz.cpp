// A device's media through the whole receive path of a live play to the
// application's data callback: the RTSP session and its interleaved
// transport and separator, the media session, the data sink's RTP decoders
// (into own frames), the stream source and the live play. The test device
// answers the RTSP requests and, after PLAY, sends the input's packets on the
// video track and then one frame on the audio track, which marks the end:
// every video packet was handled before it. The callback reads every byte
// it is given, checks that each frame is a whole own frame and calls an
// export (no callback may run under a lock an export takes).
//
// Input: byte 0 picks the video encoding (H.264, H.265, JPEG, MPEG-4, MP2T);
// then up to 200 packets, each behind a 16-bit big-endian length (empty ones
// are left out).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "FuzzDevice.h"
#include "rtspsim/RtspSim.h"

namespace {

const char* const kVideo[5] = {"96 H264/90000\r\na=fmtp:96 packetization-mode=1", "96 H265/90000", "26 JPEG/90000",
                               "96 MP4V-ES/90000", "33 MP2T/90000"};

std::string sdp(int video)
{
    std::string rtpmap = kVideo[video];
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=fuzz\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\nm=video 0 RTP/AVP " +
           rtpmap.substr(0, rtpmap.find(' ')) + "\r\na=rtpmap:" + rtpmap +
           "\r\na=control:trackID=0\r\n"
           "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=1\r\n";
}

const char kEnd[] = "luma-end";

struct Receiver
{
    std::mutex mutex;
    std::condition_variable cv;
    std::uint32_t serial = 0;
    bool ended = false;
    QVIX_HANDLE login = 0;
    std::atomic<QVIX_HANDLE> play{0};
    volatile unsigned sum = 0;

    int onData(QVIX_HANDLE, int live, int type, const unsigned char* bytes, std::uint32_t size, QVIX_USER)
    {
        Receiver& rx = *this;
        if (live != 1 || !bytes || size < 32 || std::memcmp(bytes, "OVAV", 4) != 0 ||
            std::memcmp(bytes + size - 8, "ovav", 4) != 0)
            std::abort();
        std::uint32_t length = bytes[12] | (bytes[13] << 8) | (bytes[14] << 16) | (static_cast<std::uint32_t>(bytes[15]) << 24);
        if (length != size)
            std::abort();
        for (std::uint32_t i = 0; i < size; ++i)
            rx.sum += bytes[i];
        QVIX_GetStatiscFlux(rx.login, rx.play.load());
        if (type != 'A')
            return 0;
        std::lock_guard<std::mutex> g(rx.mutex);
        char mark[sizeof kEnd + 8];
        int n = std::snprintf(mark, sizeof mark, "%s%08x", kEnd, static_cast<unsigned>(rx.serial));
        for (std::uint32_t i = 0; i + static_cast<std::uint32_t>(n) <= size; ++i) {
            if (std::memcmp(bytes + i, mark, static_cast<std::size_t>(n)) == 0) {
                rx.ended = true;
                rx.cv.notify_all();
                break;
            }
        }
        return 0;
    }
};

struct Harness
{
    RtspSim::Server* sim;
    QVIX_HANDLE login = 0;
    Receiver rx;

    Harness()
    {
        FuzzDevice::Device& device = FuzzDevice::Device::instance();
        RtspSim::Server::Options options;
        options.record = false;
        sim = new RtspSim::Server(options);  // lives for the process
        if (!sim->start())
            std::abort();
        // The shared login registers the library's stop at exit, before the
        // handle list it brought up goes.
        if (device.login() == 0)
            std::abort();
        int error = 0;
        login = QVIX_LoginEx("127.0.0.1", device.sim().port(), "admin", "admin123", 0, 0, 0, sim->port(), &error);
        if (login == 0)
            std::abort();
        rx.login = login;
        device.atShutdown([this] {
            QVIX_Logout(login);
            login = 0;
        });
    }
};

RtspSim::Stream endMark(std::uint32_t serial)
{
    std::string payload(160, '\x55');
    char mark[sizeof kEnd + 8];
    int n = std::snprintf(mark, sizeof mark, "%s%08x", kEnd, static_cast<unsigned>(serial));
    payload.replace(0, static_cast<std::size_t>(n), mark, static_cast<std::size_t>(n));
    RtspSim::Stream s;
    for (std::uint16_t k = 0; k < 2; ++k) {
        std::uint32_t ts = 160u * k;
        std::string p = {'\x80', '\x80', '\0', static_cast<char>(k + 1), static_cast<char>(ts >> 24),
                         static_cast<char>(ts >> 16), static_cast<char>(ts >> 8), static_cast<char>(ts), 0, 0, 0, 7};
        s.packets.push_back(p + payload);
        // All due at once, like the video packets: the device queues the
        // first track's due packets (up to 256 a round) before the second's.
        s.gapsUs.push_back(0);
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness* h = new Harness();  // lives for the process
    if (size < 1 || size > 65536)
        return 0;
    RtspSim::Stream video;
    for (std::size_t off = 1; off + 2 <= size && video.packets.size() < 200;) {
        std::size_t len = (static_cast<std::size_t>(data[off]) << 8) | data[off + 1];
        off += 2;
        if (len > size - off)
            len = size - off;
        // An empty '$' packet ends the connection (the live play then
        // reconnects a second later): nothing more to learn from it.
        if (len > 0) {
            video.packets.emplace_back(reinterpret_cast<const char*>(data) + off, len);
            video.gapsUs.push_back(0);
        }
        off += len;
    }
    Receiver& rx = h->rx;
    {
        std::lock_guard<std::mutex> g(rx.mutex);
        ++rx.serial;
        rx.ended = false;
    }
    h->sim->setSdp(sdp(data[0] % 5));
    h->sim->setStream(0, video);
    h->sim->setStream(1, endMark(rx.serial));
    QVIX_HANDLE play = QVIX_RealPlayEx(h->login, 0, QVIX_DataCallBack(&Receiver::onData, &rx), 0, 0, 0);
    rx.play = play;
    if (play != 0) {
        std::unique_lock<std::mutex> lock(rx.mutex);
        rx.cv.wait_for(lock, std::chrono::seconds(2), [&] { return rx.ended; });
    }
    if (play != 0)
        QVIX_StopRealPlayEx(h->login, play);
    rx.play = 0;
    return 0;
}
