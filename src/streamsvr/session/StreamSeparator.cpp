/*
 * Keeps the receive buffer and cut state that the stream separators work on, and supplies the
 * helpers they cut with. A round runs from GetBuffer, which hands out the free tail of the buffer,
 * through the derived class's separate to getPackets. Standard cuts build units with take and
 * textElement and finish in endRound, which moves the uncut bytes to the front. The state sits
 * behind a shared pointer, so getStatus and setStatus can carry it from one separator to another.
 */
#include "streamsvr/session/StreamSeparator.h"

#include <cstring>

#include "netframework/StrParser.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Spelled in capitals because isMessageStart folds only the received byte; a word with a small
// letter here would never match.
const char* const messageStarts[] = {"RTSP/",  "OPTIONS", "GET_PARAMETER", "DESCRIBE",      "SETUP",
                                     "PLAY",   "PAUSE",   "TEARDOWN",      "SET_PARAMETER", "ANNOUNCE"};

char upper(std::uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
}

} // namespace

IStreamSeparator::SeparatorStatus::SeparatorStatus()
    : m_buf(nullptr),
      m_packet_buf(bufferSize),
      m_recv_len(0),
      m_packets(initialPackets),
      m_packet_max_num(initialPackets),
      m_packet_num(0),
      m_buf_len(bufferSize),
      m_parsed_len(0),
      m_words(new SeparatorWords),
      m_frame_end(m_words->frameEnd)
{
    // Without memory m_buf stays null, which GetBuffer reports as no room, so construction itself
    // does not fail.
    if (m_packet_buf.valid())
        m_buf = m_packet_buf.getBuffer();
}

IStreamSeparator::SeparatorStatus::~SeparatorStatus() {}

// Stopping at the first empty frame relies on units being filled from element 0 without gaps; a
// valid frame behind a gap would survive into the next round. m_partial is left alone, since a
// packet may span several rounds.
void IStreamSeparator::SeparatorStatus::clearRound()
{
    for (SeparatedPacket& p : m_packets) {
        if (!p.frame.valid())
            break;
        p.frame = CMediaFrame();
    }
    m_packet_num = 0;
}

// The resize may move the elements, so pointers from getPackets and references into m_packets are
// invalid afterwards.
void IStreamSeparator::SeparatorStatus::growPackets()
{
    m_packets.resize(m_packets.size() + initialPackets);
    m_packet_max_num = static_cast<std::int32_t>(m_packets.size());
}

IStreamSeparator::IStreamSeparator() : m_status(new SeparatorStatus) {}

IStreamSeparator::~IStreamSeparator() {}

// With 32768 bytes of buffer and 1000 held, the caller gets m_buf + 1000 and room for 31768.
std::uint8_t* IStreamSeparator::GetBuffer(int* len)
{
    SeparatorStatus& st = *m_status;
    if (st.m_buf && st.m_recv_len < st.m_buf_len) {
        *len = static_cast<int>(st.m_buf_len - st.m_recv_len);
        return st.m_buf + st.m_recv_len;
    }
    *len = 0;
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "StreamSeparator have not enough buffer(%d) to recv(%d)\n",
                      static_cast<int>(st.m_recv_len), static_cast<int>(st.m_buf_len));
    return nullptr;
}

void IStreamSeparator::setCopyOptimizing(bool) {}

void IStreamSeparator::getStatus(StatusPtr& out) const
{
    out = m_status;
}

int IStreamSeparator::setStatus(const StatusPtr& status)
{
    if (!status) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid parameter. \n");
        return -1;
    }
    // The old record is released here, but lives on while someone else shares it.
    m_status = status;
    normalise();
    return 0;
}

void IStreamSeparator::normalise()
{
    SeparatorStatus& st = *m_status;
    // Standard means that nothing is marked as cut and m_buf is the start of the record's own
    // packet; such a record is taken unchanged, held bytes included.
    bool standard = st.m_parsed_len == 0 && (!st.m_packet_buf.valid() || st.m_buf == st.m_packet_buf.getBuffer());
    if (standard && !st.m_buf_owner)
        return;
    // A record left by a copy-saving separator: its uncut bytes go to the
    // start of a buffer of their own; elements handed out keep the old
    // buffers through their owners.
    std::uint32_t uncut = st.m_recv_len > st.m_parsed_len ? st.m_recv_len - st.m_parsed_len : 0;
    // With 5000 bytes received and 4200 cut, 800 are carried over into a buffer of the usual
    // 32768; only a larger remainder makes the buffer grow.
    std::uint32_t size = uncut > bufferSize ? uncut : static_cast<std::uint32_t>(bufferSize);
    Memory::CPacket fresh(size);
    if (fresh.valid() && st.m_buf)
        std::memcpy(fresh.getBuffer(), st.m_buf + st.m_parsed_len, uncut);
    // Replaced only after the copy, because m_buf may point into the old packet. If the allocation
    // failed, the record ends up with no buffer and no held bytes.
    st.m_packet_buf = fresh;
    st.m_buf = fresh.valid() ? fresh.getBuffer() : nullptr;
    st.m_buf_len = size;
    st.m_recv_len = fresh.valid() ? uncut : 0;
    st.m_parsed_len = 0;
    st.m_frame_end = 0;
    st.m_words->state = 0;
    // Released last: until the copy is done this owner may be what keeps the source bytes alive.
    st.m_buf_owner.reset();
}

SeparatedPacket* IStreamSeparator::getPackets(int* num)
{
    *num = m_status->m_packet_num;
    return m_status->m_packets.data();
}

bool IStreamSeparator::isMessageStart(const std::uint8_t* data, std::size_t held)
{
    for (const char* word : messageStarts) {
        std::size_t n = std::strlen(word);
        // A word that has only partly arrived does not count, so false can also mean that more
        // bytes are needed: "PLA" fails, "PLAY" matches.
        if (held < n)
            continue;
        std::size_t i = 0;
        while (i < n && upper(data[i]) == word[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

int IStreamSeparator::headerEnd(const std::uint8_t* p, std::uint32_t held)
{
    const char* s = reinterpret_cast<const char*>(p);
    const char* end = NetFramework::CStrParser::FindString(s, static_cast<int>(held), "\r\n\r\n", 4);
    // The 4 adds the blank line itself, so the result is the header's full length and the offset
    // at which a body starts.
    return end ? static_cast<int>(end - s) + 4 : 0;
}

std::int64_t IStreamSeparator::contentLength(const std::uint8_t* p, int headerLen)
{
    const char* s = reinterpret_cast<const char*>(p);
    static const char name[] = "Content-Length";
    const char* at = NetFramework::CStrParser::FindStringNoCase(s, headerLen, name, sizeof name - 1);
    if (!at)
        return 0;
    // The value line: from the name to its "\r\n" (the header's last line
    // ends in the "\r\n\r\n", whose first "\r\n" is found the same way).
    const char* end = s + headerLen - 2;
    const char* eol = NetFramework::CStrParser::FindString(at, static_cast<int>(end - at), "\r\n", 2);
    if (eol)
        end = eol;
    // Whatever stands between the name and the first digit is skipped. In "Content-Length: 42"
    // that is the colon and the space; in "Content-Length: -5" the skip ends on 5, and the byte
    // before it reveals the sign.
    const char* d = at + sizeof name - 1;
    while (d < end && !(*d >= '0' && *d <= '9'))
        ++d;
    if (d == end) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "offset:%d is invalid, and there is no number.\n",
                          static_cast<int>(d - at));
        return -1;
    }
    if (d[-1] == '-') {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "prevChar:%c or offset:%d is invalid, and there is a negative number.\n", '-',
                          static_cast<int>(d - at));
        return -1;
    }
    std::uint64_t value = 0;
    for (; d < end && *d >= '0' && *d <= '9'; ++d) {
        std::uint64_t digit = static_cast<std::uint64_t>(*d - '0');
        // Tested before multiplying, so value never exceeds INT64_MAX. With 922337203685477580 so
        // far, a next digit 7 gives exactly the maximum and passes, while 8 is refused.
        if (value > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "content_len:%d is invalid.\n", -1);
            return -1;
        }
        value = value * 10 + digit;
    }
    return static_cast<std::int64_t>(value);
}

CMediaFrame IStreamSeparator::textFrame(const std::uint8_t* p, std::uint32_t n)
{
    // One byte more than the text is reserved for the terminator. For 100 bytes the frame takes
    // 101 and is then resized to 100, leaving the zero just behind the counted text for string
    // functions.
    CMediaFrame f(n + 1, CMediaFrame::memPacket);
    if (!f.valid() || f.getBuffer() == nullptr)
        return CMediaFrame();
    static const std::uint8_t zero = 0;
    f.setBuffer(p, n);
    f.setBuffer(&zero, 1);
    f.resize(n);
    return f;
}

bool IStreamSeparator::textElement(SeparatedPacket& e, const std::uint8_t* p, std::uint32_t n)
{
    e.frame = textFrame(p, n);
    e.channel = -1;
    e.length = static_cast<std::int32_t>(n);
    return e.frame.valid();
}

// A false result means that all held bytes were used up. With 300 held and 1000 wanted, 300 are
// appended and held becomes 0; the caller must ask for the remaining 700 next time, as want is not
// updated.
bool IStreamSeparator::take(CMediaFrame& frame, std::uint8_t*& p, std::uint32_t& held, std::uint32_t want)
{
    if (held < want) {
        frame.setBuffer(p, held);
        p += held;
        held = 0;
        return false;
    }
    frame.setBuffer(p, want);
    p += want;
    held -= want;
    return true;
}

int IStreamSeparator::endRound(int count, const std::uint8_t* p, std::uint32_t held)
{
    // A failed round leaves the buffer as it is.
    if (count < 0)
        return count;
    SeparatorStatus& st = *m_status;
    // The remainder can overlap its destination, hence memmove; nothing moves when it already
    // starts the buffer.
    if (held > 0 && p != st.m_buf)
        std::memmove(st.m_buf, p, held);
    return count;
}

// outSize must be at least 1, as the closing zero is written in every case. A backslash is escaped
// too, so a literal one cannot be mistaken for the start of an escape.
void IStreamSeparator::escape(const std::uint8_t* p, std::uint32_t n, char* out, std::size_t outSize)
{
    static const char hex[] = "0123456789abcdef";
    std::size_t o = 0;
    for (std::uint32_t i = 0; i < n && o + 1 < outSize; ++i) {
        std::uint8_t c = p[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            // An escape needs four characters plus the closing zero; when they do not fit, the
            // text ends here rather than with half an escape.
            out[o++] = static_cast<char>(c);
        } else if (o + 4 < outSize) {
            out[o++] = '\\';
            out[o++] = 'x';
            out[o++] = hex[c >> 4];
            out[o++] = hex[c & 15];
        } else {
            break;
        }
    }
    out[o] = '\0';
}

} // namespace StreamSvr
} // namespace Orvane
