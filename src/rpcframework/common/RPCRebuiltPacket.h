#ifndef ORVANE_RPCFRAMEWORK_RPCREBUILTPACKET_H
#define ORVANE_RPCFRAMEWORK_RPCREBUILTPACKET_H

#include <cstdint>
#include <list>

#include "memory/Packet.h"
#include "rpcframework/common/RPCPacketHeader.h"

namespace Orvane {
namespace RPCFramework {

// Rebuilds messages from received bytes however the stream splits them. The
// owner receives into getRecvBuffer() and passes the count to
// SetValidDataLen; complete messages are taken with get_full_node.
// Every violation of the frame by the peer is a result, never an abort.
// Not locked: the owning stream serialises every call.
class CRPCRebuiltPacket
{
public:
    enum { recvBufferSize = 0x10000 };

    CRPCRebuiltPacket();
    ~CRPCRebuiltPacket();
    CRPCRebuiltPacket(const CRPCRebuiltPacket&) = delete;
    CRPCRebuiltPacket& operator=(const CRPCRebuiltPacket&) = delete;

    // The receive buffer, allocated on first use; null when memory is short.
    uint8_t* getRecvBuffer();
    uint32_t getRecvBufferSize() const { return recvBufferSize; }

    // Consumes the first inputLen bytes of the receive buffer: 1 when all were
    // used, 0 on a wrong magic, -1 on a broken stream (the owner disconnects).
    int SetValidDataLen(unsigned inputLen);

    // True when the oldest message is complete (false when there is none).
    bool is_full_node() const;
    // 0 with the oldest complete message: its NUL-terminated text (free with
    // delete[]), the text length and its attachment; -1 when there is none.
    int get_full_node(char** text, uint32_t* length, Memory::CPacket& attachment);

    void clear();

private:
    struct DataIndex
    {
        uint32_t header;
        uint32_t body;
        uint32_t ext;
    };

    int startMessage(const head_struct& h);
    int continueMessage(const head_struct& h);
    bool nodeComplete(const data_node* node) const;
    // Grow the message's text or attachment to hold `needed` bytes.
    bool reserveText(body_struct& body, uint32_t needed);
    bool reserveExt(Memory::CPacket& ext, uint32_t needed);

    uint8_t* m_recv_buf;
    uint32_t m_recv_buf_len;
    DataIndex m_data_index;
    std::list<data_node*> m_data_list;

    // The message being filled: its header bytes, totals of its first packet,
    // bytes of the current packet still to come.
    uint8_t m_head_bytes[rpcHeaderSize];
    bool m_in_message;
    bool m_drop_message;  // no text: consumed, then dropped
    uint32_t m_body_total;
    uint32_t m_ext_total;
    uint32_t m_last_index;
    uint32_t m_packet_left;
    uint32_t m_text_capacity;  // of the text being filled
    int m_failed;  // 1 while the stream is sound; else the result that broke it
};

} // namespace RPCFramework
} // namespace Orvane

#endif
