// realplay_example ADDRESS PORT USER PASSWORD MEDIA_PORT CHANNEL STREAM SECONDS OUTPUT
//
// Logs in, opens a live play of CHANNEL (0 the first; STREAM 0 main, 1 sub) on
// MEDIA_PORT, writes the video of every frame it receives to OUTPUT as an
// elementary stream (H.264 or H.265, as the stream's first key frame says;
// an OUTPUT ending in .h264 or .h265 gets the extension of that codec),
// prints one line per second (frames, bytes, frame rate) and logs out after
// SECONDS. Exits 1 when the login is refused, the stream is refused or no
// video arrives.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "lumastrel/Lumastrel.h"

namespace {

// Video encode types of the key frames' 0x81 item.
const int kH264 = 2;
const int kH265 = 12;

// The video encode type in a frame's extension items (the 0x81 item of I
// and JPEG frames), or 0 when it has none.
int videoEncodeType(const unsigned char* frame, std::uint32_t itemsLength)
{
    const unsigned char* item = frame + 24;
    const unsigned char* end = item + itemsLength;
    while (item < end) {
        std::uint32_t length;
        switch (item[0]) {
        case 0x81:
            return item + 4 <= end ? item[2] : 0;
        case 0x80: case 0x83: case 0x96: case 0xA0: case 0xA1: length = 4; break;
        case 0x82: case 0x88: length = 8; break;
        case 0xB1: length = item + 1 < end ? item[1] : 0; break;
        default: length = 0; break;  // an item this program does not know
        }
        if (length == 0)
            return 0;
        item += length;
    }
    return 0;
}

// OUTPUT with the codec's extension when it ends in one of the two.
std::string outputPath(const std::string& output, int codec)
{
    const std::string ext = codec == kH265 ? ".h265" : ".h264";
    const std::size_t n = output.size();
    if (n >= 5 && (output.compare(n - 5, 5, ".h264") == 0 || output.compare(n - 5, 5, ".h265") == 0))
        return output.substr(0, n - 5) + ext;
    return output;
}

struct Player
{
    std::mutex mutex;
    std::string output;         // as given
    std::string path;           // as written, once the codec is known
    std::FILE* out = nullptr;
    int codec = 0;              // of the file
    int current = 0;            // of the last key frame: P and B frames carry none
    bool openFailed = false;
    std::atomic<unsigned> frames{0};
    std::atomic<unsigned long long> bytes{0};
    std::atomic<int> lost{-1};  // reason of the last disconnect notice, -1 none
    std::atomic<bool> writeFailed{false};

    // Frames are in the library's own format: a 24-byte header ("OVAV", the
    // frame type at byte 4, the extension length at byte 22, the total
    // length at 12), extension items, the payload, an 8-byte trailer. The
    // file opens with the first key frame of H.264 or H.265; only frames of
    // that codec go into it.
    int onData(QVIX_HANDLE, int, int, const unsigned char* frame, std::uint32_t size, QVIX_USER)
    {
        if (size < 32 || std::memcmp(frame, "OVAV", 4) != 0)
            return 1;
        unsigned char type = frame[4];
        bool video = type == 0xFC || type == 0xFD || type == 0xFE;  // P, I, B
        std::uint32_t header = 24u + frame[22];
        if (!video || header + 8 > size)
            return 1;
        std::lock_guard<std::mutex> g(mutex);
        if (type == 0xFD)
            current = videoEncodeType(frame, frame[22]);
        if (!out && !openFailed && (current == kH264 || current == kH265)) {
            codec = current;
            path = outputPath(output, codec);
            out = std::fopen(path.c_str(), "wb");
            openFailed = out == nullptr;
        }
        if (!out || current != codec)
            return 1;
        std::size_t length = size - header - 8;
        if (std::fwrite(frame + header, 1, length, out) != length)
            writeFailed = true;
        ++frames;
        bytes += length;
        return 1;
    }
    void onDisconnect(QVIX_HANDLE, const char* address, std::uint32_t port, int reason, QVIX_USER)
    {
        std::fprintf(stderr, "stream from %s:%u lost (%s)\n", address, port,
                     reason == 1 ? "credentials refused" : "connection lost, reconnecting");
        lost = reason;
    }
    void onReconnect(QVIX_HANDLE, const char* address, std::uint32_t port, QVIX_USER)
    {
        std::fprintf(stderr, "stream from %s:%u back\n", address, port);
        lost = -1;
    }
};

const char* loginError(int error)
{
    switch (error) {
    case 1: return "password not valid";
    case 2: return "user not valid";
    case 5: return "account locked";
    case 6: return "address in the device's black list";
    case 10: return "refused by the device (486)";
    default: return "no device answered or the login failed";
    }
}

bool number(const char* text, unsigned long max, unsigned long& value)
{
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return end && end != text && *end == '\0' && value <= max;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 10) {
        std::fprintf(stderr,
                     "usage: %s ADDRESS PORT USER PASSWORD MEDIA_PORT CHANNEL STREAM SECONDS OUTPUT\n",
                     argv[0]);
        return 2;
    }
    unsigned long port, mediaPort, channel, stream, seconds;
    if (!number(argv[2], 65535, port) || port == 0 || !number(argv[5], 65535, mediaPort)
        || !number(argv[6], 1024, channel) || !number(argv[7], 3, stream)
        || !number(argv[8], 86400, seconds) || seconds == 0) {
        std::fprintf(stderr, "invalid number among PORT MEDIA_PORT CHANNEL STREAM SECONDS\n");
        return 2;
    }
    Player player;
    player.output = argv[9];
    if (!QVIX_Init()) {
        std::fprintf(stderr, "QVIX_Init failed\n");
        return 1;
    }
    int error = 0;
    QVIX_HANDLE login = QVIX_LoginEx(argv[1], static_cast<std::uint32_t>(port), argv[3], argv[4], 0, 0, 0,
                                     static_cast<std::uint32_t>(mediaPort), &error);
    if (!login) {
        std::fprintf(stderr, "login to %s:%lu refused: %s (error %d)\n", argv[1], port, loginError(error), error);
        QVIX_Cleanup();
        return 1;
    }
    std::printf("logged in to %s:%lu\n", argv[1], port);
    QVIX_SetDisconnectCallBack(login, QVIX_DisconnectCallBack(&Player::onDisconnect, &player), 0);
    QVIX_SetAutoReconnect(login, QVIX_ReconnectCallBack(&Player::onReconnect, &player), 0);

    int result = 0;
    QVIX_HANDLE play = QVIX_RealPlayEx(login, static_cast<std::uint32_t>(channel),
                                       QVIX_DataCallBack(&Player::onData, &player), 0,
                                       static_cast<std::uint32_t>(stream), 0);
    if (!play) {
        std::fprintf(stderr, "live play of channel %lu stream %lu refused\n", channel, stream);
        result = 1;
    } else {
        unsigned lastFrames = 0;
        for (unsigned long s = 1; s <= seconds; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            unsigned frames = player.frames.load();
            std::printf("second %lu: frames %u, bytes %llu, %u fps\n", s, frames, player.bytes.load(),
                        frames - lastFrames);
            std::fflush(stdout);
            lastFrames = frames;
            if (player.lost.load() == 1)
                break;
        }
        QVIX_StopRealPlayEx(login, play);
        if (player.frames.load() == 0) {
            std::fprintf(stderr, "no video from %s:%lu channel %lu stream %lu%s\n", argv[1], mediaPort,
                         channel, stream, player.lost.load() == 1 ? ": credentials refused" : "");
            result = 1;
        }
    }
    QVIX_Logout(login);
    QVIX_Cleanup();
    {
        std::lock_guard<std::mutex> g(player.mutex);
        if (player.openFailed) {
            std::fprintf(stderr, "cannot write %s\n", player.path.c_str());
            result = 1;
        } else if (player.out && (std::fclose(player.out) != 0 || player.writeFailed)) {
            std::fprintf(stderr, "writing %s failed\n", player.path.c_str());
            result = 1;
        }
    }
    if (result == 0)
        std::printf("wrote %u frames, %llu bytes of %s to %s\n", player.frames.load(), player.bytes.load(),
                    player.codec == kH265 ? "H.265" : "H.264", player.path.c_str());
    return result;
}
