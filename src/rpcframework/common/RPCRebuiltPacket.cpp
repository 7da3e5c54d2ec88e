/*
 * Rebuilds RPC messages from a byte stream. The reader fills the buffer from getRecvBuffer,
 * reports the byte count to SetValidDataLen, then takes finished messages from the front of the
 * list with get_full_node. The parse position outlives each call, so a header, text or attachment
 * may be split at any byte. startMessage and continueMessage check each header against that
 * position, and a message with text is rebuilt at the back of the list. A failure sticks until
 * clear.
 */
#include "rpcframework/common/RPCRebuiltPacket.h"

#include <cstring>
#include <new>

#include "infra/Log.h"

namespace Orvane {
namespace RPCFramework {

namespace {

inline char printable(uint8_t c)
{
    return (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
}

// Room taken for a message's text and attachment at its first header; both
// grow with the bytes that arrive, never past what the header announced, so
// a peer announcing much and sending little costs little.
const uint32_t kFirstReserve = 0x10000;

// The next capacity for `needed` bytes of `total`: at least doubled.
uint32_t grownCapacity(uint32_t capacity, uint32_t needed, uint32_t total)
{
    // With capacity 65536 and total 200000, a need of 70000 gives 131072; a later need of 140000
    // doubles that to 262144, which is cut to 200000. The result covers the need only because
    // callers never ask for more than total.
    uint64_t next = uint64_t(capacity) * 2;
    if (next < needed)
        next = needed;
    return next < total ? uint32_t(next) : total;
}

} // namespace

// Nothing is allocated here. m_failed holds 1 while the stream is good, the same value
// SetValidDataLen returns for success.
CRPCRebuiltPacket::CRPCRebuiltPacket()
    : m_recv_buf(nullptr), m_recv_buf_len(recvBufferSize), m_data_index{0, 0, 0}, m_head_bytes{},
      m_in_message(false), m_drop_message(false), m_body_total(0), m_ext_total(0), m_last_index(0),
      m_packet_left(0), m_text_capacity(0), m_failed(1)
{
}

CRPCRebuiltPacket::~CRPCRebuiltPacket()
{
    clear();
    delete[] m_recv_buf;
}

uint8_t* CRPCRebuiltPacket::getRecvBuffer()
{
    // Allocated at first use and then kept, even across clear. The same memory is handed out each
    // time, which works because SetValidDataLen copies what it needs before it returns. After a
    // failed allocation the next call tries again.
    if (!m_recv_buf)
        m_recv_buf = new (std::nothrow) uint8_t[m_recv_buf_len];
    return m_recv_buf;
}

void CRPCRebuiltPacket::clear()
{
    // Finished messages not yet fetched are freed too. Afterwards the next byte counts as the
    // first of a new header, so this belongs to a new stream, not to the middle of one.
    for (data_node* node : m_data_list)
        freeDataNode(node);
    m_data_list.clear();
    m_data_index = {0, 0, 0};
    m_in_message = false;
    m_drop_message = false;
    m_body_total = m_ext_total = m_last_index = m_packet_left = 0;
    m_text_capacity = 0;
    m_failed = 1;
}

int CRPCRebuiltPacket::startMessage(const head_struct& h)
{
    if (h.packetIndex != 0) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,first packet of a message has index %u!\n", (void*)this,
                 h.packetIndex);
        return -1;
    }
    if (h.bodyLength > rpcMaxTotal || h.extLength > rpcMaxTotal) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,error: packet too large, body:%u pkt:%u\n", (void*)this,
                 h.bodyLength, h.extLength);
        return -1;
    }
    // Summed in 64 bits and checked before any payload is taken, so one packet can't run past its
    // message into the next header.
    if (uint64_t(h.packetLength) > uint64_t(h.bodyLength) + h.extLength) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,packet announces %u bytes, the message lacks %u!\n",
                 (void*)this, h.packetLength, h.bodyLength + h.extLength);
        return -1;
    }
    m_body_total = h.bodyLength;
    m_ext_total = h.extLength;
    m_drop_message = h.bodyLength == 0;
    m_in_message = true;
    if (m_drop_message)
        return 1;  // consumed without buffers, dropped when complete

    m_text_capacity = h.bodyLength < kFirstReserve ? h.bodyLength : kFirstReserve;
    // The parentheses zero the pointers, so freeDataNode can take the node whichever of the later
    // allocations fails.
    data_node* node = new (std::nothrow) data_node();
    if (node) {
        node->header = new (std::nothrow) head_struct(h);
        node->body = new (std::nothrow) body_struct{nullptr, 0};
        if (node->body)
            node->body->message_ptr = new (std::nothrow) char[size_t(m_text_capacity) + 1];
    }
    if (!node || !node->header || !node->body || !node->body->message_ptr) {
        LUMA_LOG(Infra::logLevelError, "this:%p,rpc_assert: new buf error!\n", (void*)this);
        freeDataNode(node);
        return -1;
    }
    node->body->message_ptr[0] = '\0';
    if (h.extLength > 0) {
        Memory::CPacket ext(h.extLength < kFirstReserve ? h.extLength : kFirstReserve, 32);
        // Emptied at once, since its size must count the bytes received: nodeComplete compares it
        // with extLength. Without an attachment node->ext stays as constructed.
        if (!ext.valid() || !ext.resize(0)) {
            LUMA_LOG(Infra::logLevelError,
                     "this:%p,rpc_assert: Memory::CPacket construction error! header->extLength: %d\n",
                     (void*)this, (int)h.extLength);
            freeDataNode(node);
            return -1;
        }
        node->ext = ext;
    }
    m_data_list.push_back(node);
    return 1;
}

int CRPCRebuiltPacket::continueMessage(const head_struct& h)
{
    if (h.packetIndex == 0) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,packet index 0 inside a message!\n", (void*)this);
        return -1;
    }
    // The totals from the first header steer the split between text and attachment, so each later
    // packet has to repeat them.
    if (h.bodyLength != m_body_total || h.extLength != m_ext_total) {
        LUMA_LOG(Infra::logLevelWarn,
                 "this:%p,packet totals differ, body:%u ext:%u, message body:%u ext:%u!\n", (void*)this,
                 h.bodyLength, h.extLength, m_body_total, m_ext_total);
        return -1;
    }
    // Counts what earlier packets delivered; a header is only read once the previous packet's
    // payload is used up. With totals 100 and 50 and 120 bytes received, at most 30 more may be
    // announced.
    uint64_t lack = uint64_t(m_body_total) + m_ext_total - m_data_index.body - m_data_index.ext;
    if (h.packetLength > lack) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,packet announces %u bytes, the message lacks %u!\n",
                 (void*)this, h.packetLength, (unsigned)lack);
        return -1;
    }
    // A dropped message has no node, so the back of the list may then be an earlier message whose
    // header must stay as it is.
    if (!m_drop_message && !m_data_list.empty() && m_data_list.back()->header)
        *m_data_list.back()->header = h;
    return 1;
}

int CRPCRebuiltPacket::SetValidDataLen(unsigned inputLen)
{
    if (inputLen == 0)
        return 1;
    // Once the stream is out of step no later byte can be placed, so the first failure is repeated
    // until clear: 0 for a wrong magic, -1 for anything else.
    if (m_failed != 1)
        return m_failed;
    if (!m_recv_buf || inputLen > m_recv_buf_len)
        return m_failed = -1;

    const uint8_t* p = m_recv_buf;
    uint32_t left = inputLen;
    while (left > 0) {
        if (m_data_index.header < rpcHeaderSize) {
            uint32_t n = rpcHeaderSize - m_data_index.header;
            if (n > left)
                n = left;
            // A header can arrive in pieces: after 20 bytes the loop ends, and the next call adds
            // the missing 12 before decoding.
            std::memcpy(m_head_bytes + m_data_index.header, p, n);
            m_data_index.header += n;
            p += n;
            left -= n;
            if (m_data_index.header < rpcHeaderSize)
                break;
            head_struct h;
            decodeHeader(m_head_bytes, h);
            if (std::memcmp(h.magic, "OVIP", 4) != 0) {
                LUMA_LOG(Infra::logLevelWarn, "this:%p,magic error,%c %c %c %c\n", (void*)this,
                         printable(m_head_bytes[4]), printable(m_head_bytes[5]), printable(m_head_bytes[6]),
                         printable(m_head_bytes[7]));
                return m_failed = 0;
            }
            int r = m_in_message ? continueMessage(h) : startMessage(h);
            if (r != 1)
                return m_failed = r;
            m_last_index = h.packetIndex;
            m_packet_left = h.packetLength;
        } else {
            // The text comes first and the attachment follows without a gap, so one run may hold
            // both. With 10 bytes of text and 5 of attachment, a run of 12 gives toText 10 and
            // toExt 2.
            uint32_t n = m_packet_left < left ? m_packet_left : left;
            uint32_t toText = 0;
            if (m_data_index.body < m_body_total) {
                toText = m_body_total - m_data_index.body;
                if (toText > n)
                    toText = n;
                // For a dropped message only the counters advance, which keeps the position right
                // for the next header.
                if (!m_drop_message) {
                    body_struct* body = m_data_list.back()->body;
                    // Must come before the copy, and body->message_ptr is read afresh after it,
                    // because growing replaces the buffer.
                    if (!reserveText(*body, m_data_index.body + toText))
                        return m_failed = -1;
                    std::memcpy(body->message_ptr + m_data_index.body, p, toText);
                    body->length += toText;
                    body->message_ptr[body->length] = '\0';
                }
                m_data_index.body += toText;
            }
            uint32_t toExt = n - toText;
            if (toExt > 0) {
                if (m_data_index.ext >= m_ext_total) {
                    LUMA_LOG(Infra::logLevelError,
                             "this:%p,rpc_assert! m_data_index.ext[%u] is no less than header->extLength[%u]\n",
                             (void*)this, m_data_index.ext, m_ext_total);
                    return m_failed = -1;
                }
                if (!m_drop_message) {
                    Memory::CPacket& ext = m_data_list.back()->ext;
                    if (!reserveExt(ext, ext.size() + toExt) || ext.putBuffer(p + toText, toExt) != toExt)
                        return m_failed = -1;
                }
                m_data_index.ext += toExt;
            }
            p += n;
            left -= n;
            m_packet_left -= n;
        }
        // Also reached right after a header that announces no payload; without the reset the loop
        // would wait for bytes that aren't coming.
        if (m_data_index.header == rpcHeaderSize && m_packet_left == 0) {
            // This packet is done; the next byte begins the next header.
            m_data_index.header = 0;
            // Received totals end a message, not the packet index. The next header then goes to
            // startMessage and must carry index 0.
            if (m_data_index.body == m_body_total && m_data_index.ext == m_ext_total) {
                if (m_drop_message)
                    LUMA_LOG(Infra::logLevelWarn, "this:%p,message without text dropped, ext:%u\n",
                             (void*)this, m_ext_total);
                m_data_index = {0, 0, 0};
                m_in_message = false;
                m_drop_message = false;
            }
        }
    }
    return 1;
}

bool CRPCRebuiltPacket::reserveText(body_struct& body, uint32_t needed)
{
    if (needed <= m_text_capacity)
        return true;
    uint32_t capacity = grownCapacity(m_text_capacity, needed, m_body_total);
    char* bigger = new (std::nothrow) char[size_t(capacity) + 1];
    if (!bigger) {
        LUMA_LOG(Infra::logLevelError, "this:%p,rpc_assert: new buf error!\n", (void*)this);
        return false;
    }
    // The extra byte carries the NUL, which m_text_capacity doesn't count. On failure above, the
    // old text stays with its node and is freed there.
    std::memcpy(bigger, body.message_ptr, body.length + 1);
    delete[] body.message_ptr;
    body.message_ptr = bigger;
    m_text_capacity = capacity;
    return true;
}

bool CRPCRebuiltPacket::reserveExt(Memory::CPacket& ext, uint32_t needed)
{
    if (!ext.valid())
        return false;
    if (needed <= ext.capacity())
        return true;
    Memory::CPacket bigger(grownCapacity(ext.capacity(), needed, m_ext_total), 32);
    // Filled completely before it replaces ext, so a failed copy leaves the bytes received so far
    // untouched.
    if (!bigger.valid() || !bigger.resize(0) || bigger.putBuffer(ext.getBuffer(), ext.size()) != ext.size()) {
        LUMA_LOG(Infra::logLevelError,
                 "this:%p,rpc_assert: Memory::CPacket construction error! header->extLength: %d\n", (void*)this,
                 (int)m_ext_total);
        return false;
    }
    ext = bigger;
    return true;
}

bool CRPCRebuiltPacket::nodeComplete(const data_node* node) const
{
    if (!node || !node->header || !node->body || !node->body->message_ptr)
        return false;
    if (node->body->length != node->header->bodyLength)
        return false;
    // A packet that isn't valid stands for a message without attachment, as startMessage creates
    // one only when extLength is above 0.
    return !node->ext.valid() || node->ext.size() == node->header->extLength;
}

bool CRPCRebuiltPacket::is_full_node() const
{
    // Looking at the front is enough: messages are finished in list order, so only the last can be
    // incomplete.
    return !m_data_list.empty() && nodeComplete(m_data_list.front());
}

int CRPCRebuiltPacket::get_full_node(char** text, uint32_t* length, Memory::CPacket& attachment)
{
    if (!is_full_node())
        return -1;
    data_node* node = m_data_list.front();
    m_data_list.pop_front();
    if (text)
        *text = node->body->message_ptr;
    else
        delete[] node->body->message_ptr;
    // The caller now owns the text and releases it with delete[]; clearing the pointer keeps
    // freeDataNode from freeing it as well.
    node->body->message_ptr = nullptr;
    if (length)
        *length = node->body->length;
    attachment = node->ext;
    freeDataNode(node);
    return 0;
}

} // namespace RPCFramework
} // namespace Orvane
