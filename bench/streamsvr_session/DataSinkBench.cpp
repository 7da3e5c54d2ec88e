// The data sink's receive road (RTP to own frames) against the RTP stream
// decoder alone: the sink's share must be a lock and a map walk, no copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "streamsvr/format/StreamDecRtp.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/DataSink.h"

#include "support/H264RtpStream.h"

using namespace Orvane::StreamSvr;
using namespace SessionBench;

namespace {

// Sets up a sink with RTP input and a callback for finished frames, then pushes the packets in
// from the benchmark thread. The counter object is a local that the callback points to, so the
// sink is destroyed before the function returns.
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
        // Runs inside the timed loop here and in the decoder benchmark, so its cost is the same in
        // both.
        s.renumber(base);
        for (CMediaFrame& p : s.packets)
            sink->putPacket(0, p);
        // Moves on by the packet count, so the next round follows without a gap; the cast wraps at
        // 65536 as the RTP field does.
        base = static_cast<std::uint16_t>(base + s.packets.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(count.frames), benchmark::Counter::kAvgIterations);
    // A rate turned upside down gives seconds per packet, shown with a unit prefix: 1000000
    // packets in 0.5 s print as 500n.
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
    // Zeroes the whole structure, so the fields not named below have a defined value.
    std::memset(&p, 0, sizeof p);
    p.encodeType = rtpEncH264;
    p.payloadType = 96;
    p.ownEncodeType = 2;
    p.video.frameRate = 25;
    // At 25 fps this clock makes 3600 ticks per frame.
    p.video.clockRate = 90000;
    p.dropOnLoss = 1;
    // Parameters go in before the first packet.
    d.SetParam(p);
    std::size_t frames = 0;
    std::uint16_t base = 0;
    for (auto _ : state) {
        s.renumber(base);
        for (CMediaFrame& f : s.packets) {
            // A positive result means a frame can be fetched. It is taken out at once, ahead of
            // the next packet, and its size is used so that the fetch is not optimised away.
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
