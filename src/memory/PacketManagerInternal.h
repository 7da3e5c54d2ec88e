#ifndef ORVANE_MEMORY_PACKETMANAGERINTERNAL_H
#define ORVANE_MEMORY_PACKETMANAGERINTERNAL_H

#include <cstddef>

#include "infra/Function.h"

namespace Orvane {
namespace Memory {

// The packet memory policy: allocation, free and copy functions and the
// alignment of packet data. The heap policy (malloc, free, memcpy, 4).
class PacketManagerInternal
{
public:
    typedef Infra::TFunction1<void*, std::size_t> AllocProc;
    typedef Infra::TFunction1<void, void*> FreeProc;
    typedef Infra::TFunction3<void*, void*, const void*, std::size_t> CopyProc;

    enum { alignment = 4 };

    static PacketManagerInternal* instance();

    void* allocate(std::size_t n) const { return m_alloc(n); }
    void free(void* p) const { m_free(p); }
    void copy(void* to, const void* from, std::size_t n) const { m_copy(to, from, n); }

    // Replaces the allocation functions (tests use a failing allocator);
    // empty delegates restore the heap ones. Not for use while packets made
    // with the old functions are alive.
    void setPolicy(AllocProc alloc, FreeProc free);

private:
    PacketManagerInternal();

    AllocProc m_alloc;
    FreeProc m_free;
    CopyProc m_copy;
};

} // namespace Memory
} // namespace Orvane

#endif
