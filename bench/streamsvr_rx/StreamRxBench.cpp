// Receive-side media throughput: RTP to frames against a copy-once baseline,
// TS demuxing against libavformat's demuxer, and the header parsers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/Ts2Frame.h"
#include "streamsvr/format/stmp/EsParsers.h"

using namespace Orvane::StreamSvr;

namespace {

typedef std::vector<std::uint8_t> Bytes;

// Reads a whole fixture in binary mode. If the file cannot be opened, the two iterators compare
// equal at once and the result is an empty vector, with no error raised.
Bytes readFixture(const char* name)
{
    std::ifstream f(std::string(LUMA_SOURCE_DIR) + "/tests/streamsvr/format/fixtures/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces whatever p held, so the header has to be written before any payload is appended.
// Numbers go in high byte first. Byte 1 is 0xE0 with the marker and 0x60 without it.
void rtpHeader(Bytes& p, std::uint16_t seq, std::uint32_t ts, bool marker)
{
    const std::uint8_t h[12] = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96),
                                static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                                static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
                                static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), 1, 2, 3, 4};
    p.assign(h, h + 12);
}

// One second of 1080p25 H.264 (an IDR of 150 KB with SPS/PPS, then P frames
// of 25 KB), cut into FU-A packets of 1400 bytes.
struct RtpStream
{
    // With the sizes used below there are 567: 2 for SPS and PPS, 109 for the IDR and 19 for each
    // of the 24 P frames.
    std::vector<Bytes> packets;
    // Bytes behind the 12-byte RTP headers, FU bytes included. Both RTP benchmarks report their
    // rate over this figure, so the two rates compare directly.
    std::size_t payloadBytes = 0;

    RtpStream()
    {
        // The fixed seed gives the same payload bytes on each run.
        std::mt19937 rng(7);
        const Bytes sps = {0x67, 0x42, 0x00, 0x28, 0xF4, 0x03, 0xC0, 0x11, 0x3F, 0x2A};
        const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
        std::uint16_t seq = 0;
        for (int f = 0; f < 25; ++f) {
            // 3600 ticks are one frame at 25 fps on the 90 kHz clock.
            std::uint32_t ts = 3600u * static_cast<std::uint32_t>(f);
            // SPS and PPS travel as single NAL packets with frame 0's timestamp and no marker,
            // because the IDR that follows closes the frame.
            if (f == 0)
                for (const Bytes* ps : {&sps, &pps}) {
                    Bytes p;
                    rtpHeader(p, seq++, ts, false);
                    p.insert(p.end(), ps->begin(), ps->end());
                    packets.push_back(p);
                }
            std::size_t size = f == 0 ? 150000 : 25000;
            Bytes nal(size);
            for (auto& b : nal)
                b = static_cast<std::uint8_t>(rng());
            // The random fill is overwritten at the front so that the data reads as slices: NAL
            // type 5 for the first frame and type 1 for the rest.
            nal[0] = f == 0 ? 0x65 : 0x41;
            nal[1] = f == 0 ? 0x88 : 0x9A;
            // Starts at 1 because the NAL header byte is not sent as payload; its bits are spread
            // over the two FU bytes. For a P frame 24999 bytes remain, which makes 18 fragments of
            // 1386 and a last one of 51.
            for (std::size_t off = 1; off < size;) {
                std::size_t n = std::min<std::size_t>(1400 - 12 - 2, size - off);
                Bytes p;
                bool last = off + n >= size;
                rtpHeader(p, seq++, ts, last);
                // The indicator keeps the top three bits of the NAL header and puts type 28 in the
                // low five: 0x65 becomes 0x7C.
                p.push_back(static_cast<std::uint8_t>((nal[0] & 0xE0) | 28));
                // Start bit, end bit and the original type. The IDR's fragments carry 0x85 first,
                // 0x05 in between and 0x45 last.
                p.push_back(static_cast<std::uint8_t>((off == 1 ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1F)));
                p.insert(p.end(), nal.begin() + static_cast<long>(off), nal.begin() + static_cast<long>(off + n));
                packets.push_back(p);
                off += n;
            }
        }
        for (const Bytes& p : packets)
            payloadBytes += p.size() - 12;
    }
};

// Built on the first call, which both callers make ahead of their timed loops. The object itself
// is not const, and the renumbering through const_cast relies on that.
const RtpStream& rtpStream()
{
    static RtpStream s;
    return s;
}

// Feeds the packets one by one and takes a frame out whenever PutPacket answers 1, then resets for
// the next. The packets are renumbered in place, so the shared stream keeps its last numbers after
// the run.
void BM_RtpToFrames_H264_1080p(benchmark::State& state)
{
    const RtpStream& s = rtpStream();
    Bytes frame(1 << 20);
    std::uint16_t seqBase = 0;
    CRtp2Frame rtp;
    rtp.setParam(rtpEncH264, 96, 0, 1, 90000);
    std::size_t frames = 0;
    for (auto _ : state) {
        for (const Bytes& src : s.packets) {
            // Sequence numbers run on across rounds.
            Bytes& p = const_cast<Bytes&>(src);
            // Adds to the number already stored in the packet, modulo 65536.
            std::uint16_t seq = static_cast<std::uint16_t>(((p[2] << 8) | p[3]) + seqBase);
            p[2] = static_cast<std::uint8_t>(seq >> 8);
            p[3] = static_cast<std::uint8_t>(seq);
            int r = rtp.PutPacket(p.data(), static_cast<int>(p.size()));
            if (r == 1) {
                int n = rtp.GetFrameLength();
                benchmark::DoNotOptimize(rtp.GetFrame(frame.data(), static_cast<int>(frame.size()), nullptr));
                benchmark::DoNotOptimize(n);
                rtp.Reset();
                ++frames;
            }
        }
        // Zero in the first round, then the packet count. As the stored numbers have already
        // moved, adding 567 each time gives first numbers of 0, 567, 1134 and so on, without a gap
        // that would look like loss.
        seqBase = static_cast<std::uint16_t>(s.packets.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payloadBytes));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RtpToFrames_H264_1080p);

// Baseline: every payload byte copied once into a frame buffer.
void BM_MemcpyPayloadOnce(benchmark::State& state)
{
    const RtpStream& s = rtpStream();
    Bytes frame(1 << 20);
    for (auto _ : state) {
        std::size_t off = 0;
        for (const Bytes& p : s.packets) {
            std::memcpy(frame.data() + off, p.data() + 12, p.size() - 12);
            off += p.size() - 12;
            // The marker ends a frame, so the next one overwrites the buffer from its start. The
            // largest frame, IDR with SPS and PPS, is about 150 KB and fits the 1 MiB buffer.
            if (p[1] & 0x80) {
                benchmark::DoNotOptimize(frame.data());
                off = 0;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payloadBytes));
}
BENCHMARK(BM_MemcpyPayloadOnce);

const Bytes& tsFile()
{
    // Read once and shared, so both demuxers work on the same bytes and file access stays out of
    // their timed loops.
    static Bytes ts = readFixture("h264_aac.ts");
    return ts;
}

void BM_TsDemux_CTs2Frame(benchmark::State& state)
{
    const Bytes& ts = tsFile();
    Bytes frame(CTs2Frame::frameBufferSize);
    std::size_t frames = 0;
    for (auto _ : state) {
        // A new demuxer for each pass, so no state from the end of the file reaches its beginning.
        // Its construction is part of the measured time.
        CTs2Frame demux;
        // Steps by whole 188-byte TS packets; a shorter tail is left out.
        for (std::size_t off = 0; off + 188 <= ts.size(); off += 188) {
            int r = demux.PutPacket(ts.data() + off, 188, 0);
            // On 2 the collected frame is taken out first, and after the reset the same packet is
            // put in again, since it belongs to the next frame. Without the second call that frame
            // would lose its beginning.
            if (r == 2) {
                demux.GetFrame(frame.data(), static_cast<int>(frame.size()), nullptr);
                demux.Reset();
                demux.PutPacket(ts.data() + off, 188, 0);
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ts.size()));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TsDemux_CTs2Frame);

// Read position for libavformat's callback; a new one per pass starts again at byte 0.
struct MemReader
{
    const Bytes* data;
    std::size_t pos;
};

// Gives libavformat at most size bytes and moves the position on. The end is reported as
// AVERROR_EOF, not as a count of 0. A 40000-byte file asked for 32768 at a time yields 32768, then
// 7232, then the end.
int readPacket(void* opaque, std::uint8_t* buf, int size)
{
    MemReader* m = static_cast<MemReader*>(opaque);
    std::size_t left = m->data->size() - m->pos;
    if (left == 0)
        return AVERROR_EOF;
    std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(buf, m->data->data() + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}

void BM_TsDemux_Libavformat(benchmark::State& state)
{
    const Bytes& ts = tsFile();
    av_log_set_level(AV_LOG_QUIET);
    // Naming the format up front spares the open call from probing for it.
    const AVInputFormat* mpegts = av_find_input_format("mpegts");
    std::size_t frames = 0;
    for (auto _ : state) {
        MemReader m{&ts, 0};
        // Has to come from av_malloc, because libavformat may free this buffer and put another in
        // its place.
        std::uint8_t* ioBuf = static_cast<std::uint8_t*>(av_malloc(32768));
        AVIOContext* io = avio_alloc_context(ioBuf, 32768, 0, &m, readPacket, nullptr, nullptr);
        AVFormatContext* fmt = avformat_alloc_context();
        fmt->pb = io;
        if (avformat_open_input(&fmt, nullptr, mpegts, nullptr) < 0) {
            state.SkipWithError("avformat_open_input failed");
            break;
        }
        // Counted as ours counts: frames from the first video frame's place
        // in the file on (nothing is collected before it), without each
        // stream's last frame, which only a next frame start would close.
        AVPacket* pkt = av_packet_alloc();
        // Positions are kept until the file is read through, because the first video position is
        // known only then.
        std::vector<std::pair<int, std::int64_t>> seen;  // stream, file position
        std::int64_t firstVideo = -1;
        while (av_read_frame(fmt, pkt) >= 0) {
            seen.emplace_back(pkt->stream_index, pkt->pos);
            if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && pkt->pos >= 0 &&
                (firstVideo < 0 || pkt->pos < firstVideo))
                firstVideo = pkt->pos;
            av_packet_unref(pkt);
        }
        std::size_t perStream[8] = {};
        // Packets of unknown position (-1) drop out once a video position was found. Stream
        // indexes from 8 up are not counted.
        for (const auto& p : seen)
            if (p.first >= 0 && p.first < 8 && p.second >= firstVideo)
                ++perStream[p.first];
        // With 25 video frames and 44 audio frames, 3 of them ahead of the first video, this gives
        // 24 + 40 = 64.
        for (std::size_t n : perStream)
            frames += n > 0 ? n - 1 : 0;
        av_packet_free(&pkt);
        avformat_close_input(&fmt);
        // Frees the buffer the context holds now, which need not be ioBuf. Closing the input
        // leaves a caller-supplied context alone, so buffer and context are released here, after
        // the close.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ts.size()));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TsDemux_Libavformat);

// Returns the first NAL of the wanted type, from its header byte up to the next start code, or an
// empty vector if there is none. In 00 00 01 67 42 00 00 01 68 CE, type 7 yields 67 42. The type
// reader is a plain function pointer, so the lambdas passed in must not capture.
Bytes nalAfterStartCode(const Bytes& es, int (*typeOf)(std::uint8_t), int type)
{
    for (std::size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && typeOf(es[i + 3]) == type) {
            std::size_t j = i + 3;
            while (j + 3 < es.size() && !(es[j] == 0 && es[j + 1] == 0 && es[j + 2] == 1))
                ++j;
            return Bytes(es.begin() + static_cast<long>(i + 3), es.begin() + static_cast<long>(j));
        }
    return Bytes();
}

void BM_H264ParseSps(benchmark::State& state)
{
    Bytes sps = nalAfterStartCode(readFixture("h264_1080p.h264"), [](std::uint8_t b) { return b & 0x1F; }, 7);
    int w, h, m;
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane_stmp_H264ParseSps(sps.data(), static_cast<int>(sps.size()), &w, &h, &m));
}
BENCHMARK(BM_H264ParseSps);

void BM_H265SpsSize(benchmark::State& state)
{
    // The H.265 type sits in bits 1 to 6 of the first header byte: 0x42 gives 33, the SPS.
    Bytes nal = nalAfterStartCode(readFixture("h265_1080p.hevc"), [](std::uint8_t b) { return (b >> 1) & 0x3F; }, 33);
    Bytes sps(nal.size());
    // Emulation bytes are stripped before timing, so the loop measures the size parser alone.
    // Stripping never lengthens the data, so a buffer of the NAL's size is enough.
    sps.resize(orvane_stmp_StripEmulation(nal.data(), nal.size(), sps.data(), sps.size()));
    int w, h;
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane_stmp_H265SpsSize(sps.data(), static_cast<int>(sps.size()), &w, &h));
}
BENCHMARK(BM_H265SpsSize);

void BM_Mpeg2ProbeHeader(benchmark::State& state)
{
    Bytes es = readFixture("mpeg2_25.m2v");
    // Keeps the head of the clip, so the call sees a short header-sized input and not the whole
    // file.
    es.resize(256);
    int w, h, r, t;
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane_stmp_Mpeg2ProbeHeader(es.data(), static_cast<int>(es.size()), &w, &h, &r, &t));
}
BENCHMARK(BM_Mpeg2ProbeHeader);

void BM_Mpeg4ProbeSize(benchmark::State& state)
{
    Bytes es = readFixture("mpeg4_352x288.m4v");
    es.resize(128);
    int w, h;
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane_stmp_Mpeg4ProbeSize(es.data(), static_cast<int>(es.size()), &w, &h));
}
BENCHMARK(BM_Mpeg4ProbeSize);

void BM_H264FrameType(benchmark::State& state)
{
    Bytes es = readFixture("h264_1080p.h264");
    // Unlike the two probes above, the call gets the whole file.
    for (auto _ : state)
        benchmark::DoNotOptimize(orvane_stmp_H264FrameType(es.data(), static_cast<int>(es.size())));
}
BENCHMARK(BM_H264FrameType);

} // namespace
