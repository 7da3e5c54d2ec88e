// The talkback separator driven the way the TCP transport drives it, in
// chunks chosen by the input's first two bytes; every unit is checked and
// every text goes through the talk answer reader as the client reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "streamapp/HttpTalkbackStreamSeparator.h"

using Orvane::StreamApp::CHttpTalkbackStreamSeparator;
using Orvane::StreamApp::readTalkResponse;
using Orvane::StreamSvr::SeparatedPacket;

namespace {

volatile std::uint8_t g_sink;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::uint32_t seed = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) | 1u;
    data += 2;
    size -= 2;
    CHttpTalkbackStreamSeparator sep;
    std::size_t off = 0;
    while (off < size) {
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = 1 + (seed >> 16) % 2000;
        if (chunk > size - off)
            chunk = size - off;
        int len = 0;
        std::uint8_t* at = sep.GetBuffer(&len);
        if (!at || len < 1)
            return 0;  // full: the transport fails the connection
        if (chunk > static_cast<std::size_t>(len))
            chunk = static_cast<std::size_t>(len);
        std::memcpy(at, data + off, chunk);
        off += chunk;
        int count = sep.separate(static_cast<int>(chunk));
        if (count < 0)
            return 0;
        int num = 0;
        SeparatedPacket* p = sep.getPackets(&num);
        check(num == count && num <= 32);
        for (int i = 0; i < num; ++i) {
            const std::uint8_t* b = p[i].frame.getBuffer();
            std::uint32_t n = p[i].frame.size();
            check(p[i].frame.valid() && n == static_cast<std::uint32_t>(p[i].length));
            check(n <= CHttpTalkbackStreamSeparator::maxPayload || p[i].channel == -1);
            if (b && n)
                g_sink = b[0] ^ b[n - 1];
            if (p[i].channel == -1 && b) {
                const char* text = reinterpret_cast<const char*>(b);
                std::string challenge;
                int code = readTalkResponse(text, n, &challenge);
                check(code == 0 || code == 200 || code == 401 || code == 403);
                check(challenge.size() <= 511);
            }
        }
    }
    return 0;
}
