// Helpers of the transformat and stream-parser tests: frames from bytes, an
// own-frame reader written from the format (not from our writer) and the
// data sink's put/drain loop.
#ifndef LUMA_TESTS_SUPPORT_OBJDRIVER_H
#define LUMA_TESTS_SUPPORT_OBJDRIVER_H

#include <cstring>
#include <string>
#include <vector>

#include "support/CommonTestSupport.h"
#include "support/FixtureUtil.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/format/Transformat.h"

namespace FormatTest {

// Destroys the transformat it owns.
struct TransformatHolder
{
    explicit TransformatHolder(Orvane::StreamSvr::ITransformat* t = nullptr) : p(t) {}
    ~TransformatHolder()
    {
        if (p)
            p->destroy();
    }
    TransformatHolder(const TransformatHolder&) = delete;
    TransformatHolder& operator=(const TransformatHolder&) = delete;
    Orvane::StreamSvr::ITransformat* operator->() { return p; }
    Orvane::StreamSvr::ITransformat* p;
};

inline Orvane::StreamSvr::CMediaFrame frameOf(const Bytes& b, int type = 0, std::uint64_t timeMs = 0)
{
    Orvane::StreamSvr::CMediaFrame f(static_cast<std::uint32_t>(b.size() ? b.size() : 1), 0);
    f.resize(static_cast<std::uint32_t>(b.size()));
    if (!b.empty())
        std::memcpy(f.getBuffer(), b.data(), b.size());
    if (type)
        f.setType(type);
    f.setTimeStamp(static_cast<std::uint32_t>(timeMs), static_cast<std::uint32_t>(timeMs >> 32), 0);
    return f;
}

inline Bytes bytesOf(const Orvane::StreamSvr::CMediaFrame& f)
{
    const std::uint8_t* p = f.getBuffer();
    return p ? Bytes(p, p + f.size()) : Bytes();
}

inline std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct OwnFrame
{
    bool ok = false;
    std::string error;
    std::uint8_t type = 0;
    std::uint8_t subType = 0;
    std::uint8_t channel = 0;
    std::uint32_t sequence = 0;
    Bytes payload;
};

// Reads one own frame: magic, header check byte (sum of bytes 0..22), the
// total length in the header and the trailer, and, when the extension ends
// with the check item, the check value (sum of the payload's 32-bit
// little-endian words plus the rest).
inline OwnFrame readOwnFrame(const Bytes& f, bool expectCheck = true)
{
    OwnFrame r;
    if (f.size() < 32 || std::memcmp(f.data(), "OVAV", 4) != 0) {
        r.error = "no magic";
        return r;
    }
    std::uint8_t sum = 0;
    for (int i = 0; i < 23; ++i)
        sum = static_cast<std::uint8_t>(sum + f[i]);
    if (sum != f[23]) {
        r.error = "header check byte";
        return r;
    }
    std::uint32_t total = le32(&f[12]);
    if (total != f.size()) {
        r.error = "total length " + std::to_string(total) + " != " + std::to_string(f.size());
        return r;
    }
    std::size_t h = 24 + f[22];
    if (h + 8 > f.size() || std::memcmp(&f[f.size() - 8], "ovav", 4) != 0 || le32(&f[f.size() - 4]) != total) {
        r.error = "trailer";
        return r;
    }
    r.payload.assign(f.begin() + static_cast<long>(h), f.end() - 8);
    if (expectCheck) {
        if (f[22] < 8 || f[h - 8] != 0x88) {
            r.error = "no check item";
            return r;
        }
        std::uint32_t want = le32(&f[h - 7]);
        std::uint32_t got = 0;
        std::size_t i = 0;
        for (; i + 4 <= r.payload.size(); i += 4)
            got += le32(&r.payload[i]);
        std::uint32_t rest = 0;
        for (std::size_t k = 0; i + k < r.payload.size(); ++k)
            rest |= static_cast<std::uint32_t>(r.payload[i + k]) << (8 * k);
        if (got + rest != want) {
            r.error = "check value";
            return r;
        }
    }
    r.type = f[4];
    r.subType = f[5];
    r.channel = f[6];
    r.sequence = le32(&f[8]);
    r.ok = true;
    return r;
}

// The data sink's loop: put one packet, drain with one reused frame.
inline std::vector<Orvane::StreamSvr::CMediaFrame> putAndDrain(Orvane::StreamSvr::ITransformat& t, int index,
                                                               const Orvane::StreamSvr::CMediaFrame& packet,
                                                               int* putResult = nullptr)
{
    std::vector<Orvane::StreamSvr::CMediaFrame> out;
    int r = t.putPacket(index, packet);
    if (putResult)
        *putResult = r;
    if (r != 1)
        return out;
    Orvane::StreamSvr::CMediaFrame f;
    while (t.getPacket(index, f) == 0)
        out.push_back(f);
    return out;
}

} // namespace FormatTest

#endif
