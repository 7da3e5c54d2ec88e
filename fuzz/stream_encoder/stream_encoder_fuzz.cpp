// Arbitrary bytes as own frames into the stream encoder of every
// destination: the first bytes pick the destination, frame type, options
// and encode type, the rest is the frame. Every output must fit its frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/StreamEnc.h"

using namespace Orvane::StreamSvr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 262144)
        return 0;
    // Each table has a power-of-two length and its index is masked to match, so any byte picks a
    // valid entry: with data[0] = 0x0D, the low two bits pick streamTs and the next three pick
    // 'J'.
    static const int kDst[4] = {streamRtp, streamTs, streamPs, streamTsOverRtp};
    static const int kTypes[8] = {'I', 'P', 'A', 'J', 'M', 'B', 1, 2};
    static const std::uint32_t kEnc[8] = {1, 2, 3, 5, 7, 11, 14, 9};
    int dst = kDst[data[0] & 3];
    int type = kTypes[(data[0] >> 2) & 7];
    std::uint8_t opts = data[1];
    CStreamParser* enc = CStreamParser::Create(streamFrameAuto, dst);
    if (!enc)
        std::abort();
    RtpPackState st;
    st.encodeType = kEnc[data[2] & 7];
    st.payloadType = 96;
    st.flags = (opts & 1) ? RtpPackState::flagWholeOwnFrames : 0;
    if (opts & 2) {
        // The last two bytes give the length in 32-bit words: 3 words are 12 bytes behind the
        // 4-byte header. So 16 bytes hold the whole extension, while 8 bytes stop before its
        // stated end.
        std::uint8_t ext[16] = {0xAB, 0xAC, 0, 3};
        st.flags |= RtpPackState::flagExtension;
        st.setExtension(ext, (opts & 4) ? 16 : 8);
    }
    enc->SetParam(st);
    enc->SetParam(TsMuxParam{kEnc[data[3] & 7], (data[3] & 8) ? 14u : 0xFFFFFFFFu, 1u + ((data[3] >> 4) & 7)});
    enc->SetParam(PsMuxParam{kEnc[data[3] & 7], 14u, 1000u + data[2] * 100u, 0});
    InterleaveParam il;
    il.enable = (opts >> 3) & 1;
    il.perPacket = (opts >> 4) & 1;
    il.channel = 4;
    enc->SetParam(il);
    CMediaFrame frame(static_cast<std::uint32_t>(size - 4), 0);
    frame.resize(static_cast<std::uint32_t>(size - 4));
    if (size > 4)
        std::memcpy(frame.getBuffer(), data + 4, size - 4);
    frame.setType(type);
    // The same frame goes in twice, 40 apart in time stamp, so the second round meets whatever the
    // encoder kept from the first.
    for (int round = 0; round < 2; ++round) {
        frame.setTimeStamp(static_cast<std::uint32_t>(round * 40), 0, 0);
        if (enc->Input(frame) != 1000)
            continue;
        for (int n = 0; n < 100000; ++n) {
            CMediaFrame out = enc->Output();
            if (!out.valid())
                break;
            if (il.enable && il.perPacket) {
                // Back-to-back prefixed packets that exactly fill the frame.
                std::uint32_t off = 0;
                const std::uint8_t* p = out.getBuffer();
                // The bound keeps all four prefix bytes readable. A length of 100 moves off by
                // 104. A length that is too long carries off past the size, and one to three
                // leftover bytes end the loop early, so both fail the equality test below.
                while (off + 4 <= out.size()) {
                    if (p[off] != '$')
                        std::abort();
                    off += 4 + getBe16(p + off + 2);
                }
                if (off != out.size())
                    std::abort();
            }
        }
    }
    RtpPackState now;
    enc->GetParam(now);
    delete enc;
    return 0;
}
