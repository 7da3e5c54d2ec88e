#ifndef ORVANE_MEMORY_PACKET_H
#define ORVANE_MEMORY_PACKET_H

#include <cstddef>
#include <cstdint>

#include "infra/Function.h"

namespace Orvane {
namespace Memory {

// Body of a packet: a reference-counted buffer with a used length, a capacity
// and an optional extension area of 0 to 255 bytes.
class PacketInternal
{
public:
    virtual void destroy() = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual std::uint32_t putBuffer(const void* data, std::uint32_t length) = 0;
    virtual std::uint8_t* getBuffer() = 0;
    virtual std::uint32_t size() = 0;
    virtual bool resize(std::uint32_t length) = 0;
    virtual std::uint32_t capacity() = 0;
    virtual std::uint8_t* getExtBuffer() = 0;
    virtual std::uint32_t getExtSize() = 0;

protected:
    ~PacketInternal() {}
};

// Handle to a packet body. Copies share the body; the last handle frees it.
// Reference counts are atomic, so handles to one body may be copied and
// dropped on different threads at once; the bytes themselves are not guarded.
class CPacket
{
public:
    // Called with (buffer, used length) when the last handle of a wrapped
    // caller buffer goes.
    typedef Infra::TFunction2<void, void*, std::uint32_t> ReleaseProc;

    enum { maxExtSize = 255 };

    CPacket();
    // A new body whose length is size. The packet stays empty when no memory
    // can be had or extSize is above 255.
    explicit CPacket(std::uint32_t size, std::uint32_t extSize = 0);
    // Wraps a caller's buffer (length = capacity = size, no extension); an
    // empty release delegate leaves the buffer to its owner.
    CPacket(void* buffer, std::uint32_t size, ReleaseProc releaseProc = ReleaseProc());
    CPacket(const CPacket& other);
    CPacket& operator=(const CPacket& other);
    virtual ~CPacket();

    bool valid() const { return m_internal != nullptr; }

    std::uint32_t size() const;
    std::uint8_t* getBuffer() const;
    std::uint32_t capacity() const;
    // Appends at most capacity - size bytes; returns the bytes taken.
    std::uint32_t putBuffer(const void* data, std::uint32_t length);
    // Sets the used length; false above the capacity.
    bool resize(std::uint32_t length);
    std::uint8_t* getExtBuffer() const;  // null when the extension size is 0
    std::uint32_t getExtSize() const;

private:
    PacketInternal* m_internal;
};

// Front of the packet memory policy. Packets come from the heap here, so
// there is no pool.
class CPacketManager
{
public:
    static CPacketManager* instance();

    // Total size of the packet pool: 0, the heap policy keeps none.
    std::uint32_t getBufferSize();

private:
    CPacketManager();
};

} // namespace Memory
} // namespace Orvane

#endif
