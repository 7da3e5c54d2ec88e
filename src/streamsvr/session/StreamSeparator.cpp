#include "streamsvr/session/StreamSeparator.h"

#include <cstring>

#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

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
    if (m_packet_buf.valid())
        m_buf = m_packet_buf.getBuffer();
}

IStreamSeparator::SeparatorStatus::~SeparatorStatus() {}

void IStreamSeparator::SeparatorStatus::clearRound()
{
    for (SeparatedPacket& p : m_packets) {
        if (!p.frame.valid())
            break;
        p.frame = CMediaFrame();
    }
    m_packet_num = 0;
}

void IStreamSeparator::SeparatorStatus::growPackets()
{
    m_packets.resize(m_packets.size() + initialPackets);
    m_packet_max_num = static_cast<std::int32_t>(m_packets.size());
}

IStreamSeparator::IStreamSeparator() : m_status(new SeparatorStatus) {}

IStreamSeparator::~IStreamSeparator() {}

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
    m_status = status;
    return 0;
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

} // namespace StreamSvr
} // namespace Orvane
