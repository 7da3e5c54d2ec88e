/*
 * Runs a list of packets through a depacketiser and collects the frames it completes. The
 * PutPacket result steers the loop: each finished frame is copied out with its properties, then
 * the object is reset for the next one. concat joins the collected data for comparing whole
 * streams.
 */
#ifndef LUMA_TESTS_SUPPORT_RTPDRIVER_H
#define LUMA_TESTS_SUPPORT_RTPDRIVER_H

#include <vector>

#include "support/FixtureUtil.h"
#include "streamsvr/format/Rtp2Frame.h"

namespace FormatTest {

struct TakenFrame
{
    Bytes data;
    int type;
    std::uint64_t time;
    int width;
    int height;
    std::uint8_t mark;
};

// Feeds packets the way the stream decoder does: a frame is read and the
// object reset on 1, and on 2 before the same packet is given again.
inline std::vector<TakenFrame> depacketise(Orvane::StreamSvr::CRtp2Frame& rtp, const std::vector<Bytes>& packets,
                                           std::vector<int>* results = nullptr)
{
    std::vector<TakenFrame> frames;
    auto take = [&]() {
        TakenFrame f;
        f.data.resize(static_cast<std::size_t>(rtp.GetFrameLength()));
        f.mark = 0;
        int n = rtp.GetFrame(f.data.data(), static_cast<int>(f.data.size()), &f.mark);
        // Trims the buffer to the length GetFrame returned; zero or a negative result leaves the
        // frame empty.
        f.data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        f.type = rtp.GetFrameType();
        f.time = rtp.GetTime();
        f.width = rtp.GetWidth();
        f.height = rtp.GetHeight();
        frames.push_back(f);
        // Reset comes last, after data and properties have been read from the same object.
        rtp.Reset();
    };
    for (const Bytes& p : packets) {
        int r = rtp.PutPacket(p.data(), static_cast<int>(p.size()));
        while (r == 2) {
            take();
            r = rtp.PutPacket(p.data(), static_cast<int>(p.size()));
        }
        // Stores one result per packet, after any repeats, so 2 never appears here.
        if (results)
            results->push_back(r);
        if (r == 1)
            take();
    }
    return frames;
}

inline Bytes concat(const std::vector<TakenFrame>& frames)
{
    Bytes out;
    for (const TakenFrame& f : frames)
        out.insert(out.end(), f.data.begin(), f.data.end());
    return out;
}

} // namespace FormatTest

#endif
