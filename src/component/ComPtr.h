#ifndef ORVANE_COMPONENT_COMPTR_H
#define ORVANE_COMPONENT_COMPTR_H

#include <utility>

#include "component/Unknown.h"
#include "infra/Log.h"

namespace Orvane {
namespace Component {

class IClient;

// Makes the client the calling thread's current client (by its id, -1 when
// the client gives none); false for a null client, which leaves the slot.
bool setCurrentClient(IClient* client);
// The calling thread's current client id; 0 when none was set.
int getCurrentClientId();

namespace Detail {
// The IUnknown base of a client (IClient is only declared here).
IUnknown* clientUnknown(IClient* client);
} // namespace Detail

// A component interface pointer together with the client it was obtained
// through (null for a local component). Holds one reference of each;
// copying adds one to both, the destructor releases both (the client goes
// back to the client pool).
template <class I>
class TComPtr
{
public:
    TComPtr() : m_ptr(nullptr), m_client(nullptr) {}
    // Takes over one reference of ptr and of client.
    explicit TComPtr(I* ptr, IClient* client = nullptr) : m_ptr(ptr), m_client(client) {}

    TComPtr(const TComPtr& other) : m_ptr(other.m_ptr), m_client(other.m_client)
    {
        Detail::addRefObject(m_ptr);
        Detail::addRefObject(Detail::clientUnknown(m_client));
    }

    TComPtr(TComPtr&& other) noexcept : m_ptr(other.m_ptr), m_client(other.m_client)
    {
        other.m_ptr = nullptr;
        other.m_client = nullptr;
    }

    ~TComPtr()
    {
        Detail::releaseObject(m_ptr);
        Detail::releaseObject(Detail::clientUnknown(m_client));
    }

    TComPtr& operator=(TComPtr other)
    {
        swap(other);
        return *this;
    }

    void swap(TComPtr& other)
    {
        std::swap(m_ptr, other.m_ptr);
        std::swap(m_client, other.m_client);
    }

    void reset() { TComPtr().swap(*this); }

    // Makes the client current first, so that the component works for the
    // right device.
    I* operator->() const
    {
        setCurrentClient(m_client);
        if (!m_ptr) Infra::assertionFailed("m_ptr != NULL", __PRETTY_FUNCTION__, __FILE__, __LINE__);
        return m_ptr;
    }

    I* get() const { return m_ptr; }
    IClient* getClient() const { return m_client; }
    explicit operator bool() const { return m_ptr != nullptr; }
    bool operator!() const { return m_ptr == nullptr; }

private:
    I* m_ptr;
    IClient* m_client;
};

} // namespace Component
} // namespace Orvane

#endif
