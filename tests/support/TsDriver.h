#ifndef LUMA_TESTS_SUPPORT_TSDRIVER_H
#define LUMA_TESTS_SUPPORT_TSDRIVER_H

#include <vector>

#include "support/FixtureUtil.h"
#include "streamsvr/format/Ts2Frame.h"

namespace FormatTest {

struct TsFrame
{
    int stream;
    Bytes data;
    int type;
    std::uint8_t loss;
    std::uint64_t time;
};

// Feeds a TS file packet by packet; a frame is read and its stream reset on
// 2, then the same packet is given again.
inline std::vector<TsFrame> demuxTs(Orvane::StreamSvr::CTs2Frame& ts, const Bytes& file, int* failures = nullptr)
{
    std::vector<TsFrame> frames;
    for (std::size_t off = 0; off + 188 <= file.size(); off += 188) {
        const std::uint8_t* p = file.data() + off;
        int r = ts.PutPacket(p, 188, 0);
        if (r == 2) {
            TsFrame f;
            f.stream = ts.GetStreamIndex();
            f.data.resize(static_cast<std::size_t>(ts.GetFrameLength()));
            f.loss = 0;
            ts.GetFrame(f.data.data(), static_cast<int>(f.data.size()), &f.loss);
            f.type = ts.GetFrameType();
            f.time = ts.GetTime();
            frames.push_back(f);
            ts.Reset();
            r = ts.PutPacket(p, 188, 0);
        }
        if (r < 0 && failures)
            ++*failures;
    }
    return frames;
}

} // namespace FormatTest

#endif
