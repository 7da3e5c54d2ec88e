#ifndef ORVANE_RPCFRAMEWORK_RPCSPLITPACKET_H
#define ORVANE_RPCFRAMEWORK_RPCSPLITPACKET_H

#include <cstdint>
#include <list>

#include <json/value.h>

#include "memory/Packet.h"
#include "rpcframework/common/RPCPacketHeader.h"

namespace Orvane {
namespace RPCFramework {

// Queues outgoing messages and cuts them into packets of at most 32768
// payload bytes. A message is started with its session and id, gets its text
// and optionally an attachment; build_split_pkt then fills the packet buffer
// with its next packet, which the owner sends before asking for another.
// Not locked: the owning stream serialises every call.
class CRPCSplitPacket
{
public:
    CRPCSplitPacket();
    ~CRPCSplitPacket();
    CRPCSplitPacket(const CRPCSplitPacket&) = delete;
    CRPCSplitPacket& operator=(const CRPCSplitPacket&) = delete;

    // 0; -2 when maxNum messages are queued; -1 when the last one has no text.
    int Put(uint32_t session, uint32_t requestId);
    // The last message's text (copied); 0 or -1.
    int Put(const char* text, unsigned length);
    // The value's wire text; 0 or -1.
    int Put(const Json::Value& value);
    // The last message's attachment (shared); 0 or -1.
    int Put(const Memory::CPacket& packet);

    // 0 with the next packet in the buffer; -1 when nothing can be cut.
    int build_split_pkt();
    const uint8_t* getPacket() const { return m_split_pkt_buf; }
    uint32_t getPacketLength() const { return m_cur_pkt_len; }

    void init();
    void clear();
    // Takes back the last queued message while none of it has been cut; 0 or -1.
    int cancelLast();

    void setMaxNum(unsigned maxNum) { m_max_num = maxNum; }
    unsigned getMaxNum() const { return m_max_num; }
    size_t queued() const { return m_data_list.size(); }

private:

    unsigned m_max_num;
    uint32_t m_pkt_size;
    uint8_t* m_split_pkt_buf;
    uint32_t m_cur_pkt_len;
    std::list<data_node*> m_data_list;
};

} // namespace RPCFramework
} // namespace Orvane

#endif
