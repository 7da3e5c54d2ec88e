#include "streamapp/HttpTalkbackStreamSeparator.h"

#include <cstring>

#include "streamapp/LogRedact.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CMediaFrame;
using StreamSvr::CStreamLog;
using StreamSvr::SeparatedPacket;

namespace {

const char kHost[] = "HOST: Talk Server/1.0";
const char kOk[] = "HTTP/1.1 200 OK";
const char kUnauthorized[] = "HTTP/1.1 401 Unauthorized";
const char kForbidden[] = "HTTP/1.1 403 Forbidden";
const char kChallenge[] = "WWW-Authenticate: ";
const char kRequestLine[] = "/videotalk HTTP/1.1";
const std::size_t kChallengeMax = 511;

const char* find(const char* text, std::size_t length, const char* word)
{
    const void* at = ::memmem(text, length, word, std::strlen(word));
    return static_cast<const char*>(at);
}

// The text as a log line: credentials masked, bytes outside printable ASCII
// written as \xHH, cut to the log's line.
std::string forLog(const char* text, std::size_t length)
{
    std::string masked = redactForLog(text, length);
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : masked) {
        if (out.size() >= CStreamLog::maxLineLength / 2)
            break;
        if ((c >= 0x20 && c < 0x7f) || c == '\r' || c == '\n') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

int readTalkResponse(const char* text, std::size_t length, std::string* challenge)
{
    if (text == nullptr || !find(text, length, kHost))
        return 0;
    if (find(text, length, kOk))
        return 200;
    if (find(text, length, kUnauthorized)) {
        const char* at = find(text, length, kChallenge);
        if (!at) {
            STREAMSVR_LOG(CStreamLog::levelError, "invalid WWW-Authenticate, rsp:%s \n",
                          forLog(text, length).c_str());
            return 0;
        }
        const char* value = at + sizeof kChallenge - 1;
        const char* end = text + length;
        std::size_t n = 0;
        while (value + n < end && value[n] != '\r' && value[n] != '\n' && n < kChallengeMax)
            ++n;
        if (challenge)
            challenge->assign(value, n);
        return 401;
    }
    if (find(text, length, kForbidden))
        return 403;
    STREAMSVR_LOG(CStreamLog::levelError, "invalid code, rsp:%s \n", forLog(text, length).c_str());
    return 0;
}

CHttpTalkbackStreamSeparator::CHttpTalkbackStreamSeparator() {}

CHttpTalkbackStreamSeparator::~CHttpTalkbackStreamSeparator() {}

std::int64_t CHttpTalkbackStreamSeparator::textLength(const std::uint8_t* p, std::uint32_t held)
{
    const char* s = reinterpret_cast<const char*>(p);
    int header = headerEnd(p, held);
    if (header == 0) {
        // An answer or request echo may arrive in pieces; other bytes never
        // become one.
        static const char* const starts[] = {"HTTP/", "POST "};
        for (const char* w : starts) {
            std::size_t n = std::strlen(w);
            if (std::memcmp(s, w, held < n ? held : n) == 0)
                return 0;
        }
        return -1;
    }
    bool accepted = find(s, static_cast<std::size_t>(header), kRequestLine) ||
                    readTalkResponse(s, static_cast<std::size_t>(header), nullptr) != 0;
    if (!accepted)
        return -1;
    std::int64_t body = contentLength(p, header);
    if (body < 0 || body > bufferSize)
        return -1;
    std::int64_t total = header + body;
    return total <= held ? total : 0;
}

int CHttpTalkbackStreamSeparator::cut(std::uint32_t& pos)
{
    SeparatorStatus& st = *m_status;
    std::uint8_t* buf = st.m_buf;
    int count = 0;
    while (st.m_recv_len >= headerSize && count < initialPackets) {
        const std::uint8_t* p = buf + pos;
        SeparatedPacket& e = st.m_packets[count];
        if (*p == '$') {
            // The length comes from the peer: a block the buffer can never
            // hold fails now instead of filling the buffer first.
            std::uint64_t n = (static_cast<std::uint64_t>(p[2]) << 24) | (static_cast<std::uint64_t>(p[3]) << 16) |
                              (static_cast<std::uint64_t>(p[4]) << 8) | p[5];
            if (n > static_cast<std::uint64_t>(maxPayload)) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "talk block length:%llu is larger than %d\n",
                                  static_cast<unsigned long long>(n), static_cast<int>(maxPayload));
                return -1;
            }
            if (headerSize + n > st.m_recv_len)
                break;
            CMediaFrame frame(n ? static_cast<std::uint32_t>(n) : 1u, CMediaFrame::memPacket);
            if (!frame.valid() || frame.getBuffer() == nullptr) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "Invalid frame, maybe insufficient packet memory pool\n");
                return -1;
            }
            frame.setBuffer(p + headerSize, static_cast<std::uint32_t>(n));
            frame.resize(static_cast<std::uint32_t>(n));
            e.frame = frame;
            e.channel = static_cast<std::int8_t>(p[1]);
            e.length = static_cast<std::int32_t>(n);
            st.m_recv_len -= static_cast<std::uint32_t>(headerSize + n);
            pos += static_cast<std::uint32_t>(headerSize + n);
            ++count;
            continue;
        }
        std::int64_t n = textLength(p, st.m_recv_len);
        if (n < 0) {
            std::string text = forLog(reinterpret_cast<const char*>(p), st.m_recv_len);
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "talk parse fail:%s\n", text.c_str());
            st.m_recv_len = 0;
            return -1;
        }
        if (n == 0)
            break;
        e.frame = textFrame(p, static_cast<std::uint32_t>(n));
        if (!e.frame.valid()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "Invalid frame, maybe insufficient packet memory pool\n");
            return -1;
        }
        e.channel = -1;
        e.length = static_cast<std::int32_t>(n);
        st.m_recv_len -= static_cast<std::uint32_t>(n);
        pos += static_cast<std::uint32_t>(n);
        ++count;
    }
    return count;
}

int CHttpTalkbackStreamSeparator::separate(int len)
{
    SeparatorStatus& st = *m_status;
    if (len < 0 || st.m_buf == nullptr)
        return -1;
    st.m_recv_len += static_cast<std::uint32_t>(len);
    if (st.m_recv_len > static_cast<std::uint32_t>(bufferSize)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_recv_len:%d is larger than %d\n", static_cast<int>(st.m_recv_len),
                          static_cast<int>(bufferSize));
        return -1;
    }
    st.clearRound();
    std::uint32_t pos = 0;
    int count = cut(pos);
    if (count < 0)
        return -1;
    st.m_packet_num = count;
    if (st.m_recv_len > 0 && pos != 0)
        std::memmove(st.m_buf, st.m_buf + pos, st.m_recv_len);
    return count;
}

}  // namespace StreamApp
}  // namespace Orvane
