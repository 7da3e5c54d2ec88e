/*
 * Implements reference-counted byte buffers behind the CPacket handle. A handle either has create
 * lay out data, extension and record in one block from the packet policy, or has wrap put a
 * separate record over a caller's buffer. The body starts with a count of 1 that belongs to the
 * constructing handle; copies add to it, and the release that takes it to zero calls destroy,
 * which undoes whichever allocation was made. A handle without a body answers with 0, null or
 * false.
 */
#include "memory/Packet.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "memory/PacketManagerInternal.h"
#include "infra/Log.h"

namespace Orvane {
namespace Memory {

namespace {

// Rounds n up to a multiple of a: 5 with a = 4 gives (5 + 3) / 4 * 4 = 8, while 8 stays 8.
inline std::size_t roundUp(std::size_t n, std::size_t a)
{
    return (n + a - 1) / a * a;
}

// The body. Origin 0: one block from the packet policy holding the data, the
// extension area and, at the end, this record. Origin 2: the record alone,
// over a caller's buffer that is handed back through the release delegate.
class OldPacketInternal final : public PacketInternal
{
public:
    enum { originManager = 0, originCaller = 2 };

    static OldPacketInternal* create(std::uint32_t size, std::uint32_t extSize)
    {
        // m_extSize is one byte wide, so a larger value would be cut short by the cast at the end.
        if (extSize > CPacket::maxExtSize) {
            LUMA_LOG(Infra::logLevelError, "PacketInternal::create(): ext size(%u) above %d, refused\n", extSize,
                      (int)CPacket::maxExtSize);
            return nullptr;
        }
        PacketManagerInternal* manager = PacketManagerInternal::instance();
        const std::size_t a = PacketManagerInternal::alignment;
        // The rounded size becomes the capacity. With size 5 and extSize 3, dataPart is 8, the
        // extension takes bytes 8 to 10 and a record aligned to 8 starts at 16. This holds only if
        // the allocator returns blocks that are themselves aligned for the record.
        std::size_t dataPart = roundUp(size, a);
        // The record sits at its natural alignment behind data and extension.
        std::size_t recordAt = roundUp(dataPart + extSize, alignof(OldPacketInternal));
        std::size_t total = recordAt + sizeof(OldPacketInternal);
        // With a 64-bit size_t, a size from 4294967293 up rounds to 4294967296, one more than the
        // 32-bit capacity can hold.
        if (dataPart > UINT32_MAX) {
            LUMA_LOG(Infra::logLevelInfo, "PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n",
                     (std::size_t)size, (std::size_t)extSize);
            return nullptr;
        }
        std::uint8_t* block = static_cast<std::uint8_t*>(manager->allocate(total));
        if (!block) {
            LUMA_LOG(Infra::logLevelInfo, "PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n",
                     (std::size_t)size, (std::size_t)extSize);
            return nullptr;
        }
        return new (block + recordAt) OldPacketInternal(block, size, (std::uint32_t)dataPart,
                                                        block + dataPart,
                                                        (std::uint8_t)extSize);
    }

    static OldPacketInternal* wrap(void* buffer, std::uint32_t size, CPacket::ReleaseProc proc)
    {
        // If the record cannot be allocated the result is null and proc is not run, so the buffer
        // is still the caller's.
        OldPacketInternal* p = new (std::nothrow)
            OldPacketInternal(static_cast<std::uint8_t*>(buffer), size, size, nullptr, 0);
        if (p) {
            p->m_origin = originCaller;
            p->m_releaseProc = proc;
        }
        return p;
    }

    void destroy() override
    {
        if (m_origin == originManager) {
            // The record lies inside the block it frees, so the address is saved before the
            // destructor is run by hand.
            std::uint8_t* block = m_buffer;
            this->~OldPacketInternal();
            PacketManagerInternal::instance()->free(block);
        } else {
            if (!m_releaseProc.empty()) m_releaseProc(m_buffer, m_length);
            delete this;
        }
    }

    void addRef() override { m_refCount.fetch_add(1, std::memory_order_relaxed); }

    void release() override
    {
        // Acquire-release ordering makes writes done through handles on other threads visible
        // before the body is torn down.
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }

    std::uint32_t putBuffer(const void* data, std::uint32_t length) override
    {
        // The constructor calls, resize and this method keep m_length at or below m_capacity, so
        // this cannot wrap. A new packet of size 5 already has length 5 and capacity 8: only 3
        // bytes fit until resize lowers the length.
        std::uint32_t n = m_capacity - m_length;
        if (length < n) n = length;
        if (n > 0) {
            PacketManagerInternal::instance()->copy(m_buffer + m_length, data, n);
            m_length += n;
        }
        return n;
    }

    std::uint8_t* getBuffer() override { return m_buffer; }
    std::uint32_t size() override { return m_length; }

    bool resize(std::uint32_t length) override
    {
        if (length > m_capacity) return false;
        // The bytes are not touched, so raising the length exposes whatever the buffer already
        // holds there.
        m_length = length;
        return true;
    }

    std::uint32_t capacity() override { return m_capacity; }
    std::uint8_t* getExtBuffer() override { return m_extSize ? m_extBuffer : nullptr; }
    std::uint32_t getExtSize() override { return m_extSize; }

private:
    OldPacketInternal(std::uint8_t* buffer, std::uint32_t length, std::uint32_t capacity,
                      std::uint8_t* ext, std::uint8_t extSize)
        : m_refCount(1), m_buffer(buffer), m_length(length), m_capacity(capacity),
          m_extBuffer(ext), m_extSize(extSize), m_origin(originManager)
    {
    }
    ~OldPacketInternal() {}

    std::atomic<std::int32_t> m_refCount;
    std::uint8_t* m_buffer;
    std::uint32_t m_length;
    std::uint32_t m_capacity;
    std::uint8_t* m_extBuffer;
    std::uint8_t m_extSize;
    std::uint8_t m_origin;
    CPacket::ReleaseProc m_releaseProc;
};

} // namespace

CPacket::CPacket() : m_internal(nullptr) {}

CPacket::CPacket(std::uint32_t size, std::uint32_t extSize)
    : m_internal(OldPacketInternal::create(size, extSize))
{
}

CPacket::CPacket(void* buffer, std::uint32_t size, ReleaseProc releaseProc)
    : m_internal(OldPacketInternal::wrap(buffer, size, releaseProc))
{
}

CPacket::CPacket(const CPacket& other) : m_internal(other.m_internal)
{
    if (m_internal) m_internal->addRef();
}

CPacket& CPacket::operator=(const CPacket& other)
{
    // Handles on the same body, self-assignment included, leave the count as it is.
    if (m_internal != other.m_internal) {
        if (other.m_internal) other.m_internal->addRef();
        if (m_internal) m_internal->release();
        m_internal = other.m_internal;
    }
    return *this;
}

CPacket::~CPacket()
{
    if (m_internal) m_internal->release();
}

std::uint32_t CPacket::size() const
{
    return m_internal ? m_internal->size() : 0;
}

std::uint8_t* CPacket::getBuffer() const
{
    return m_internal ? m_internal->getBuffer() : nullptr;
}

std::uint32_t CPacket::capacity() const
{
    return m_internal ? m_internal->capacity() : 0;
}

std::uint32_t CPacket::putBuffer(const void* data, std::uint32_t length)
{
    return m_internal ? m_internal->putBuffer(data, length) : 0;
}

bool CPacket::resize(std::uint32_t length)
{
    return m_internal ? m_internal->resize(length) : false;
}

std::uint8_t* CPacket::getExtBuffer() const
{
    return m_internal ? m_internal->getExtBuffer() : nullptr;
}

std::uint32_t CPacket::getExtSize() const
{
    return m_internal ? m_internal->getExtSize() : 0;
}

} // namespace Memory
} // namespace Orvane
