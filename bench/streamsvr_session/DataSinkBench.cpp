// The data sink's receive road (RTP to own frames) against the RTP stream
// decoder alone: the sink's share must be a lock and a map walk, no copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "streamsvr/format/StreamDecRtp.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/DataSink.h"

using namespace Orvane::StreamSvr;

namespace {

typedef std::vector<std::uint8_t> Bytes;

void rtpHeader(Bytes& p, std::uint16_t seq, std::uint32_t ts, bool marker)
{
    const std::uint8_t h[12] = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96),
                                static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                                static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
                                static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), 1, 2, 3, 4};
    p.assign(h, h + 12);
}

// One second of 1080p25 H.264 (an IDR of 150 KB with SPS/PPS, then P frames
// of 25 KB) in FU-A packets of 1400 bytes, as frames ready to put.
struct RtpStream
{
    std::vector<CMediaFrame> packets;
    std::size_t bytes = 0;

    RtpStream()
    {
        std::mt19937 rng(7);
        const Bytes sps = {0x67, 0x42, 0x00, 0x28, 0xF4, 0x03, 0xC0, 0x11, 0x3F, 0x2A};
        const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
        std::uint16_t seq = 0;
        std::vector<Bytes> out;
        for (int f = 0; f < 25; ++f) {
            std::uint32_t ts = 3600u * static_cast<std::uint32_t>(f);
            if (f == 0)
                for (const Bytes* ps : {&sps, &pps}) {
                    Bytes p;
                    rtpHeader(p, seq++, ts, false);
                    p.insert(p.end(), ps->begin(), ps->end());
                    out.push_back(p);
                }
            std::size_t size = f == 0 ? 150000 : 25000;
            Bytes nal(size);
            for (auto& b : nal)
                b = static_cast<std::uint8_t>(rng());
            nal[0] = f == 0 ? 0x65 : 0x41;
            nal[1] = f == 0 ? 0x88 : 0x9A;
            for (std::size_t off = 1; off < size;) {
                std::size_t n = std::min<std::size_t>(1400 - 12 - 2, size - off);
                Bytes p;
                bool last = off + n >= size;
                rtpHeader(p, seq++, ts, last);
                p.push_back(static_cast<std::uint8_t>((nal[0] & 0xE0) | 28));
                p.push_back(static_cast<std::uint8_t>((off == 1 ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1F)));
                p.insert(p.end(), nal.begin() + static_cast<long>(off), nal.begin() + static_cast<long>(off + n));
                out.push_back(p);
                off += n;
            }
        }
        for (const Bytes& p : out) {
            CMediaFrame f(static_cast<std::uint32_t>(p.size()), 0);
            f.resize(static_cast<std::uint32_t>(p.size()));
            std::memcpy(f.getBuffer(), p.data(), p.size());
            packets.push_back(f);
            bytes += p.size();
        }
    }
    // Sequence numbers run on across rounds.
    void renumber(std::uint16_t base)
    {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            std::uint16_t s = static_cast<std::uint16_t>(base + i);
            packets[i].getBuffer()[2] = static_cast<std::uint8_t>(s >> 8);
            packets[i].getBuffer()[3] = static_cast<std::uint8_t>(s);
        }
    }
};

RtpStream& rtpStream()
{
    static RtpStream s;
    return s;
}

const char kSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=bench\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";

struct CCount
{
    std::size_t frames = 0;
    std::size_t bytes = 0;
    void onFrame(int, CMediaFrame& f)
    {
        ++frames;
        bytes += f.size();
    }
};

void BM_DataSinkPutPacket_H264_1080p_OwnFrames(benchmark::State& state)
{
    initStreamSvrParseCreaterComponent();
    RtpStream& s = rtpStream();
    CDataSink* sink = CDataSink::create();
    CCount count;
    sink->attach(packetOwnFrames, CDataSink::PacketProc(&CCount::onFrame, &count));
    MediaParameter param;
    param.type = 1;
    param.text = kSdp;
    if (sink->init(packetRtp, param, CDataSink::TransformatCreateProc(), true) != 0) {
        state.SkipWithError("sink init failed");
        return;
    }
    std::uint16_t base = 0;
    for (auto _ : state) {
        s.renumber(base);
        for (CMediaFrame& p : s.packets)
            sink->putPacket(0, p);
        base = static_cast<std::uint16_t>(base + s.packets.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(count.frames), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_packet"] = benchmark::Counter(
        static_cast<double>(state.iterations() * s.packets.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    sink->destroy();
}
BENCHMARK(BM_DataSinkPutPacket_H264_1080p_OwnFrames);

// The same packets into the stream decoder alone (what the sink's
// transformat drives).
void BM_StreamDecRtp_H264_1080p_OwnFrames(benchmark::State& state)
{
    RtpStream& s = rtpStream();
    CStreamDecRtp d(streamRtp, streamPrivateFrame);
    RtpStreamParam p;
    std::memset(&p, 0, sizeof p);
    p.encodeType = rtpEncH264;
    p.payloadType = 96;
    p.ownEncodeType = 2;
    p.video.frameRate = 25;
    p.video.clockRate = 90000;
    p.dropOnLoss = 1;
    d.SetParam(p);
    std::size_t frames = 0;
    std::uint16_t base = 0;
    for (auto _ : state) {
        s.renumber(base);
        for (CMediaFrame& f : s.packets) {
            if (d.Input(f) > 0) {
                CMediaFrame out = d.Output();
                benchmark::DoNotOptimize(out.size());
                ++frames;
            }
        }
        base = static_cast<std::uint16_t>(base + s.packets.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_packet"] = benchmark::Counter(
        static_cast<double>(state.iterations() * s.packets.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamDecRtp_H264_1080p_OwnFrames);

}  // namespace
