#ifndef ORVANE_RPCFRAMEWORK_MESSAGENODE_H
#define ORVANE_RPCFRAMEWORK_MESSAGENODE_H

#include <json/value.h>

#include "memory/Packet.h"
#include "memory/SharedPtr.h"

namespace Orvane {
namespace RPCFramework {

// One JSON-RPC message: its value and its binary attachment (empty when it
// had none). Always passed around as a MessageNodePtr.
struct MessageNode
{
    MessageNode() {}
    MessageNode(const Json::Value& msg, const Memory::CPacket& pkt) : message(msg), attachment(pkt) {}

    Json::Value message;
    Memory::CPacket attachment;
};

typedef Memory::TSharedPtr<MessageNode> MessageNodePtr;

} // namespace RPCFramework
} // namespace Orvane

#endif
