#ifndef ORVANE_MEMORY_SHAREDPTR_H
#define ORVANE_MEMORY_SHAREDPTR_H

#include <atomic>
#include <cstdint>
#include <utility>

#include "infra/Log.h"

namespace Orvane {
namespace Memory {
namespace Detail {

// Counter of a shared pointer: the use count (starts at 1) and how to dispose
// of the owned object. The count changes only atomically.
class sp_counted_base
{
public:
    sp_counted_base() : m_useCount(1) {}
    virtual ~sp_counted_base() {}

    sp_counted_base(const sp_counted_base&) = delete;
    sp_counted_base& operator=(const sp_counted_base&) = delete;

    virtual void dispose() = 0;              // destroys the owned object
    virtual void destroy() { delete this; }  // deletes the counter itself
    virtual void* deleter() = 0;             // the deleter object, null when none

    void addRef() { m_useCount.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        if (m_useCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            dispose();
            destroy();
        }
    }
    std::int32_t useCount() const { return m_useCount.load(std::memory_order_acquire); }

private:
    std::atomic<std::int32_t> m_useCount;
};

// Owns its object through delete.
template <class X>
class sp_counted_impl_p : public sp_counted_base
{
public:
    explicit sp_counted_impl_p(X* px) : m_px(px) {}
    void dispose() override { delete m_px; }
    void* deleter() override { return nullptr; }

private:
    X* m_px;
};

// Owns its object through a deleter object called with the pointer.
template <class P, class D>
class sp_counted_impl_pd : public sp_counted_base
{
public:
    sp_counted_impl_pd(P p, D d) : m_ptr(p), m_deleter(std::move(d)) {}
    void dispose() override { m_deleter(m_ptr); }
    void* deleter() override { return &m_deleter; }

private:
    P m_ptr;
    D m_deleter;
};

} // namespace Detail

// Reference-counted holder: the object pointer and its counter. Copies share
// the counter; the last holder disposes the object and then the counter.
template <class T>
class TSharedPtr
{
public:
    typedef T element_type;

    TSharedPtr() : m_px(nullptr), m_pn(nullptr) {}

    template <class Y>
    explicit TSharedPtr(Y* p) : m_px(p), m_pn(nullptr)
    {
        try {
            m_pn = new Detail::sp_counted_impl_p<Y>(p);
        } catch (...) {
            delete p;
            throw;
        }
    }

    template <class Y, class D>
    TSharedPtr(Y* p, D d) : m_px(p), m_pn(nullptr)
    {
        try {
            m_pn = new Detail::sp_counted_impl_pd<Y*, D>(p, d);
        } catch (...) {
            d(p);
            throw;
        }
    }

    TSharedPtr(const TSharedPtr& other) : m_px(other.m_px), m_pn(other.m_pn)
    {
        if (m_pn) m_pn->addRef();
    }

    template <class Y>
    TSharedPtr(const TSharedPtr<Y>& other) : m_px(other.m_px), m_pn(other.m_pn)
    {
        if (m_pn) m_pn->addRef();
    }

    ~TSharedPtr()
    {
        if (m_pn) m_pn->release();
    }

    // The new counter is taken before the old one is let go, so assigning a
    // pointer to itself is safe.
    TSharedPtr& operator=(const TSharedPtr& other)
    {
        TSharedPtr(other).swap(*this);
        return *this;
    }

    template <class Y>
    TSharedPtr& operator=(const TSharedPtr<Y>& other)
    {
        TSharedPtr(other).swap(*this);
        return *this;
    }

    void reset() { TSharedPtr().swap(*this); }

    template <class Y>
    void reset(Y* p)
    {
        TSharedPtr(p).swap(*this);
    }

    template <class Y, class D>
    void reset(Y* p, D d)
    {
        TSharedPtr(p, d).swap(*this);
    }

    T* operator->() const
    {
        if (!m_px) Infra::assertionFailed("px != 0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
        return m_px;
    }

    T& operator*() const
    {
        if (!m_px) Infra::assertionFailed("px != 0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
        return *m_px;
    }

    T* get() const { return m_px; }
    explicit operator bool() const { return m_px != nullptr; }
    std::int32_t use_count() const { return m_pn ? m_pn->useCount() : 0; }
    bool unique() const { return use_count() == 1; }

    void swap(TSharedPtr& other)
    {
        std::swap(m_px, other.m_px);
        std::swap(m_pn, other.m_pn);
    }

private:
    template <class Y>
    friend class TSharedPtr;

    T* m_px;
    Detail::sp_counted_base* m_pn;
};

template <class T, class U>
inline bool operator==(const TSharedPtr<T>& a, const TSharedPtr<U>& b)
{
    return a.get() == b.get();
}

template <class T, class U>
inline bool operator!=(const TSharedPtr<T>& a, const TSharedPtr<U>& b)
{
    return a.get() != b.get();
}

} // namespace Memory
} // namespace Orvane

#endif
