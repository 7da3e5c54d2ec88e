#ifndef DEVSIM_OVIPCODEC_H
#define DEVSIM_OVIPCODEC_H

// A small, independent codec for the device RPC frame: a 32-byte header of
// little-endian 32-bit fields (headerLength, magic "OVIP", session,
// requestId, packetLength, packetIndex, bodyLength, extLength) followed by up
// to 32768 payload bytes. A message's payload is its JSON text followed by
// its attachment, cut into packets in order.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <json/value.h>

namespace DevSim {

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kMaxPayload = 32768;
constexpr uint32_t kMaxTotal = 0x20000000;

struct FrameHeader
{
    uint32_t headerLength = kHeaderSize;
    char magic[4] = {'O', 'V', 'I', 'P'};
    uint32_t session = 0;
    uint32_t requestId = 0;
    uint32_t packetLength = 0;
    uint32_t packetIndex = 0;
    uint32_t bodyLength = 0;
    uint32_t extLength = 0;
};

// Appends the 32 header bytes.
void putHeader(const FrameHeader& header, std::string& out);
// Reads 32 header bytes.
FrameHeader getHeader(const unsigned char* bytes);

// The packets of one message. maxPayload (1..32768) sets the payload per
// packet; a message with no payload is one empty packet. magic must be four
// characters.
std::string frameMessage(const std::string& text, const std::string& attachment,
                         uint32_t session, uint32_t requestId,
                         uint32_t maxPayload = kMaxPayload, const char* magic = "OVIP");

// One received message.
struct Message
{
    std::string text;                 // the JSON text as sent (bodyLength bytes)
    std::string attachment;           // extLength bytes
    std::vector<FrameHeader> packets; // the header of every packet, in order
    Json::Value json;                 // the parsed text; null when it did not parse
    bool parsed = false;
};

// Rebuilds messages from a byte stream. Strict: every message starts with
// packet index 0, later packets count up and repeat the first one's totals,
// no packet carries more than 32768 bytes or more than the message lacks,
// and totals stay within 0x20000000.
class Decoder
{
public:
    enum { resultOk = 1, resultBadMagic = 0, resultError = -1 };

    // Consumes the bytes; after a non-ok result the decoder stays failed.
    int feed(const char* data, size_t length);
    bool pop(Message& out);
    size_t ready() const { return m_ready.size(); }
    const std::string& error() const { return m_error; }
    void reset();

private:
    int fail(int result, const std::string& why);
    void finishMessage();

    unsigned char m_head[kHeaderSize] = {};
    size_t m_headFill = 0;
    bool m_inMessage = false;
    FrameHeader m_first;
    FrameHeader m_current;
    uint32_t m_packetLeft = 0;
    Message m_building;
    std::deque<Message> m_ready;
    int m_failed = resultOk;
    std::string m_error;
};

} // namespace DevSim

#endif
