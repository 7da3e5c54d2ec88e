// The object layer's cost: the RTP stream decoder to own frames and to raw
// frames for one second of 1080p25 H.264, against copying the same bytes
// once; SDP parse and write of a two-media DESCRIBE body.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "streamsvr/format/Rtp2Frame.h"
#include "streamsvr/format/SdpParser.h"
#include "streamsvr/format/StreamDecRtp.h"

using namespace Orvane::StreamSvr;

namespace {

// Builds one synthetic second of RTP packets and runs it through the stream decoder, with the
// output format as the only difference between the two decoder benchmarks. The packets are made
// once, on first use, and shared read-only with the copy baseline, so all three report throughput
// on the same byte count. The SDP benchmark stands apart and works on a fixed text. Packet layout,
// clock rate and payload type in the generator must agree with the parameters given to the
// decoder.
typedef std::vector<std::uint8_t> Bytes;

// One second of 1080p25: an IDR of 150 KB behind SPS and PPS, then P frames
// of 25 KB, as FU-A packets of 1400 bytes, each in its own frame object.
struct Stream1080p
{
    std::vector<CMediaFrame> packets;
    // Counts whole packets with their RTP headers, although the baseline copies only what follows
    // the header.
    std::size_t bytes = 0;

    Stream1080p()
    {
        // The fixed seed gives the same content in every run, so results stay comparable.
        std::mt19937 rng(11);
        std::uint16_t seq = 0;
        auto add = [&](const Bytes& payload, std::uint32_t ts, bool marker) {
            // The 12-byte RTP header: version 2, marker and payload type 96 (0xE0 on the last
            // packet of a frame, 0x60 otherwise), then sequence number and timestamp, high byte
            // first, and the source identifier 01 02 03 04.
            Bytes p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), static_cast<std::uint8_t>(seq >> 8),
                       static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24),
                       static_cast<std::uint8_t>(ts >> 16), static_cast<std::uint8_t>(ts >> 8),
                       static_cast<std::uint8_t>(ts), 1, 2, 3, 4};
            ++seq;
            p.insert(p.end(), payload.begin(), payload.end());
            CMediaFrame f(static_cast<std::uint32_t>(p.size()), 0);
            f.resize(static_cast<std::uint32_t>(p.size()));
            std::memcpy(f.getBuffer(), p.data(), p.size());
            packets.push_back(f);
            bytes += p.size();
        };
        for (int frame = 0; frame < 25; ++frame) {
            // 90000 ticks per second over 25 frames make 3600 per frame, so the last frame has
            // 86400.
            std::uint32_t ts = 3600u * static_cast<std::uint32_t>(frame);
            // The parameter sets share the timestamp of the key frame and carry no marker, because
            // they belong to the same access unit.
            if (frame == 0) {
                add({0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0xC0, 0x44}, ts, false);
                add({0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0}, ts, false);
            }
            std::size_t size = frame == 0 ? 150000 : 25000;
            std::uint8_t nal = frame == 0 ? 0x65 : 0x41;
            // 150000 bytes make 108 packets, the last with 200 bytes; 25000 make 18, the last with
            // 1200. With the two parameter sets that is 542 packets.
            for (std::size_t off = 0; off < size; off += 1400) {
                std::size_t n = std::min<std::size_t>(1400, size - off);
                bool first = off == 0, last = off + n >= size;
                // The first byte keeps the upper three bits of the NAL header and sets type 28;
                // the second has the start and end flags and the real type. For 0x65 that is 0x7C,
                // then 0x85 at the start, 0x05 in the middle and 0x45 at the end.
                Bytes fu = {static_cast<std::uint8_t>((nal & 0xE0) | 28),
                            static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal & 0x1F))};
                for (std::size_t i = 0; i < n; ++i)
                    fu.push_back(static_cast<std::uint8_t>(rng()));
                // Only the last fragment gets the marker, which ends the frame.
                add(fu, ts, last);
            }
        }
    }
};

const Stream1080p& stream()
{
    static Stream1080p s;
    return s;
}

void decode(benchmark::State& state, int dst)
{
    const Stream1080p& s = stream();
    // The decoder is kept across iterations, so at each new pass it sees the sequence number go
    // from 541 back to 0 and the timestamp from 86400 to 0.
    CStreamDecRtp dec(streamRtp, dst);
    RtpStreamParam p;
    // Zeroes the whole structure first, so fields not set below have a defined value.
    std::memset(&p, 0, sizeof p);
    p.encodeType = rtpEncH264;
    p.payloadType = 96;
    p.ownEncodeType = 2;
    p.video.frameRate = 25;
    p.video.clockRate = 90000;
    p.audio.pairs[0] = {1, 2};
    dec.SetParam(p);
    std::size_t frames = 0;
    for (auto _ : state) {
        for (const CMediaFrame& pkt : s.packets) {
            // Most packets only add to a frame; output is fetched just when Input reports one
            // ready.
            if (dec.Input(pkt) == parserOutputReady) {
                CMediaFrame out = dec.Output();
                benchmark::DoNotOptimize(out.getBuffer());
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_StreamDecRtpToOwnFrames(benchmark::State& state) { decode(state, streamPrivateFrame); }
void BM_StreamDecRtpToRawFrames(benchmark::State& state) { decode(state, streamRawFrame); }

// The floor: every payload byte copied once into a frame-sized buffer.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const Stream1080p& s = stream();
    std::vector<std::uint8_t> frame(200000);
    for (auto _ : state) {
        std::size_t off = 0;
        for (const CMediaFrame& pkt : s.packets) {
            std::uint32_t n = pkt.size() - 12;
            // Starts again at the front when a packet does not fit. The key frame and its
            // parameter sets take 150235 bytes and each later frame 25036, so the first wrap comes
            // at the end of the third frame.
            if (off + n > frame.size())
                off = 0;
            std::memcpy(frame.data() + off, pkt.getBuffer() + 12, n);
            off += n;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
}

const char kDescribe[] =
    "v=0\r\no=- 2251938202 2251938202 IN IP4 0.0.0.0\r\ns=Media Server\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
    "a=control:*\r\na=packetization-supported:DH\r\na=rtppayload-supported:DH\r\na=range:npt=now-\r\n"
    "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=framerate:25.000000\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=640028;"
    "sprop-parameter-sets=Z2QAKKzZQHgCJ+XARAAAAwAEAAADAMg8YMZY,aOvjyyLA\r\na=recvonly\r\n"
    "m=audio 0 RTP/AVP 97\r\na=control:trackID=1\r\na=rtpmap:97 MPEG4-GENERIC/16000\r\n"
    "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;"
    "config=1408\r\na=recvonly\r\n";

void BM_SdpParseAndWrite(benchmark::State& state)
{
    CSdpParser p;
    for (auto _ : state) {
        p.parse(kDescribe);
        const char* out = p.getSdp();
        benchmark::DoNotOptimize(out);
    }
    // sizeof counts the terminating null, which is not part of the parsed text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (sizeof kDescribe - 1)));
}

} // namespace

BENCHMARK(BM_MemcpyBaseline);
BENCHMARK(BM_StreamDecRtpToOwnFrames);
BENCHMARK(BM_StreamDecRtpToRawFrames);
BENCHMARK(BM_SdpParseAndWrite);
