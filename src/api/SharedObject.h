#ifndef ORVANE_API_SHAREDOBJECT_H
#define ORVANE_API_SHAREDOBJECT_H

#include <atomic>

// A reference-counted object behind a handle: the handle holds one
// reference, and every export using the object holds one it took while the
// handle was listed, so a stop or logout on another thread never frees it
// under the export. The last release deletes it, on the teardown thread
// when the releasing thread runs an application callback (whose own
// object's teardown would wait for that very call).
class CSharedObject
{
public:
    void acquire() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release();

protected:
    CSharedObject() : m_refs(1) {}
    virtual ~CSharedObject() = default;
    CSharedObject(const CSharedObject&) = delete;
    CSharedObject& operator=(const CSharedObject&) = delete;

private:
    std::atomic<int> m_refs;
};

#endif
