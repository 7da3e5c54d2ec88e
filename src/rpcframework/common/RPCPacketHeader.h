#ifndef ORVANE_RPCFRAMEWORK_RPCPACKETHEADER_H
#define ORVANE_RPCFRAMEWORK_RPCPACKETHEADER_H

#include <cstdint>

#include "memory/Packet.h"

namespace Orvane {
namespace RPCFramework {

// Packet header as carried on the wire: 32 bytes, every field a 32-bit
// little-endian integer except the magic "OVIP".
struct head_struct
{
    enum { size = 32 };

    uint32_t headerLength;
    char magic[4];
    uint32_t session;
    uint32_t requestId;
    uint32_t packetLength;
    uint32_t packetIndex;
    uint32_t bodyLength;
    uint32_t extLength;
};

enum
{
    rpcHeaderSize = 32,
    rpcMaxPayload = 32768,
    rpcPacketSize = rpcHeaderSize + rpcMaxPayload,
    rpcMaxTotal = 0x20000000,  // limit of a message's text and of its attachment
};

// Explicit byte order on both sides, whatever the host's.
void encodeHeader(const head_struct& h, uint8_t* out);
void decodeHeader(const uint8_t* in, head_struct& h);

// A message's JSON text; message_ptr has a NUL after length bytes.
struct body_struct
{
    char* message_ptr;
    uint32_t length;
};

// One message being cut (writer) or rebuilt (reader).
struct data_node
{
    head_struct* header;
    body_struct* body;
    Memory::CPacket ext;
};

// Frees a node with its header, text and body record; drops its attachment.
void freeDataNode(data_node* node);

} // namespace RPCFramework
} // namespace Orvane

#endif
