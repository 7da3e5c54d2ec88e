// Every elementary-stream header parser; the first byte picks it. The input
// is copied to a buffer of its exact size so that an overread shows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streamsvr/format/stmp/EsParsers.h"

using namespace Orvane::StreamSvr;

// The first byte modulo 13 sends the remaining bytes to one parser, or to a parser and the slice
// reader that uses its result. Return values and outputs are mostly dropped: a run fails only by
// crashing or by a memory error that a sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> in(data + 1, data + size);
    // An empty input is passed as a null pointer with length 0, so each parser is also tried on
    // that pair.
    const uint8_t* p = in.empty() ? nullptr : in.data();
    const int n = static_cast<int>(in.size());
    int w, h, m, r, t;
    switch (data[0] % 13) {
    case 0: orvane_stmp_Mpeg2ProbeHeader(p, n, &w, &h, &r, &t); break;
    case 1: orvane_stmp_H264FrameType(p, n); break;
    case 2: orvane_stmp_H264ProbeSize(p, n, &w, &h, &m); break;
    case 3: orvane_stmp_H264ParseSps(p, n, &w, &h, &m); break;
    case 4: orvane_stmp_H264SliceType(p, n); break;
    case 5: orvane_stmp_H264FieldPic(p, n, n > 0 ? p[0] % 20 : 4); break;
    case 6: orvane_stmp_Mpeg4VopType(p, n); break;
    case 7: orvane_stmp_Mpeg4ProbeSize(p, n, &w, &h); break;
    case 8: orvane_stmp_Mpeg4ParseVol(p, n, &w, &h, &r); break;
    case 9: orvane_stmp_H265SpsSize(p, n, &w, &h); break;
    case 10: {
        H265SpsInfo sps{};
        H265PpsInfo pps{};
        // The SPS is read from the whole input and the slice from its second half: 9 bytes give
        // offset 4 and length 5.
        if (orvane_stmp_H265ParseSps(p, n, &sps) == 0 && n > 2)
            orvane_stmp_H265SliceKind(p + n / 2, n - n / 2, &pps, &sps, p[0] % 22);
        break;
    }
    case 11: {
        H265PpsInfo pps{};
        orvane_stmp_H265ParsePps(p, n, &pps);
        H265SpsInfo sps{};
        // The sizes come straight from input bytes, 0 to 255, so they need not fit the PPS.
        sps.widthInCtbs = n > 0 ? p[0] : 0;
        sps.heightInCtbs = n > 1 ? p[1] : 0;
        orvane_stmp_H265SliceKind(p, n, &pps, &sps, n > 2 ? p[2] % 22 : 1);
        break;
    }
    default: {
        std::vector<uint8_t> out(in.size());
        orvane_stmp_StripEmulation(p, in.size(), out.data(), out.size());
        break;
    }
    }
    return 0;
}
