// CRtspSeparator::separate on the captured GStreamer RTSP/TCP stream
// (tests/streamsvr/session/fixtures/gst_rtsp_tcp.pcap, server side read with
// tshark), received in 1460-byte and 32 KiB pieces, standard against
// copy-saving mode, beside a memcpy of the same pieces into a 32 KiB buffer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "streamsvr/session/RtspSeparator.h"

using namespace Orvane::StreamSvr;

namespace {
// Counts the calls to the malloc below from every thread in the process. Relaxed order is enough
// because only the difference between two loads is used and no other data is published through it.
std::atomic<std::size_t> g_allocs{0};
}

// Every heap allocation (operator new and the packet bodies) goes through
// malloc; counting it here gives the allocations per cut packet.
extern "C" void* __libc_malloc(std::size_t n);
// Defining malloc in the executable puts it in place of the C library's for the whole process, so
// allocations made by the benchmark library count too. Forwarding to __libc_malloc ties this file
// to glibc. Memory obtained through calloc or realloc is not counted.
extern "C" void* malloc(std::size_t n)
{
    // Nothing here may allocate, or malloc would call itself without end.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

namespace {

// The capture is decoded once, on the first call, and later calls return the same vector. Any
// failure leaves it empty, which separateStream reports as a skipped benchmark.
const std::vector<std::uint8_t>& stream()
{
    static std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out;
        std::string cmd = std::string("tshark -r ") + LUMA_SOURCE_DIR +
                          "/tests/streamsvr/session/fixtures/gst_rtsp_tcp.pcap -q -z follow,tcp,raw,0 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        // This catches only a failure to start the shell. A missing tshark gives no output
        // instead, as its error text is discarded, and ends in the same empty vector.
        if (!p)
            return out;
        char line[1 << 16];
        while (std::fgets(line, sizeof line, p)) {
            // tshark indents the second peer's data with a tab. Lines without one are the other
            // direction or its own header and footer text.
            if (line[0] != '\t')
                continue;
            // Two hex digits make one byte: "2400" becomes 0x24, 0x00. The loop ends at the
            // newline or the terminator, so a lone last digit is never read as a byte.
            for (char* c = line + 1; c[0] && c[1] && c[0] != '\n'; c += 2) {
                char h[3] = {c[0], c[1], 0};
                out.push_back(static_cast<std::uint8_t>(std::strtoul(h, nullptr, 16)));
            }
        }
        pclose(p);
        return out;
    }();
    return bytes;
}

// The same capture without its audio and RTCP packets: only the video
// channel and the answers, a stream that copy-saving mode keeps up with.
const std::vector<std::uint8_t>& videoStream()
{
    static std::vector<std::uint8_t> bytes = [] {
        const std::vector<std::uint8_t>& s = stream();
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i + 4 <= s.size();) {
            std::size_t n;
            if (s[i] == '$') {
                // An interleaved unit is '$', a channel byte and a 16-bit big-endian length, then
                // the payload. Length bytes 05 78 mean 1400, so n is 1404.
                n = 4 + ((static_cast<std::size_t>(s[i + 2]) << 8) | s[i + 3]);
            } else {
                const char* hdr = reinterpret_cast<const char*>(s.data() + i);
                // The blank line that ends the headers must lie within this 4096-byte window,
                // otherwise the walk stops and keeps what it has gathered.
                std::string text(hdr, std::min<std::size_t>(4096, s.size() - i));
                std::size_t end = text.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                std::size_t cl = text.find("Content-Length: ");
                // A match past the end of the headers belongs to a body or a later message, so it
                // is ignored. 16 is the length of "Content-Length: ", and strtoul stops at the
                // carriage return.
                std::size_t body = cl != std::string::npos && cl < end ? std::strtoul(hdr + cl + 16, nullptr, 10) : 0;
                n = end + 4 + body;
            }
            // A unit cut off by the end of the capture is left out, so the result ends on a unit
            // boundary.
            if (i + n > s.size())
                break;
            if (s[i] != '$' || s[i + 1] == 0)
                out.insert(out.end(), s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + n));
            i += n;
        }
        return out;
    }();
    return bytes;
}

void separateStream(benchmark::State& state, bool copySaving, bool videoOnly = false)
{
    const std::vector<std::uint8_t>& s = videoOnly ? videoStream() : stream();
    if (s.empty()) {
        state.SkipWithError("no capture (tshark missing?)");
        return;
    }
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    std::size_t packets = 0, allocs = 0;
    bool stayedOn = false;
    for (auto _ : state) {
        CRtspSeparator sep;
        sep.setCopyOptimizing(copySaving);
        // Read after construction, so the separator's own setup is not charged to the packets.
        std::size_t before = g_allocs.load(std::memory_order_relaxed);
        for (std::size_t off = 0; off < s.size();) {
            std::size_t piece = std::min(chunk, s.size() - off);
            // GetBuffer may offer less room than the piece needs. A 1460-byte piece offered 1000
            // bytes takes two rounds, of 1000 and 460.
            while (piece > 0) {
                int len = 0;
                std::uint8_t* at = sep.GetBuffer(&len);
                if (!at) {
                    state.SkipWithError("GetBuffer failed");
                    return;
                }
                std::size_t k = std::min(piece, static_cast<std::size_t>(len));
                std::memcpy(at, s.data() + off, k);
                off += k;
                piece -= k;
                if (sep.separate(static_cast<int>(k)) < 0) {
                    state.SkipWithError("separate failed");
                    return;
                }
                int num = 0;
                SeparatedPacket* p = sep.getPackets(&num);
                benchmark::DoNotOptimize(p);
                packets += static_cast<std::size_t>(num);
            }
        }
        allocs += g_allocs.load(std::memory_order_relaxed) - before;
        // Tells whether the separator still had copy saving on after the stream. The counter shows
        // the value from the last iteration.
        stayedOn = sep.copyOptimizing();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    state.counters["copy_saving_on_at_end"] = stayedOn ? 1 : 0;
    state.counters["allocs/pkt"] = packets ? static_cast<double>(allocs) / static_cast<double>(packets) : 0;
}

void BM_SeparateStandard(benchmark::State& state)
{
    separateStream(state, false);
}

void BM_SeparateCopySaving(benchmark::State& state)
{
    separateStream(state, true);
}

void BM_SeparateStandardVideo(benchmark::State& state)
{
    separateStream(state, false, true);
}

void BM_SeparateCopySavingVideo(benchmark::State& state)
{
    separateStream(state, true, true);
}

// Baseline: the bytes received into a 32 KiB buffer in the same pieces.
void BM_MemcpyPieces(benchmark::State& state)
{
    const std::vector<std::uint8_t>& s = stream();
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> buf(32768);
    for (auto _ : state) {
        std::size_t used = 0;
        for (std::size_t off = 0; off < s.size();) {
            // The copy also stops at the end of the buffer. With 1460-byte pieces, 22 copies fill
            // 32120 bytes, the next is cut to 648, and used wraps to 0.
            std::size_t k = std::min({chunk, s.size() - off, buf.size() - used});
            std::memcpy(buf.data() + used, s.data() + off, k);
            off += k;
            used = (used + k) % buf.size();
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

} // namespace

BENCHMARK(BM_MemcpyPieces)->Arg(1460)->Arg(32768);
BENCHMARK(BM_SeparateStandard)->Arg(1460)->Arg(32768);
BENCHMARK(BM_SeparateCopySaving)->Arg(1460)->Arg(32768);
BENCHMARK(BM_SeparateStandardVideo)->Arg(1460)->Arg(32768);
BENCHMARK(BM_SeparateCopySavingVideo)->Arg(1460)->Arg(32768);
