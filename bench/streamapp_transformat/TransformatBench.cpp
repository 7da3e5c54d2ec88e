// Own frames of 10 s of 1080p H.264 (a 180 kB key frame every 25, 25 kB
// otherwise) and AAC (371-byte frames at 44.1 kHz) to RTMP chunks through
// the (0, 10) transformat, beside a memcpy of the same payloads into one
// output buffer per frame. The payloads are synthetic with 1080p sizes:
// chunking cost does not depend on the coded content.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "streamapp/TransformatFactory.h"
#include "streamsvr/format/MediaFrame.h"

using namespace Orvane::StreamSvr;

namespace {

struct Input
{
    std::vector<CMediaFrame> frames;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::size_t payloadBytes = 0;
};

CMediaFrame ownFrame(const std::vector<std::uint8_t>& payload, int type, std::uint64_t ms)
{
    std::uint32_t total = static_cast<std::uint32_t>(24 + payload.size() + 8);
    CMediaFrame f(total, CMediaFrame::memPacket);
    f.resize(total);
    std::uint8_t* p = f.getBuffer();
    std::memset(p, 0, 24);
    std::memcpy(p, "OVAV", 4);
    p[4] = type == 'A' ? 0xF0 : type == 'I' ? 0xFD : 0xFC;
    for (int i = 0; i < 4; ++i)
        p[12 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    std::memcpy(p + 24, payload.data(), payload.size());
    std::memcpy(p + total - 8, "ovav", 4);
    std::memcpy(p + total - 4, p + 12, 4);
    f.setType(type);
    f.setTimeStamp(static_cast<std::uint32_t>(ms), 0, 0);
    return f;
}

const Input& tenSeconds()
{
    static Input in = [] {
        Input r;
        std::mt19937 rng(7);
        auto body = [&](std::size_t n) {
            std::vector<std::uint8_t> b(n);
            for (auto& v : b)
                v = static_cast<std::uint8_t>(rng() | 0x04);  // no start codes inside
            return b;
        };
        static const std::uint8_t kParams[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78,
                                               0,  0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
        std::size_t a = 0;
        for (int v = 0; v < 250; ++v) {
            std::uint64_t ms = static_cast<std::uint64_t>(v) * 40;
            while (a * 1024 * 1000 / 44100 <= ms) {
                std::vector<std::uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC};
                std::vector<std::uint8_t> au = body(371);
                adts.insert(adts.end(), au.begin(), au.end());
                r.frames.push_back(ownFrame(adts, 'A', a * 1024 * 1000 / 44100));
                r.payloads.push_back(adts);
                ++a;
            }
            bool key = v % 25 == 0;
            std::vector<std::uint8_t> d;
            if (key)
                d.assign(kParams, kParams + sizeof kParams);
            d.insert(d.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)});
            std::vector<std::uint8_t> b = body(key ? 180000 : 25000);
            d.insert(d.end(), b.begin(), b.end());
            r.frames.push_back(ownFrame(d, key ? 'I' : 'P', ms));
            r.payloads.push_back(d);
        }
        for (const auto& p : r.payloads)
            r.payloadBytes += p.size();
        return r;
    }();
    return in;
}

const char kSdp[] = "v=0\r\ns=-\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100\r\n";

void BM_OwnFramesToRtmp(benchmark::State& state)
{
    const Input& in = tenSeconds();
    int chunkSize = static_cast<int>(state.range(0));
    std::size_t outBytes = 0;
    for (auto _ : state) {
        ITransformat* t = Orvane::StreamApp::TransformatFactory::create(packetOwnFrames, packetRtmp);
        TransformatParam param = {0, kSdp};
        t->setParameter(&param);
        t->setOption("PKTSIZE", &chunkSize, sizeof chunkSize);
        CMediaFrame out;
        outBytes = 0;
        for (const CMediaFrame& f : in.frames) {
            if (t->putPacket(0, f) != 1)
                state.SkipWithError("putPacket failed");
            while (t->getPacket(0, out) == 0)
                outBytes += out.size();
        }
        benchmark::DoNotOptimize(outBytes);
        t->destroy();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.payloadBytes));
    // Every output byte is written once, by makebuf into the output frame;
    // what exceeds 1.0 is chunk and tag headers.
    state.counters["copied_per_payload_byte"] = static_cast<double>(outBytes) / static_cast<double>(in.payloadBytes);
}
BENCHMARK(BM_OwnFramesToRtmp)->Arg(128)->Arg(4096)->Unit(benchmark::kMillisecond);

// The floor: each payload copied once into a fresh output frame of the same
// size, as the transformat does.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const Input& in = tenSeconds();
    for (auto _ : state) {
        for (const auto& p : in.payloads) {
            CMediaFrame out(static_cast<std::uint32_t>(p.size()), CMediaFrame::memPacket);
            out.resize(static_cast<std::uint32_t>(p.size()));
            std::memcpy(out.getBuffer(), p.data(), p.size());
            benchmark::DoNotOptimize(out.getBuffer());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.payloadBytes));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

} // namespace
