/*
 * Holds the process-wide link pointer; the release store pairs with the acquire load, so readers
 * see a fully built object.
 */
#include "rpcframework/common/RPCInprocLink.h"

#include <atomic>

namespace Orvane {
namespace RPCFramework {

namespace {
std::atomic<IRPCInprocLink*> g_link{nullptr};
}

void IRPCInprocLink::install(IRPCInprocLink* link)
{
    g_link.store(link, std::memory_order_release);
}

IRPCInprocLink* IRPCInprocLink::installed()
{
    return g_link.load(std::memory_order_acquire);
}

} // namespace RPCFramework
} // namespace Orvane
