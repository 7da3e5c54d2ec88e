// Helpers of the transformat tests: own frames built from the format, and an
// RTMP de-chunker and FLV writer written from the RTMP and FLV formats (not
// from our packer).
#ifndef LUMA_TESTS_SUPPORT_RTMPTESTUTIL_H
#define LUMA_TESTS_SUPPORT_RTMPTESTUTIL_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/FixtureUtil.h"

namespace StreamAppTest {

using FormatTest::Bytes;

// Header values for ownFrame(), which works out the lengths and the check byte itself.
struct OwnFields
{
    std::uint8_t type = 0xFD;
    std::uint8_t subType = 0;
    std::uint8_t channel = 0;
    std::uint32_t sequence = 0;
    std::uint32_t dateTime = 0;  // packed local date and time
    std::uint16_t ms = 0;
    std::uint8_t extLength = 0;
};

// Low byte first whatever the host order: 0x01020304 is stored as 04 03 02 01.
inline void putLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An own frame: 24-byte basic header (check byte = sum of bytes 0..22),
// extLength zero bytes of extension, the payload and the trailer.
inline Bytes ownFrame(const OwnFields& f, const Bytes& payload)
{
    // The total covers header, extension, payload and the 8-byte trailer, and is written both at
    // offset 12 and in the last four bytes. A 100-byte payload without extension gives 24 + 0 +
    // 100 + 8 = 132.
    std::size_t total = 24 + f.extLength + payload.size() + 8;
    // The zero fill matters: header byte 7 and the extension are not written afterwards.
    Bytes b(total, 0);
    std::memcpy(b.data(), "OVAV", 4);
    b[4] = f.type;
    b[5] = f.subType;
    b[6] = f.channel;
    putLe32(&b[8], f.sequence);
    putLe32(&b[12], static_cast<std::uint32_t>(total));
    putLe32(&b[16], f.dateTime);
    b[20] = static_cast<std::uint8_t>(f.ms);
    b[21] = static_cast<std::uint8_t>(f.ms >> 8);
    b[22] = f.extLength;
    // Summed after all other header bytes are in place, modulo 256; a later change to bytes 0..22
    // would invalidate it.
    std::uint8_t sum = 0;
    for (int i = 0; i < 23; ++i)
        sum = static_cast<std::uint8_t>(sum + b[static_cast<std::size_t>(i)]);
    b[23] = sum;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty())
        std::memcpy(&b[24 + f.extLength], payload.data(), payload.size());
    std::memcpy(&b[total - 8], "ovav", 4);
    putLe32(&b[total - 4], static_cast<std::uint32_t>(total));
    return b;
}

// Packs from the top: year since 2000 in 6 bits, month 4, day 5, hour 5, minute 6, second 6.
// Nothing is masked, so a second of 64 would spill into the minutes. 2024-01-02 03:04:05 gives
// 0x60443105.
inline std::uint32_t packDate(int y, int mo, int d, int h, int mi, int s)
{
    return static_cast<std::uint32_t>(y - 2000) << 26 | static_cast<std::uint32_t>(mo) << 22 |
           static_cast<std::uint32_t>(d) << 17 | static_cast<std::uint32_t>(h) << 12 |
           static_cast<std::uint32_t>(mi) << 6 | static_cast<std::uint32_t>(s);
}

struct RtmpMessage
{
    int csid = 0;
    int type = 0;
    std::uint32_t msid = 0;
    std::uint32_t timestamp = 0;  // absolute, per chunk stream
    int firstChunkType = 0;
    bool extended = false;
    Bytes body;
};

// Reassembles RTMP chunks. A continuation chunk of a message whose header
// carried 0xFFFFFF repeats the 4-byte extended time stamp.
class RtmpDechunker
{
public:
    explicit RtmpDechunker(std::uint32_t chunkSize = 128) : m_chunkSize(chunkSize) {}

    // Applies from the next chunk parsed. feed() does not act on set-chunk-size messages, so the
    // caller has to pass the new size on before feeding chunks that use it.
    void setChunkSize(std::uint32_t n) { m_chunkSize = n; }

    // Takes whole chunks; false (with error set) on a malformed one.
    bool feed(const Bytes& data)
    {
        // Per-stream state outlives the call, so a message may be spread over several feeds if
        // each ends on a chunk boundary. After a failure the state may be half updated, while
        // messages completed earlier stay in the list.
        std::size_t i = 0;
        // i never passes data.size(), because each advance is checked first; the unsigned
        // subtraction therefore cannot wrap.
        auto need = [&](std::size_t n) {
            if (data.size() - i < n) {
                error = "truncated chunk at " + std::to_string(i);
                return false;
            }
            return true;
        };
        while (i < data.size()) {
            // The top two bits are the header format and the low six the chunk stream id: 0xC3 is
            // format 3 on stream 3. Ids 0 and 1 announce one or two further id bytes.
            int fmt = data[i] >> 6;
            int csid = data[i] & 0x3F;
            ++i;
            if (csid == 0) {
                if (!need(1))
                    return false;
                csid = 64 + data[i++];
            } else if (csid == 1) {
                if (!need(2))
                    return false;
                // The second byte is the high one: bytes 01 01 mean 64 + 1 + 256 = 321.
                csid = 64 + data[i] + (data[i + 1] << 8);
                i += 2;
            }
            Stream& s = m_streams[csid];
            if (fmt == 0 && !need(11))
                return false;
            if (fmt == 1 && !need(7))
                return false;
            if (fmt == 2 && !need(3))
                return false;
            // Nothing outstanding means this chunk starts a message; otherwise it continues the
            // one in progress on its stream, even if chunks of other streams came between.
            bool newMessage = s.left == 0;
            // A type-3 chunk has no header fields of its own and can only reuse those of an
            // earlier message.
            if (fmt == 3 && newMessage && !s.seen) {
                error = "type-3 chunk on a fresh chunk stream";
                return false;
            }
            if (fmt <= 2) {
                if (!newMessage) {
                    error = "new message header inside a message";
                    return false;
                }
                // Fields absent from the shorter formats keep the stream's previous values: type 1
                // inherits the message stream id, type 2 also the length and type.
                s.tsField = be24(&data[i]);
                i += 3;
                if (fmt <= 1) {
                    s.length = be24(&data[i]);
                    s.type = data[i + 3];
                    i += 4;
                }
                if (fmt == 0) {
                    // The message stream id is little-endian, unlike the other header fields.
                    s.msid = data[i] | data[i + 1] << 8 | data[i + 2] << 16 | static_cast<std::uint32_t>(data[i + 3]) << 24;
                    i += 4;
                }
            }
            std::uint32_t ts = s.tsField;
            // tsField is kept per stream, so type-3 chunks also come through here and consume
            // their repeated four bytes; inside a message the value read is not used.
            if (s.tsField == 0xFFFFFF) {
                if (!need(4))
                    return false;
                ts = be32(&data[i]);
                i += 4;
            }
            if (newMessage) {
                s.current = RtmpMessage();
                s.current.csid = csid;
                s.current.type = s.type;
                s.current.msid = s.msid;
                s.current.firstChunkType = fmt;
                s.current.extended = s.tsField == 0xFFFFFF;
                // Type 0 carries an absolute time, the others a delta, and a type-3 chunk that
                // starts a message applies the last one again: 1000, then type 1 with 40, then
                // type 3 gives 1000, 1040, 1080.
                s.timestamp = fmt == 0 ? ts : s.timestamp + ts;
                s.current.timestamp = s.timestamp;
                s.left = s.length;
                s.seen = true;
            }
            // A 300-byte message at chunk size 128 arrives as 128, 128 and 44 bytes. A zero-length
            // message completes at once with an empty body.
            std::uint32_t n = s.left < m_chunkSize ? s.left : m_chunkSize;
            if (!need(n))
                return false;
            s.current.body.insert(s.current.body.end(), data.begin() + static_cast<long>(i),
                                  data.begin() + static_cast<long>(i + n));
            i += n;
            ++chunks;
            s.left -= n;
            if (s.left == 0)
                messages.push_back(s.current);
        }
        return true;
    }

    // Grows over all feeds in order of completion, which on interleaved streams can differ from
    // the order of starting.
    std::vector<RtmpMessage> messages;
    std::string error;
    int chunks = 0;

private:
    static std::uint32_t be24(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }
    static std::uint32_t be32(const std::uint8_t* p)
    {
        // The top byte is widened before the shift, as shifting it as an int could reach the sign
        // bit.
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
    }

    struct Stream
    {
        // left is the number of body bytes still to come for current.
        std::uint32_t tsField = 0, length = 0, msid = 0, timestamp = 0, left = 0;
        int type = 0;
        bool seen = false;
        RtmpMessage current;
    };
    std::uint32_t m_chunkSize;
    std::map<int, Stream> m_streams;
};

// An FLV file (audio and video flags set) of the audio and video messages,
// time stamps made relative to the first one.
inline Bytes flvFile(const std::vector<RtmpMessage>& messages)
{
    // The 9-byte file header is followed by four zero bytes, the size of the non-existent tag
    // before the first.
    Bytes f = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    bool haveBase = false;
    std::uint32_t base = 0;
    for (const RtmpMessage& m : messages) {
        // 8 is audio and 9 video. Other messages are dropped before the base is chosen, so they do
        // not shift the time line.
        if (m.type != 8 && m.type != 9)
            continue;
        if (!haveBase) {
            base = m.timestamp;
            haveBase = true;
        }
        std::uint32_t ts = m.timestamp - base;
        std::uint32_t n = static_cast<std::uint32_t>(m.body.size());
        // The time stamp's low 24 bits come first and its top byte last: 0x01020304 is written as
        // 02 03 04 01. The closing three zeros are the stream id.
        std::uint8_t tag[11] = {static_cast<std::uint8_t>(m.type), static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                                static_cast<std::uint8_t>(ts >> 16), static_cast<std::uint8_t>(ts >> 8),
                                static_cast<std::uint8_t>(ts), static_cast<std::uint8_t>(ts >> 24), 0, 0, 0};
        f.insert(f.end(), tag, tag + 11);
        f.insert(f.end(), m.body.begin(), m.body.end());
        // Counts the 11-byte tag header and the body, but not these four bytes.
        std::uint32_t prev = n + 11;
        std::uint8_t p[4] = {static_cast<std::uint8_t>(prev >> 24), static_cast<std::uint8_t>(prev >> 16),
                             static_cast<std::uint8_t>(prev >> 8), static_cast<std::uint8_t>(prev)};
        f.insert(f.end(), p, p + 4);
    }
    return f;
}

// An SDP that asks for own frames (one video track).
inline std::string ownFrameSdp()
{
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=rec\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
           "a=packetization-supported:OV\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
}

// count own video frames (a key frame every 25), payloads of payloadSize
// bytes, sequence numbers from 0.
inline std::vector<std::string> ownFrames(int count, std::size_t payloadSize)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        OwnFields fields;
        fields.type = i % 25 == 0 ? 0xFD : 0xFC;
        fields.sequence = static_cast<std::uint32_t>(i);
        // 25 a second from 03:04:05; the seconds carry into the minutes and
        // hours (the packed fields would overflow past 63).
        int second = (3 * 60 + 4) * 60 + 5 + i / 25;
        // Frame 1375 is 55 seconds in, which makes 03:05:00.
        fields.dateTime = packDate(2024, 1, 2, second / 3600, second / 60 % 60, second % 60);
        // Runs from 0 to 960 in steps of 40 and restarts as the second advances.
        fields.ms = static_cast<std::uint16_t>(40 * (i % 25));
        // The fill byte is the frame index modulo 256, so neighbouring frames differ in content.
        Bytes payload(payloadSize, static_cast<std::uint8_t>(i));
        Bytes frame = ownFrame(fields, payload);
        // Built from iterators so that zero bytes in the frame do not end the string.
        out.emplace_back(frame.begin(), frame.end());
    }
    return out;
}

} // namespace StreamAppTest

#endif
