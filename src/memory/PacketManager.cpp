/*
 * Supplies the memory policy behind packets: three delegates that start out as malloc, free and
 * memcpy, reached through one process-wide instance.
 */
#include <cstdlib>
#include <cstring>

#include "infra/Log.h"
#include "memory/Packet.h"
#include "memory/PacketManagerInternal.h"

namespace Orvane {
namespace Memory {

namespace {

void* heapAlloc(std::size_t n)
{
    return std::malloc(n);
}

void heapFree(void* p)
{
    std::free(p);
}

void* heapCopy(void* to, const void* from, std::size_t n)
{
    return std::memcpy(to, from, n);
}

} // namespace

PacketManagerInternal::PacketManagerInternal()
    : m_alloc(&heapAlloc), m_free(&heapFree), m_copy(&heapCopy)
{
    LUMA_LOG(Infra::logLevelInfo, "CPacketManager: System Policy\n");
}

PacketManagerInternal* PacketManagerInternal::instance()
{
    // Never destroyed: packets may still be freed while the process exits.
    static PacketManagerInternal* manager = new PacketManagerInternal;
    return manager;
}

// Each empty delegate falls back to its heap function independently of the other. The copy
// function stays as it is, and no lock guards the change.
void PacketManagerInternal::setPolicy(AllocProc alloc, FreeProc free)
{
    m_alloc = alloc.empty() ? AllocProc(&heapAlloc) : alloc;
    m_free = free.empty() ? FreeProc(&heapFree) : free;
}

CPacketManager::CPacketManager() {}

CPacketManager* CPacketManager::instance()
{
    static CPacketManager manager;
    // Creates the policy, and so writes its log line, if nothing has used it yet.
    PacketManagerInternal::instance();
    return &manager;
}

std::uint32_t CPacketManager::getBufferSize()
{
    return 0;
}

} // namespace Memory
} // namespace Orvane
