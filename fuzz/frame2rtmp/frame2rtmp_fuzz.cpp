// The RTMP packer on arbitrary payloads. Byte 0: frame type (low 3 bits),
// sequence header (bit 3), a second frame from the rest (bit 4); byte 1:
// chunk size; byte 2: sample-rate choice. The payload is copied to an
// exact-size buffer so that reads past it show, and every chunk group is
// drained with makebuf into a buffer of exactly the announced size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "streamapp/Frame2Rtmp.h"

using Orvane::StreamApp::CFrame2Rtmp;

namespace {

void drain(CFrame2Rtmp& r)
{
    for (int guard = 0; guard < 4; ++guard) {
        std::uint32_t n = r.GetOutputSize();
        if (n == 0)
            return;
        std::vector<std::uint8_t> out(n);
        int type = 0;
        if (r.makebuf(out.data(), n, &type) != static_cast<int>(n))
            std::abort();  // the announced size must be what is written
    }
    if (r.GetOutputSize() != 0)
        std::abort();  // at most two groups per frame
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const int kTypes[] = {'I', 'P', 'B', 'J', 1, 2, 'A', 'W'};
    static const std::uint32_t kRates[] = {48000, 44100, 8000, 16000, 96000, 7350, 5000, 0};
    static const std::uint32_t kChunks[] = {128, 5, 1, 4, 7, 11, 4096, 60000};
    const int type = kTypes[data[0] & 7];
    const bool seqHeader = data[0] & 8;
    const bool twoFrames = data[0] & 16;
    CFrame2Rtmp r;
    r.SetChunkSize(data[1] < 8 ? kChunks[data[1]] : data[1]);
    r.SetSampleRate(kRates[data[2] & 7]);
    if (data[2] & 8)
        r.SetAbsoluteTime(0x123456789ull);
    const uint8_t* p = data + 3;
    size_t n = size - 3;
    size_t first = twoFrames ? n / 2 : n;
    std::vector<std::uint8_t> a(p, p + first);
    r.PutFrame(a.empty() ? reinterpret_cast<const std::uint8_t*>("") : a.data(), static_cast<std::uint32_t>(a.size()),
               40, type, seqHeader);
    drain(r);
    if (twoFrames) {
        std::vector<std::uint8_t> b(p + first, p + n);
        r.PutFrame(b.empty() ? reinterpret_cast<const std::uint8_t*>("") : b.data(),
                   static_cast<std::uint32_t>(b.size()), 0x2000000, type == 'I' ? 'P' : type, false);
        drain(r);
    }
    return 0;
}
