/*
 * Turns messages into framed packets, oldest message first. A message enters the queue as a header
 * alone; the other Put overloads add text and attachment to the newest entry, while
 * build_split_pkt cuts from the oldest. The queued header doubles as the cutting state: its
 * packetLength counts the payload bytes already cut, its packetIndex the packets built. One buffer
 * is reused for every packet, and a message is freed once its last byte has been cut.
 */
#include "rpcframework/common/RPCSplitPacket.h"

#include <cstring>
#include <new>
#include <string>

#include "infra/Log.h"
#include "json/WireWriter.h"

namespace Orvane {
namespace RPCFramework {

CRPCSplitPacket::CRPCSplitPacket()
    : m_max_num(10), m_pkt_size(rpcPacketSize), m_split_pkt_buf(nullptr), m_cur_pkt_len(0)
{
}

CRPCSplitPacket::~CRPCSplitPacket()
{
    clear();
    delete[] m_split_pkt_buf;
}

// The limit is tested first, so a full queue answers -2. With the default of 10, the tenth message
// is accepted and an eleventh is refused until a place is free.
int CRPCSplitPacket::Put(uint32_t session, uint32_t requestId)
{
    if (m_data_list.size() >= m_max_num) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,there are too many Packet had to split!\n", (void*)this);
        LUMA_LOG(Infra::logLevelWarn, "this:%p,drop_pkt failed!\n", (void*)this);
        return -2;
    }
    // Text goes to the back of the list, so a new entry behind one without text would leave that
    // one impossible to complete, and build_split_pkt would stop at it.
    if (!m_data_list.empty() && (!m_data_list.back()->body || !m_data_list.back()->body->message_ptr)) {
        LUMA_LOG(Infra::logLevelWarn,
                 "this:%p,error using CRPCSplitPacket,u cannot Put session again before Put data!\n",
                 (void*)this);
        return -1;
    }
    data_node* node = new (std::nothrow) data_node();
    if (!node) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,NEW data_node failed!\n", (void*)this);
        return -1;
    }
    node->body = nullptr;
    node->header = new (std::nothrow) head_struct();
    if (!node->header) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,NEW head_struct failed!\n", (void*)this);
        delete node;
        return -1;
    }
    head_struct& h = *node->header;
    h.headerLength = rpcHeaderSize;
    std::memcpy(h.magic, "OVIP", 4);
    h.session = session;
    h.requestId = requestId;
    h.packetLength = h.packetIndex = h.bodyLength = h.extLength = 0;
    m_data_list.push_back(node);
    return 0;
}

int CRPCSplitPacket::Put(const char* text, unsigned length)
{
    // Texts beyond the frame's limit would be refused by every receiver.
    if (!text || m_data_list.empty() || m_data_list.back()->body || length > rpcMaxTotal) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,error using CRPCSplitPacket!\n", (void*)this);
        return -1;
    }
    char* copy = new (std::nothrow) char[size_t(length) + 1];
    if (!copy)
        return -1;
    // The node gets its body after both allocations have succeeded; a failure leaves it without
    // text, and cancelLast can still remove it.
    body_struct* body = new (std::nothrow) body_struct;
    if (!body) {
        delete[] copy;
        return -1;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    body->message_ptr = copy;
    body->length = length;
    m_data_list.back()->body = body;
    return 0;
}

// An exception while the text is built, such as one for lack of memory, becomes -1. The started
// message then stays queued without text until the caller takes it back with cancelLast.
int CRPCSplitPacket::Put(const Json::Value& value)
{
    std::string text;
    try {
        text.reserve(1024);
        JsonUtil::writeWire(value, text);
    } catch (...) {
        return -1;
    }
    return Put(text.data(), static_cast<unsigned>(text.size()));
}

// Accepted once per message, before or after the text. It has to be in place before the first
// packet is cut, because the packet headers announce its size.
int CRPCSplitPacket::Put(const Memory::CPacket& packet)
{
    if (!packet.valid() || m_data_list.empty() || m_data_list.back()->ext.valid()
        || packet.size() > rpcMaxTotal) {
        LUMA_LOG(Infra::logLevelWarn,
                 "this:%p,error using CRPCSplitPacket! pkt.valid: %s, m_data_list.size: %zu, "
                 "m_data_list.back(): %p\n",
                 (void*)this, packet.valid() ? "true" : "false", m_data_list.size(),
                 m_data_list.empty() ? nullptr : (void*)m_data_list.back());
        return -1;
    }
    m_data_list.back()->ext = packet;
    return 0;
}

// For a writer that has no buffer yet, as the first assertion demands. build_split_pkt allocates
// the buffer itself when this was not called.
void CRPCSplitPacket::init()
{
    LUMA_ASSERT(m_split_pkt_buf == nullptr);
    m_split_pkt_buf = new (std::nothrow) uint8_t[m_pkt_size];
    LUMA_ASSERT(m_split_pkt_buf != nullptr);
    std::memset(m_split_pkt_buf, 0, m_pkt_size);
    m_cur_pkt_len = 0;
}

void CRPCSplitPacket::clear()
{
    for (data_node* node : m_data_list)
        freeDataNode(node);
    m_data_list.clear();
    m_cur_pkt_len = 0;
}

int CRPCSplitPacket::cancelLast()
{
    if (m_data_list.empty())
        return -1;
    data_node* node = m_data_list.back();
    // An index above 0 means a packet of this message was already built and may be on its way;
    // dropping the rest would leave the receiver with an unfinished message.
    if (node && node->header && node->header->packetIndex > 0)
        return -1;
    m_data_list.pop_back();
    freeDataNode(node);
    return 0;
}

int CRPCSplitPacket::build_split_pkt()
{
    if (m_data_list.empty())
        return -1;
    if (!m_split_pkt_buf) {
        m_split_pkt_buf = new (std::nothrow) uint8_t[m_pkt_size];
        if (!m_split_pkt_buf)
            return -1;
        std::memset(m_split_pkt_buf, 0, m_pkt_size);
        m_cur_pkt_len = 0;
    }
    data_node* node = m_data_list.front();
    if (!node) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,node == NULL!\n", (void*)this);
        return -1;
    }
    if (!node->header) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,header == NULL!\n", (void*)this);
        return -1;
    }
    if (!node->body || !node->body->message_ptr) {
        LUMA_LOG(Infra::logLevelWarn, "this:%p,body[%p] == NULL || body->message_ptr == NULL!\n",
                 (void*)this, (void*)node->body);
        return -1;
    }
    head_struct& h = *node->header;
    h.bodyLength = node->body->length;
    h.extLength = node->ext.valid() ? node->ext.size() : 0;

    // The copy becomes this packet's header. It is taken before the increment, so the first packet
    // carries index 0, and its packetLength counts this packet alone while the queued header keeps
    // the running offset.
    head_struct copy = h;
    ++h.packetIndex;
    copy.packetLength = 0;

    uint8_t* payload = m_split_pkt_buf + rpcHeaderSize;
    uint32_t room = rpcMaxPayload;
    // For a text of 40000 bytes and an attachment of 10000, total is 50000. The first packet takes
    // 32768 bytes of text; the second takes the other 7232 and all 10000 of the attachment, 17232
    // together, and cut reaches 50000.
    uint64_t total = uint64_t(h.bodyLength) + h.extLength;
    uint32_t& cut = h.packetLength;
    if (cut < h.bodyLength) {
        uint32_t n = h.bodyLength - cut;
        if (n > room)
            n = room;
        std::memcpy(payload, node->body->message_ptr + cut, n);
        cut += n;
        copy.packetLength += n;
        room -= n;
    }
    if (room > 0 && cut >= h.bodyLength && cut < total) {
        uint32_t n = static_cast<uint32_t>(total - cut);
        if (n > room)
            n = room;
        std::memcpy(payload + copy.packetLength, node->ext.getBuffer() + (cut - h.bodyLength), n);
        cut += n;
        copy.packetLength += n;
    }
    encodeHeader(copy, m_split_pkt_buf);
    // An empty text without attachment has a total of 0, so it still yields one packet, a header
    // alone, before it leaves the queue.
    if (cut >= total) {
        m_data_list.pop_front();
        freeDataNode(node);
    }
    // Read from the copy, since the node and its header may have just been freed.
    m_cur_pkt_len = copy.packetLength + rpcHeaderSize;
    return 0;
}

} // namespace RPCFramework
} // namespace Orvane
