// RTSP interleave separator, standard and copy-saving mode, driven the way
// the TCP transport drives it. Input: byte 0 mode and consumer switches,
// byte 1 the chunk-size seed, then the connection's bytes. Elements are held
// for a while like a decoder holds a frame's packets, read when released, and
// some write a consumer state through their descriptor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>

#include "streamsvr/session/RtspSeparator.h"

using namespace Orvane::StreamSvr;

namespace {

volatile std::uint8_t g_sink;

void touch(const SeparatedPacket& e)
{
    const std::uint8_t* p = e.frame.getBuffer();
    std::uint32_t n = e.frame.size();
    if (p && n) {
        std::uint8_t x = 0;
        for (std::uint32_t i = 0; i < n; i += 61)
            x ^= p[i];
        g_sink = x ^ p[n - 1];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    std::uint32_t seed = data[1] | 1u;
    data += 2;
    size -= 2;

    std::unique_ptr<CRtspSeparator> sep(new CRtspSeparator);
    if (mode & 1)
        sep->setCopyOptimizing(true);
    std::deque<SeparatedPacket> held;
    unsigned counter = 0;

    auto collect = [&]() {
        int num = 0;
        SeparatedPacket* p = sep->getPackets(&num);
        for (int i = 0; i < num; ++i) {
            touch(p[i]);
            CMediaFrame::RawInfo* info = p[i].frame.getRawInfo();
            if (info && (mode & 2) && (++counter % 7) == 0 && info->state && info->frameEnd) {
                *info->frameEnd = info->endOffset;
                *info->state = 1 + (counter / 7) % 3;
            }
            held.push_back(p[i]);
            if (held.size() > 40) {
                touch(held.front());
                held.pop_front();
            }
        }
    };

    std::size_t off = 0;
    bool ok = true;
    while (ok && off < size) {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = 1 + (seed >> 16) % ((mode & 4) ? 40000 : 3000);
        if (chunk > size - off)
            chunk = size - off;
        while (chunk > 0) {
            int len = 0;
            std::uint8_t* at = sep->GetBuffer(&len);
            if (!at || len < 1) {
                ok = false;
                break;
            }
            std::size_t k = chunk < static_cast<std::size_t>(len) ? chunk : static_cast<std::size_t>(len);
            std::memcpy(at, data + off, k);
            off += k;
            chunk -= k;
            if (sep->separate(static_cast<int>(k)) < 0) {
                ok = false;
                break;
            }
            collect();
        }
        // Half-way, a new separator takes over the record and the old one
        // goes while its elements are still held.
        if (ok && (mode & 8) && off >= size / 2 && off - size / 2 < 3000) {
            CRtspSeparator* next = new CRtspSeparator;
            IStreamSeparator::StatusPtr st;
            sep->getStatus(st);
            next->setStatus(st);
            if (mode & 16)
                next->setCopyOptimizing(true);
            sep.reset(next);
        }
    }
    sep.reset();
    for (const SeparatedPacket& e : held)
        touch(e);
    return 0;
}
