#ifndef LUMA_TESTS_SUPPORT_FUSTREAMSUPPORT_H
#define LUMA_TESTS_SUPPORT_FUSTREAMSUPPORT_H

// An H.264 or H.265 RTP stream whose NAL units are each recognisable (no
// zero byte inside, so no start code either), most of them sent as
// fragmentation units; broken forms of single packets; and the check that
// every NAL unit of a received Annex-B frame is one of the sent ones.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace LumaTest {

typedef std::vector<std::uint8_t> RtpBytes;

struct FuStream
{
    std::set<RtpBytes> units;          // every NAL unit sent
    std::vector<RtpBytes> packets;     // in sending order
    std::vector<std::size_t> fuStarts;  // packets that start a fragmented unit
    std::vector<std::vector<RtpBytes>> frameUnits;  // each frame's units in order
    int frames = 0;
};

struct FuStreamShape
{
    bool h265 = false;
    int frames = 24;
    std::size_t fragment = 48;  // payload bytes per fragment
    int fragments = 4;          // per fragmented unit
    int bigFrame = -1;          // this frame's fragmented unit gets bigFragments pieces
    int bigFragments = 0;
    std::uint8_t payloadType = 96;
    std::uint32_t ssrc = 0x0BADCAFE;
};

// Six frames, the fourth with a fragmented unit of more packets than a
// receiver keeps for one frame.
inline FuStreamShape pastLimitShape(bool h265)
{
    FuStreamShape shape;
    shape.h265 = h265;
    shape.frames = 6;
    shape.bigFrame = 3;
    shape.bigFragments = 2100;
    return shape;
}

inline RtpBytes rtpHeader(std::uint16_t seq, std::uint32_t ts, bool marker, std::uint8_t pt, std::uint32_t ssrc)
{
    return {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt), static_cast<std::uint8_t>(seq >> 8),
            static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
            static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), static_cast<std::uint8_t>(ssrc >> 24),
            static_cast<std::uint8_t>(ssrc >> 16), static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
}

// Each frame: a short slice as a single NAL unit (the picture's first), then
// a long slice in fragments, then another short slice; the first frame is an
// IDR picture.
inline FuStream makeFuStream(const FuStreamShape& shape)
{
    FuStream s;
    s.frames = shape.frames;
    std::uint16_t seq = 1000;
    int serial = 0;
    auto unit = [&](bool idr, std::size_t size, bool first) {
        RtpBytes u;
        if (shape.h265) {
            u = {static_cast<std::uint8_t>((idr ? 19 : 1) << 1), 0x01};
            // first_slice_segment_in_pic_flag only on the picture's first.
            u.push_back(first ? 0xB8 : 0x38);
        } else {
            u = {static_cast<std::uint8_t>(idr ? 0x65 : 0x41)};
            // first_mb_in_slice 0 (the picture's first) or 1, slice_type P
            // (or I for an IDR), pps 0.
            u.push_back(first ? (idr ? 0xB8 : 0xE0) : (idr ? 0x5C : 0x70));
        }
        ++serial;
        for (std::size_t i = u.size(); i < size; ++i)
            u.push_back(static_cast<std::uint8_t>(1 + (serial * 31 + i * 7) % 254));
        s.units.insert(u);
        return u;
    };
    for (int f = 0; f < shape.frames; ++f) {
        std::uint32_t ts = 3000u * static_cast<std::uint32_t>(f + 1);
        bool idr = f == 0;
        int pieces = f == shape.bigFrame ? shape.bigFragments : shape.fragments;
        RtpBytes head = unit(idr, 30, true);
        RtpBytes big = unit(idr, shape.fragment * static_cast<std::size_t>(pieces) + (shape.h265 ? 2 : 1), false);
        RtpBytes tail = unit(idr, 20, false);
        s.frameUnits.push_back({head, big, tail});
        auto single = [&](const RtpBytes& u, bool marker) {
            RtpBytes p = rtpHeader(seq++, ts, marker, shape.payloadType, shape.ssrc);
            p.insert(p.end(), u.begin(), u.end());
            s.packets.push_back(p);
        };
        single(head, false);
        std::size_t hl = shape.h265 ? 2 : 1;
        for (int k = 0; k < pieces; ++k) {
            RtpBytes p = rtpHeader(seq++, ts, false, shape.payloadType, shape.ssrc);
            std::uint8_t flags = static_cast<std::uint8_t>((k == 0 ? 0x80 : 0) | (k == pieces - 1 ? 0x40 : 0));
            if (shape.h265) {
                p.push_back(static_cast<std::uint8_t>((big[0] & 0x81) | (49 << 1)));
                p.push_back(big[1]);
                p.push_back(static_cast<std::uint8_t>(flags | ((big[0] >> 1) & 0x3F)));
            } else {
                p.push_back(static_cast<std::uint8_t>((big[0] & 0xE0) | 28));
                p.push_back(static_cast<std::uint8_t>(flags | (big[0] & 0x1F)));
            }
            auto from = big.begin() + static_cast<std::ptrdiff_t>(hl + shape.fragment * static_cast<std::size_t>(k));
            p.insert(p.end(), from, from + static_cast<std::ptrdiff_t>(shape.fragment));
            if (k == 0)
                s.fuStarts.push_back(s.packets.size());
            s.packets.push_back(p);
        }
        single(tail, true);
    }
    return s;
}

// Broken forms of one packet, each refused by a receiver.
enum class Breakage
{
    Short,         // cut to 8 bytes, less than its header
    CsrcPastEnd,   // 15 CSRCs announced in a 40-byte packet
    ExtensionPastEnd,
    PaddingPastEnd,
    StrayAfter,    // intact, but a 2-byte datagram follows it
};

inline const char* breakageName(Breakage b)
{
    switch (b) {
    case Breakage::Short: return "short";
    case Breakage::CsrcPastEnd: return "csrc past end";
    case Breakage::ExtensionPastEnd: return "extension past end";
    case Breakage::PaddingPastEnd: return "padding past end";
    case Breakage::StrayAfter: return "stray datagram";
    }
    return "?";
}

// The stream with the packets that start fragmented units of every
// `every`-th frame (from frame 2 on) broken.
inline std::vector<RtpBytes> breakStream(const FuStream& s, Breakage how, int every)
{
    std::vector<RtpBytes> out;
    std::set<std::size_t> hit;
    for (std::size_t f = 2; f < s.fuStarts.size(); f += static_cast<std::size_t>(every))
        hit.insert(s.fuStarts[f]);
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        RtpBytes p = s.packets[i];
        if (!hit.count(i)) {
            out.push_back(p);
            continue;
        }
        switch (how) {
        case Breakage::Short:
            p.resize(8);
            break;
        case Breakage::CsrcPastEnd:
            p.resize(40);
            p[0] |= 0x0F;
            break;
        case Breakage::ExtensionPastEnd:
            p[0] |= 0x10;
            p.insert(p.begin() + 12, {0xBE, 0xDE, 0xFF, 0xFF});
            break;
        case Breakage::PaddingPastEnd:
            p[0] |= 0x20;
            p.back() = 0xFF;
            break;
        case Breakage::StrayAfter:
            out.push_back(p);
            p = {0x80, 0x60};
            break;
        }
        out.push_back(p);
    }
    return out;
}

// Packets a sender adds between the packets of a stream, none of them of
// it: each is refused alone and the stream around it arrives whole.
enum class Stray
{
    Version0,          // a copy of the packet before, RTP version 0
    CsrcPastEnd,       // 12 bytes announcing 15 CSRCs
    ExtensionPastEnd,  // an extension longer than the packet
    PaddingPastEnd,    // a padding count longer than the packet
    TwoBytes,
    ForeignPayloadType,  // well formed, of a payload type and source the track has not
    RandomBytes,       // `randomSize` bytes of noise
};

inline const char* strayName(Stray k)
{
    switch (k) {
    case Stray::Version0: return "version 0";
    case Stray::CsrcPastEnd: return "csrc past end";
    case Stray::ExtensionPastEnd: return "extension past end";
    case Stray::PaddingPastEnd: return "padding past end";
    case Stray::TwoBytes: return "two bytes";
    case Stray::ForeignPayloadType: return "foreign payload type";
    case Stray::RandomBytes: return "random bytes";
    }
    return "?";
}

inline const std::vector<Stray>& allStrays()
{
    static const std::vector<Stray> kinds = {Stray::Version0,         Stray::CsrcPastEnd, Stray::ExtensionPastEnd,
                                             Stray::PaddingPastEnd,   Stray::TwoBytes,    Stray::ForeignPayloadType,
                                             Stray::RandomBytes};
    return kinds;
}

// A stray packet made after the stream's packet `before`; `serial` varies it.
inline RtpBytes strayPacket(const RtpBytes& before, Stray how, std::uint32_t serial, std::size_t randomSize = 1400)
{
    RtpBytes p = before;
    switch (how) {
    case Stray::Version0:
        p[0] &= 0x3F;
        break;
    case Stray::CsrcPastEnd:
        p.resize(12);
        p[0] |= 0x0F;
        break;
    case Stray::ExtensionPastEnd:
        p.resize(12);
        p[0] |= 0x10;
        p.insert(p.end(), {0xBE, 0xDE, 0xFF, 0xFF, 0x41, 0xE0});
        break;
    case Stray::PaddingPastEnd:
        p.resize(24);
        p[0] |= 0x20;
        p.back() = 0xFF;
        break;
    case Stray::TwoBytes:
        p = {0x80, before[1]};
        break;
    case Stray::ForeignPayloadType:
        p[1] = static_cast<std::uint8_t>((p[1] & 0x80) | 97);
        p[2] ^= 0x40;        // far from the track's numbers
        p[4] ^= 0x55;        // another time stamp
        p[8] ^= 0xA5;        // and source
        break;
    case Stray::RandomBytes: {
        p.resize(randomSize);
        std::uint32_t x = 0x9E3779B9u * (serial + 1);
        for (std::uint8_t& b : p) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        break;
    }
    }
    return p;
}

// The stream with a stray packet of that kind after every `every`-th packet.
inline std::vector<RtpBytes> withStrays(const FuStream& s, Stray how, std::size_t every, std::size_t randomSize = 1400)
{
    std::vector<RtpBytes> out;
    std::uint32_t serial = 0;
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        out.push_back(s.packets[i]);
        if ((i + 1) % every == 0 && i + 1 < s.packets.size())
            out.push_back(strayPacket(s.packets[i], how, serial++, randomSize));
    }
    return out;
}

// The stream less about `percent` of its packets (a fixed draw per seed),
// none of the last frame's, so that a receiver can tell the end; whole[f]
// tells whether every packet of frame f is left.
inline std::vector<RtpBytes> withLoss(const FuStream& s, int percent, std::uint32_t seed, std::vector<bool>& whole)
{
    std::vector<RtpBytes> out;
    whole.assign(static_cast<std::size_t>(s.frames), true);
    std::uint32_t x = seed * 2654435761u + 1;
    std::size_t frame = 0;
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        x = x * 1103515245u + 12345u;
        bool lost = (x >> 16) % 100 < static_cast<std::uint32_t>(percent) && frame + 1 < whole.size();
        if (lost)
            whole[frame] = false;
        else
            out.push_back(s.packets[i]);
        if (s.packets[i][1] & 0x80)
            ++frame;  // the marker ends the frame
    }
    return out;
}

// f(shape, stream, breakage, broken packets) for H.264 and H.265 streams of
// the default shape and every breakage, the starts of every fifth frame's
// fragmented unit broken.
template <class F>
void forEachBreakage(F f)
{
    const Breakage kinds[] = {Breakage::Short, Breakage::CsrcPastEnd, Breakage::ExtensionPastEnd,
                              Breakage::PaddingPastEnd, Breakage::StrayAfter};
    for (bool h265 : {false, true}) {
        FuStreamShape shape;
        shape.h265 = h265;
        FuStream s = makeFuStream(shape);
        for (Breakage kind : kinds)
            f(shape, s, kind, breakStream(s, kind, 5));
    }
}

// The NAL units of an Annex-B frame; bytes before the first start code
// count as a unit of their own.
inline std::vector<RtpBytes> annexBUnits(const std::uint8_t* p, std::size_t n)
{
    std::vector<RtpBytes> units;
    std::size_t begin = 0;
    std::size_t i = 0;
    auto flush = [&](std::size_t end) {
        if (end > begin)
            units.emplace_back(p + begin, p + end);
    };
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            std::size_t end = i > 0 && p[i - 1] == 0 ? i - 1 : i;
            flush(end);
            begin = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    flush(n);
    return units;
}

// Whether the Annex-B frame holds exactly the units of the stream's frame
// `index`, in order.
inline bool isFrame(const FuStream& s, std::size_t index, const std::uint8_t* p, std::size_t n)
{
    return index < s.frameUnits.size() && annexBUnits(p, n) == s.frameUnits[index];
}

// How many units of the frame were not sent (spliced, cut or made up).
inline int foreignUnits(const FuStream& s, const std::uint8_t* p, std::size_t n)
{
    int bad = 0;
    for (const RtpBytes& u : annexBUnits(p, n))
        bad += s.units.count(u) ? 0 : 1;
    return bad;
}

} // namespace LumaTest

#endif
