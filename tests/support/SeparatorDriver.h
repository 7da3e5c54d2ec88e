// Drives a stream separator the way the TCP transport does, and builds
// interleaved byte streams from real RTP packets.
#ifndef LUMA_TESTS_SUPPORT_SEPARATORDRIVER_H
#define LUMA_TESTS_SUPPORT_SEPARATORDRIVER_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/FixtureUtil.h"
#include "streamsvr/session/StreamSeparator.h"

namespace SessionTest {

using FormatTest::Bytes;

inline std::string sessionFixture(const std::string& name)
{
    return std::string(LUMA_SOURCE_DIR) + "/tests/streamsvr/session/fixtures/" + name;
}

struct Element
{
    int channel = 0;
    int length = 0;
    Bytes bytes;
    bool raw = false;
    int round = 0;
    bool operator==(const Element& o) const
    {
        return channel == o.channel && length == o.length && bytes == o.bytes;
    }
};

// Chunk sizes: 0 whole, 1 one byte at a time, otherwise random sizes up to
// that many bytes (fixed seed).
inline std::vector<std::size_t> chunking(std::size_t total, std::size_t mode, unsigned seed = 7)
{
    std::vector<std::size_t> out;
    std::mt19937 rng(seed);
    for (std::size_t off = 0; off < total;) {
        std::size_t n = mode == 0 ? total : mode == 1 ? 1 : 1 + rng() % mode;
        n = std::min(n, total - off);
        out.push_back(n);
        off += n;
    }
    return out;
}

class CFeeder
{
public:
    explicit CFeeder(Orvane::StreamSvr::IStreamSeparator& sep) : m_sep(&sep) {}

    void setSeparator(Orvane::StreamSvr::IStreamSeparator& sep) { m_sep = &sep; }
    // Called with each element of a round, before the next GetBuffer.
    std::function<void(Orvane::StreamSvr::SeparatedPacket&)> consumer;

    // One receive event: the chunk is written in as many rounds as the
    // separator's offers need. False when the connection would fail.
    bool receive(const std::uint8_t* data, std::size_t n)
    {
        while (n > 0) {
            int len = 0;
            std::uint8_t* at = m_sep->GetBuffer(&len);
            if (!at || len < 1)
                return fail(-100);
            std::size_t k = std::min(n, static_cast<std::size_t>(len));
            std::memcpy(at, data, k);
            data += k;
            n -= k;
            if (!round(static_cast<int>(k)))
                return false;
        }
        return true;
    }

    bool feed(const Bytes& stream, std::size_t mode)
    {
        std::size_t off = 0;
        for (std::size_t n : chunking(stream.size(), mode)) {
            if (!receive(stream.data() + off, n))
                return false;
            off += n;
        }
        return true;
    }

    // separate(0) rounds until one cuts nothing.
    void drain()
    {
        for (int i = 0; i < 1000; ++i) {
            int len = 0;
            if (!m_sep->GetBuffer(&len))
                return;
            int before = static_cast<int>(elements.size());
            if (!round(0) || static_cast<int>(elements.size()) == before)
                return;
        }
    }

    bool round(int k)
    {
        int r = m_sep->separate(k);
        ++rounds;
        if (r < 0)
            return fail(r);
        int num = 0;
        Orvane::StreamSvr::SeparatedPacket* p = m_sep->getPackets(&num);
        for (int i = 0; i < num; ++i) {
            Element e;
            e.channel = p[i].channel;
            e.length = p[i].length;
            e.round = rounds;
            e.raw = p[i].frame.getMemoryType() == Orvane::StreamSvr::CMediaFrame::memRaw;
            const std::uint8_t* b = p[i].frame.getBuffer();
            if (b)
                e.bytes.assign(b, b + p[i].frame.size());
            elements.push_back(e);
            if (consumer)
                consumer(p[i]);
        }
        return true;
    }

    std::vector<Element> elements;
    int failure = 0;
    int rounds = 0;

private:
    bool fail(int r)
    {
        failure = r;
        return false;
    }
    Orvane::StreamSvr::IStreamSeparator* m_sep;
};

inline Bytes dollar(int channel, const Bytes& payload)
{
    Bytes b = {'$', static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(payload.size() >> 8),
               static_cast<std::uint8_t>(payload.size())};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline void append(Bytes& to, const Bytes& b)
{
    to.insert(to.end(), b.begin(), b.end());
}

// A minimal RTP packet: version 2, the marker, payload type 96, sequence,
// timestamp and SSRC, then size bytes of payload.
inline Bytes rtp(std::uint16_t seq, std::uint32_t ts, bool marker, std::size_t size, std::uint8_t fill = 0x55)
{
    Bytes b = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
               static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), 0x12, 0x34, 0x56, 0x78};
    b.resize(12 + size, fill);
    return b;
}

} // namespace SessionTest

#endif
