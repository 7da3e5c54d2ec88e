// One second of 1080p25 H.264 in 1400-byte RTP packets, shared by the
// receive-road benchmarks of the sessions library and the separator tests.
#ifndef LUMA_TESTS_SUPPORT_H264RTPSTREAM_H
#define LUMA_TESTS_SUPPORT_H264RTPSTREAM_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "streamsvr/format/MediaFrame.h"

namespace SessionBench {

using Orvane::StreamSvr::CMediaFrame;

typedef std::vector<std::uint8_t> Bytes;

// Uses assign, so anything already in p is lost: call it first, then append the payload. Sequence
// number and timestamp go in high byte first, and payload type 96 has to match the rtpmap in kSdp.
inline void rtpHeader(Bytes& p, std::uint16_t seq, std::uint32_t ts, bool marker)
{
    const std::uint8_t h[12] = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96),
                                static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                                static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
                                static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), 1, 2, 3, 4};
    p.assign(h, h + 12);
}

// One second of 1080p25 H.264 (an IDR of 150 KB with SPS/PPS, then P frames
// of 25 KB) in FU-A packets of 1400 bytes, as frames ready to put.
struct RtpStream
{
    std::vector<CMediaFrame> packets;
    std::size_t bytes = 0;

    RtpStream()
    {
        // The fixed seed gives the same payload bytes on every run, so results stay comparable.
        std::mt19937 rng(7);
        const Bytes sps = {0x67, 0x42, 0x00, 0x28, 0xF4, 0x03, 0xC0, 0x11, 0x3F, 0x2A};
        const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
        std::uint16_t seq = 0;
        std::vector<Bytes> out;
        for (int f = 0; f < 25; ++f) {
            // The 90 kHz clock divided by 25 frames per second gives 3600 ticks a frame.
            std::uint32_t ts = 3600u * static_cast<std::uint32_t>(f);
            if (f == 0)
                for (const Bytes* ps : {&sps, &pps}) {
                    Bytes p;
                    // No marker here: SPS and PPS share timestamp 0 with the IDR, whose last
                    // packet ends the access unit.
                    rtpHeader(p, seq++, ts, false);
                    p.insert(p.end(), ps->begin(), ps->end());
                    out.push_back(p);
                }
            std::size_t size = f == 0 ? 150000 : 25000;
            Bytes nal(size);
            for (auto& b : nal)
                b = static_cast<std::uint8_t>(rng());
            nal[0] = f == 0 ? 0x65 : 0x41;
            nal[1] = f == 0 ? 0x88 : 0x9A;
            // Starts at 1 because the NAL header byte is not sent as payload; the two FU bytes
            // carry its bits. A P frame leaves 24999 bytes, so 18 packets of 1386 and one of 51.
            for (std::size_t off = 1; off < size;) {
                std::size_t n = std::min<std::size_t>(1400 - 12 - 2, size - off);
                Bytes p;
                bool last = off + n >= size;
                rtpHeader(p, seq++, ts, last);
                p.push_back(static_cast<std::uint8_t>((nal[0] & 0xE0) | 28));
                // Start bit, end bit and NAL type: the IDR's fragments get 0x85, then 0x05, and
                // 0x45 at the end.
                p.push_back(static_cast<std::uint8_t>((off == 1 ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1F)));
                p.insert(p.end(), nal.begin() + static_cast<long>(off), nal.begin() + static_cast<long>(off + n));
                out.push_back(p);
                off += n;
            }
        }
        for (const Bytes& p : out) {
            CMediaFrame f(static_cast<std::uint32_t>(p.size()), 0);
            f.resize(static_cast<std::uint32_t>(p.size()));
            std::memcpy(f.getBuffer(), p.data(), p.size());
            packets.push_back(f);
            bytes += p.size();
        }
    }
    // Sequence numbers run on across rounds.
    void renumber(std::uint16_t base)
    {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            std::uint16_t s = static_cast<std::uint16_t>(base + i);
            packets[i].getBuffer()[2] = static_cast<std::uint8_t>(s >> 8);
            packets[i].getBuffer()[3] = static_cast<std::uint8_t>(s);
        }
    }
};

// Built on the first call and shared by all callers, so a renumber() is seen by each of them.
inline RtpStream& rtpStream()
{
    static RtpStream s;
    return s;
}

// Carries no parameter sets, so a receiver has to take SPS and PPS from the first two packets.
constexpr char kSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=bench\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";

// Plain counters without a lock.
struct CCount
{
    std::size_t frames = 0;
    std::size_t bytes = 0;
    void onFrame(int, CMediaFrame& f)
    {
        ++frames;
        bytes += f.size();
    }
};

}  // namespace SessionBench

#endif
