/*
 * Packs text and attachment into packets with 32-byte headers, and rebuilds messages from a byte
 * stream cut at arbitrary points. On the way out, frameMessage slices the joined payload and puts
 * a header before every slice. On the way in, Decoder::feed gathers a header, checks it, then
 * shares the payload between text and attachment until both totals are met; finishMessage parses
 * the text and queues the message for pop. The first error sticks: feed refuses further input
 * until reset is called.
 */
#include "devsim/OvipCodec.h"

#include <cstring>

#include <json/reader.h>

namespace DevSim {

namespace {

// Least significant byte first, whatever the host's byte order: 0x12345678 goes out as 78 56 34
// 12.
void put32(std::string& out, uint32_t v)
{
    char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                 static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    out.append(b, 4);
}

uint32_t get32(const unsigned char* p)
{
    // Widening before the shift matters: a byte of 0x80 or more shifted by 24 would overflow a
    // signed int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

// The field order is the wire layout, and getHeader reads the same offsets, so the two must change
// together.
void putHeader(const FrameHeader& h, std::string& out)
{
    put32(out, h.headerLength);
    out.append(h.magic, 4);
    put32(out, h.session);
    put32(out, h.requestId);
    put32(out, h.packetLength);
    put32(out, h.packetIndex);
    put32(out, h.bodyLength);
    put32(out, h.extLength);
}

FrameHeader getHeader(const unsigned char* p)
{
    FrameHeader h;
    h.headerLength = get32(p);
    std::memcpy(h.magic, p + 4, 4);
    h.session = get32(p + 8);
    h.requestId = get32(p + 12);
    h.packetLength = get32(p + 16);
    h.packetIndex = get32(p + 20);
    h.bodyLength = get32(p + 24);
    h.extLength = get32(p + 28);
    return h;
}

// With 5 text bytes, 3 attachment bytes and maxPayload 4, two packets result: the first holds 4
// text bytes, the second the last text byte and the whole attachment. Both headers carry the full
// totals 5 and 3.
std::string frameMessage(const std::string& text, const std::string& attachment,
                         uint32_t session, uint32_t requestId, uint32_t maxPayload,
                         const char* magic)
{
    if (maxPayload == 0 || maxPayload > kMaxPayload)
        maxPayload = kMaxPayload;
    const std::string payload = text + attachment;
    FrameHeader h;
    // A null or short magic leaves the header's default in place.
    if (magic && std::strlen(magic) >= 4)
        std::memcpy(h.magic, magic, 4);
    h.session = session;
    h.requestId = requestId;
    h.bodyLength = static_cast<uint32_t>(text.size());
    h.extLength = static_cast<uint32_t>(attachment.size());
    std::string out;
    out.reserve(payload.size() + (payload.size() / maxPayload + 1) * kHeaderSize);
    size_t offset = 0;
    // The body runs at least once, so an empty message still yields one header with packetLength
    // 0.
    do {
        size_t n = std::min<size_t>(maxPayload, payload.size() - offset);
        h.packetLength = static_cast<uint32_t>(n);
        putHeader(h, out);
        out.append(payload, offset, n);
        offset += n;
        ++h.packetIndex;
    } while (offset < payload.size());
    return out;
}

int Decoder::fail(int result, const std::string& why)
{
    m_failed = result;
    m_error = why;
    return result;
}

// Also drops finished messages that were not yet popped.
void Decoder::reset()
{
    m_headFill = 0;
    m_inMessage = false;
    m_packetLeft = 0;
    m_building = Message();
    m_ready.clear();
    m_failed = resultOk;
    m_error.clear();
}

// Text that is not valid JSON is no framing error: the message is still queued, with parsed false
// and json null.
void Decoder::finishMessage()
{
    Message& m = m_building;
    Json::Reader reader;
    try {
        m.parsed = reader.parse(m.text.data(), m.text.data() + m.text.size(), m.json, false);
    } catch (...) {
        m.parsed = false;
    }
    if (!m.parsed)
        m.json = Json::Value();
    m_ready.push_back(std::move(m));
    // A moved-from Message has unspecified contents, so the next one starts from a fresh object.
    m_building = Message();
    m_inMessage = false;
}

int Decoder::feed(const char* data, size_t length)
{
    if (m_failed != resultOk)
        return m_failed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    while (length > 0) {
        if (m_headFill < kHeaderSize) {
            size_t n = std::min(length, kHeaderSize - m_headFill);
            std::memcpy(m_head + m_headFill, p, n);
            m_headFill += n;
            p += n;
            length -= n;
            if (m_headFill < kHeaderSize)
                break;
            FrameHeader h = getHeader(m_head);
            if (std::memcmp(h.magic, "OVIP", 4) != 0)
                return fail(resultBadMagic, "wrong magic");
            if (h.headerLength != kHeaderSize)
                return fail(resultError, "headerLength is not 32");
            if (h.packetLength > kMaxPayload)
                return fail(resultError, "packet longer than 32768");
            if (!m_inMessage) {
                if (h.packetIndex != 0)
                    return fail(resultError, "first packet index is not 0");
                if (h.bodyLength > kMaxTotal || h.extLength > kMaxTotal)
                    return fail(resultError, "totals above 0x20000000");
                m_first = h;
                m_inMessage = true;
                // The reservation stops at 1 MiB, so a header announcing a huge body does not
                // claim that memory before its bytes arrive.
                m_building.text.reserve(std::min<uint32_t>(h.bodyLength, 1u << 20));
            } else if (h.packetIndex != m_current.packetIndex + 1 || h.bodyLength != m_first.bodyLength
                       || h.extLength != m_first.extLength || h.session != m_first.session
                       || h.requestId != m_first.requestId) {
                return fail(resultError, "packet does not continue its message");
            }
            // Summed in 64 bits so that the comparison cannot wrap.
            uint64_t have = m_building.text.size() + m_building.attachment.size();
            uint64_t total = uint64_t(h.bodyLength) + h.extLength;
            if (have + h.packetLength > total)
                return fail(resultError, "packet carries more than the message lacks");
            m_current = h;
            m_building.packets.push_back(h);
            m_packetLeft = h.packetLength;
        }
        // Reached even when the header used up the input, which lets a packet without payload
        // complete here.
        size_t n = std::min<size_t>(length, m_packetLeft);
        size_t textLack = m_first.bodyLength - m_building.text.size();
        size_t toText = std::min(n, textLack);
        m_building.text.append(reinterpret_cast<const char*>(p), toText);
        m_building.attachment.append(reinterpret_cast<const char*>(p) + toText, n - toText);
        p += n;
        length -= n;
        m_packetLeft -= static_cast<uint32_t>(n);
        if (m_packetLeft == 0) {
            // The next byte starts a new header. If the totals are not met, m_inMessage stays true
            // and that header must continue this message.
            m_headFill = 0;
            if (m_building.text.size() == m_first.bodyLength
                && m_building.attachment.size() == m_first.extLength)
                finishMessage();
        }
    }
    return resultOk;
}

// Oldest message first; out is untouched when none is ready. Messages completed before an error
// can still be fetched.
bool Decoder::pop(Message& out)
{
    if (m_ready.empty())
        return false;
    out = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

} // namespace DevSim
