/*
 * Converts packet headers between head_struct and their 32 wire bytes, and frees message nodes.
 * Both directions use the same fixed offsets, so a change to one must be mirrored in the other.
 */
#include "rpcframework/common/RPCPacketHeader.h"

#include <cstring>

namespace Orvane {
namespace RPCFramework {

namespace {

inline void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t get32(const uint8_t* p)
{
    // Widened before the shift: a byte of 0x80 or more moved up 24 bits would overflow a signed
    // int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

void encodeHeader(const head_struct& h, uint8_t* out)
{
    put32(out, h.headerLength);
    std::memcpy(out + 4, h.magic, 4);
    put32(out + 8, h.session);
    put32(out + 12, h.requestId);
    put32(out + 16, h.packetLength);
    put32(out + 20, h.packetIndex);
    put32(out + 24, h.bodyLength);
    put32(out + 28, h.extLength);
}

void decodeHeader(const uint8_t* in, head_struct& h)
{
    h.headerLength = get32(in);
    std::memcpy(h.magic, in + 4, 4);
    h.session = get32(in + 8);
    h.requestId = get32(in + 12);
    h.packetLength = get32(in + 16);
    h.packetIndex = get32(in + 20);
    h.bodyLength = get32(in + 24);
    h.extLength = get32(in + 28);
}

void freeDataNode(data_node* node)
{
    if (!node)
        return;
    // The text goes before the body record that points to it; null parts of a half-built node are
    // accepted.
    if (node->body)
        delete[] node->body->message_ptr;
    delete node->body;
    delete node->header;
    delete node;
}

} // namespace RPCFramework
} // namespace Orvane
