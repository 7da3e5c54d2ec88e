// Send side against libavformat in the same run: TS mux of 10 s of 1080p
// H.264 + AAC, PS mux of the video, RTP packetising of the video. The
// frames are synthetic with 1080p sizes (a 180 kB key frame every 25, 25 kB
// otherwise, 371-byte AAC frames at 44.1 kHz): muxing cost does not depend
// on the coded content.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "streamsvr/format/Frame2Ps.h"
#include "streamsvr/format/Frame2Rtp.h"
#include "streamsvr/format/Frame2Ts.h"
#include "streamsvr/format/Rtp2Frame.h"

using namespace Orvane::StreamSvr;

namespace {

// One encoded unit, handed unchanged to both sides of each comparison: H.264 behind a start code,
// or AAC behind an ADTS header.
struct Frame
{
    std::vector<std::uint8_t> data;
    bool video;
    bool key;
    // Presentation time in milliseconds from the start. Each muxer side converts it to its own
    // clock.
    std::uint64_t ms;
};

// Builds the input once and shares it. The fixed seed makes the bytes the same in every run, and
// the units come out in ascending time order, which AvMux::put relies on.
const std::vector<Frame>& tenSeconds()
{
    static std::vector<Frame> frames = [] {
        std::vector<Frame> f;
        std::mt19937 rng(7);
        auto body = [&](std::size_t n) {
            std::vector<std::uint8_t> b(n);
            // Setting bit 2 makes every byte at least 4, so neither 0x00 nor 0x01 can appear in a
            // body.
            for (auto& v : b)
                v = static_cast<std::uint8_t>(rng() | 0x04);  // no start codes inside
            return b;
        };
        std::size_t a = 0;
        for (int v = 0; v < 250; ++v) {
            std::uint64_t ms = static_cast<std::uint64_t>(v) * 40;
            // Emits the audio due up to this video frame. Each AAC frame holds 1024 samples, so
            // frames 0, 1 and 2 fall at 0, 23 and 46 ms; the video frame at 40 ms is preceded by
            // the one at 23. Computing the time from the count keeps the rounding from adding up.
            while (a * 1024 * 1000 / 44100 <= ms) {
                // The header is constant, and ADTS carries the frame length inside it, so the body
                // size on the next line cannot change on its own.
                std::vector<std::uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC};
                std::vector<std::uint8_t> au = body(371);
                adts.insert(adts.end(), au.begin(), au.end());
                f.push_back(Frame{adts, false, false, a * 1024 * 1000 / 44100});
                ++a;
            }
            // At 40 ms a frame this is one key frame a second, ten in the whole input.
            bool key = v % 25 == 0;
            // A four-byte start code, then the NAL header: 0x65 has type 5 (IDR slice), 0x41 type
            // 1 (non-IDR slice).
            std::vector<std::uint8_t> d = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
            std::vector<std::uint8_t> b = body(key ? 180000 : 25000);
            d.insert(d.end(), b.begin(), b.end());
            f.push_back(Frame{d, true, key, ms});
        }
        return f;
    }();
    return frames;
}

// Input size, the base for the throughput figures. Both sides of a pair are rated on the same
// bytes taken in, whatever container overhead they write.
std::size_t totalBytes(bool videoOnly)
{
    std::size_t n = 0;
    for (const Frame& f : tenSeconds())
        if (f.video || !videoOnly)
            n += f.data.size();
    return n;
}

// Drains a converter's packets into one reused buffer.
std::size_t drain(IFrame2Packet& c, std::vector<std::uint8_t>& out, std::size_t& packets)
{
    std::size_t bytes = 0;
    // The order per packet is length, copy, advance. The loop ends when no length is left or when
    // NextPacket returns nonzero.
    for (std::uint32_t len; (len = c.GetPacketLen()) > 0;) {
        // The buffer only grows and the caller keeps it between calls, so resizing stops once the
        // largest packet has been seen.
        if (out.size() < len)
            out.resize(len);
        // Adds what GetPacket returns, not the length asked for.
        bytes += c.GetPacket(out.data(), len);
        ++packets;
        if (c.NextPacket() != 0)
            break;
    }
    return bytes;
}

// Totals gathered by discard. A packet here is one write callback, so its meaning depends on how
// the AVIO is set up.
struct Sink
{
    std::size_t bytes = 0;
    std::size_t packets = 0;
};

// Returning the full size tells libavformat that the write succeeded, so muxing goes on as if the
// data had gone somewhere.
int discard(void* opaque, std::uint8_t*, int size)
{
    Sink* s = static_cast<Sink*>(opaque);
    s->bytes += static_cast<std::size_t>(size);
    ++s->packets;
    return size;
}

// A libavformat muxer over a discarding AVIO; packetSize > 0 makes the
// AVIO packetised (one write callback per RTP packet).
struct AvMux
{
    AVFormatContext* ctx = nullptr;
    AVIOContext* io = nullptr;
    // The AVIO context holds this member's address, so an AvMux must stay where it was built:
    // copying or moving it would leave the callback writing to the old object.
    Sink sink;

    AvMux(const char* format, bool audio, int packetSize)
    {
        avformat_alloc_output_context2(&ctx, nullptr, format, nullptr);
        int bufSize = packetSize > 0 ? packetSize : 65536;
        // The buffer has to come from av_malloc, because AVIO may free it and put another in its
        // place.
        std::uint8_t* buf = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(bufSize)));
        // The 1 opens the context for writing. With no seek callback the output is a pure stream,
        // so a muxer cannot go back and patch what it wrote.
        io = avio_alloc_context(buf, bufSize, 1, &sink, nullptr, discard, nullptr);
        // Has to be set before the header is written, since the RTP muxer takes its packet size
        // from it at that point.
        if (packetSize > 0)
            io->max_packet_size = packetSize;
        ctx->pb = io;
        AVStream* v = avformat_new_stream(ctx, nullptr);
        v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        v->codecpar->codec_id = AV_CODEC_ID_H264;
        v->codecpar->width = 1920;
        v->codecpar->height = 1080;
        // Only a request: avformat_write_header may choose another time base, which is why put
        // reads it back from the stream.
        v->time_base = AVRational{1, 1000};
        if (audio) {
            AVStream* a = avformat_new_stream(ctx, nullptr);
            a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            a->codecpar->codec_id = AV_CODEC_ID_AAC;
            a->codecpar->sample_rate = 44100;
            av_channel_layout_default(&a->codecpar->ch_layout, 2);
            a->time_base = AVRational{1, 1000};
        }
        // A null ctx marks the failed state, and the destructor then returns without touching
        // anything.
        if (avformat_write_header(ctx, nullptr) < 0) {
            avio_context_free(&io);
            avformat_free_context(ctx);
            ctx = nullptr;
        }
    }
    ~AvMux()
    {
        if (!ctx)
            return;
        // Frees the buffer through io, not through the pointer first allocated, as AVIO may have
        // replaced it. It has to happen first, because avio_context_free does not release the
        // buffer. The AVIO was supplied by this struct, so avformat_free_context leaves it alone.
        av_freep(&io->buffer);
        avio_context_free(&io);
        avformat_free_context(ctx);
    }
    void put(const Frame& f, int stream)
    {
        AVPacket* p = av_packet_alloc();
        // The packet only borrows the frame's bytes. Its buf reference stays null, so
        // av_packet_free releases the packet and not the shared input. The cast is needed because
        // the field is not const.
        p->data = const_cast<std::uint8_t*>(f.data.data());
        p->size = static_cast<int>(f.data.size());
        p->stream_index = stream;
        AVRational tb = ctx->streams[stream]->time_base;
        // With a 1/90000 time base, 40 ms becomes 3600. One value serves as pts and dts because
        // frames are presented in decoding order.
        p->pts = p->dts = av_rescale_q(static_cast<std::int64_t>(f.ms), AVRational{1, 1000}, tb);
        if (f.key)
            p->flags |= AV_PKT_FLAG_KEY;
        // av_write_frame does no interleaving of its own, so the calls must arrive in time order.
        av_write_frame(ctx, p);
        av_packet_free(&p);
    }
};

void BM_TsMux_Ours(benchmark::State& state)
{
    std::vector<std::uint8_t> out;
    std::size_t packets = 0, written = 0;
    for (auto _ : state) {
        // A new converter for each iteration, so that no timestamps, counters or pending packets
        // carry over. The output buffer stays outside the loop and is reused.
        CFrame2Ts ts;
        ts.setTsParam(muxKindH264, muxKindAac, 7);
        for (const Frame& f : tenSeconds()) {
            ts.PutFrame(f.data.data(), static_cast<int>(f.data.size()), f.video ? rtpEncH264 : rtpEncAac, f.ms,
                        f.video ? (f.key ? 'I' : 'P') : 'A');
            written += drain(ts, out, packets);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(false)));
    // written sums all iterations, so the division gives the output of one pass, to be set against
    // the libavformat row.
    state.counters["out_bytes"] = static_cast<double>(written) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TsMux_Ours)->Unit(benchmark::kMillisecond);

void BM_TsMux_Libavformat(benchmark::State& state)
{
    av_log_set_level(AV_LOG_QUIET);
    std::size_t written = 0;
    for (auto _ : state) {
        {
            AvMux mux("mpegts", true, 0);
            for (const Frame& f : tenSeconds())
                mux.put(f, f.video ? 0 : 1);
            av_write_trailer(mux.ctx);
            // Up to 64 KiB can still sit in the AVIO buffer after the trailer. Reading the sink
            // before this flush would undercount.
            avio_flush(mux.io);
            written += mux.sink.bytes;
        }
    }
    state.counters["out_bytes"] = static_cast<double>(written) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(false)));
}
BENCHMARK(BM_TsMux_Libavformat)->Unit(benchmark::kMillisecond);

void BM_PsMux_Ours(benchmark::State& state)
{
    std::vector<std::uint8_t> out;
    std::size_t packets = 0, written = 0;
    for (auto _ : state) {
        CFrame2Ps ps;
        ps.setPsParam(muxKindH264, muxKindAac, 8000, 8000000);
        for (const Frame& f : tenSeconds()) {
            // Audio is left out on both sides of the PS pair, which matches totalBytes(true)
            // below.
            if (!f.video)
                continue;
            ps.PutFrame(f.data.data(), static_cast<int>(f.data.size()), rtpEncH264, f.ms, f.key ? 'I' : 'P');
            written += drain(ps, out, packets);
        }
    }
    state.counters["out_bytes"] = static_cast<double>(written) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(true)));
}
BENCHMARK(BM_PsMux_Ours)->Unit(benchmark::kMillisecond);

void BM_PsMux_Libavformat(benchmark::State& state)
{
    av_log_set_level(AV_LOG_QUIET);
    std::size_t written = 0;
    for (auto _ : state) {
        AvMux mux("mpeg", false, 0);
        for (const Frame& f : tenSeconds())
            if (f.video)
                mux.put(f, 0);
        av_write_trailer(mux.ctx);
        avio_flush(mux.io);
        written += mux.sink.bytes;
    }
    state.counters["out_bytes"] = static_cast<double>(written) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(true)));
}
BENCHMARK(BM_PsMux_Libavformat)->Unit(benchmark::kMillisecond);

void BM_RtpH264_Ours(benchmark::State& state)
{
    std::vector<std::uint8_t> out(2048);
    std::size_t packets = 0, written = 0;
    for (auto _ : state) {
        CFrame2Rtp rtp;
        rtp.setRtpParam(1, 96, 0, 0, 90000);
        for (const Frame& f : tenSeconds()) {
            if (!f.video)
                continue;
            rtp.PutFrame(f.data.data(), static_cast<int>(f.data.size()), rtpEncH264, f.ms, f.key ? 'I' : 'P');
            written += drain(rtp, out, packets);
        }
    }
    state.counters["out_bytes"] = static_cast<double>(written) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(true)));
    // kIsRate divides the total by the elapsed time, so this row shows packets per second, while
    // out_bytes is per iteration.
    state.counters["packets"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtpH264_Ours)->Unit(benchmark::kMillisecond);

void BM_RtpH264_Libavformat(benchmark::State& state)
{
    av_log_set_level(AV_LOG_QUIET);
    std::size_t packets = 0, written = 0;
    for (auto _ : state) {
        // 1440-byte payloads like ours: 12-byte header on top.
        AvMux mux("rtp", false, 1452);
        for (const Frame& f : tenSeconds())
            if (f.video)
                mux.put(f, 0);
        av_write_trailer(mux.ctx);
        avio_flush(mux.io);
        // Read after the trailer and flush, so the last packet's callback is included.
        packets += mux.sink.packets;
        written += mux.sink.bytes;
    }
    state.counters["out_bytes"] = static_cast<double>(written) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(true)));
    state.counters["packets"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtpH264_Libavformat)->Unit(benchmark::kMillisecond);

} // namespace
