#ifndef ORVANE_API_HANDLELIST_H
#define ORVANE_API_HANDLELIST_H

#include <cstdint>
#include <vector>

#include "infra/Mutex.h"

// A process-wide list of the object addresses handed out as handles of one
// kind. A handle is valid exactly while it is listed. Duplicates are
// allowed; find and remove act on the first equal entry from the front.
// Each list has its own lock, so exports may be called from several threads.
class CHandleList
{
public:
    CHandleList() = default;
    CHandleList(const CHandleList&) = delete;
    CHandleList& operator=(const CHandleList&) = delete;

    void add(std::intptr_t handle);
    bool contains(std::intptr_t handle);
    // Erases the first equal entry; false when there is none.
    bool remove(std::intptr_t handle);
    // Erases every equal entry (a reused live play is listed once per open);
    // the number erased.
    std::size_t removeAll(std::intptr_t handle);
    std::size_t size();
    // A copy of the listed handles, in order.
    std::vector<std::intptr_t> handles();
    // Runs use() under the list lock when the handle is listed (the
    // reference of a TListedRef is taken there); false when it is not.
    template <class Use>
    bool withListed(std::intptr_t handle, Use use)
    {
        Orvane::Infra::CGuard g(m_mutex);
        for (std::intptr_t h : m_handles)
            if (h == handle) {
                use();
                return true;
            }
        return false;
    }

private:
    Orvane::Infra::CMutex m_mutex;
    std::vector<std::intptr_t> m_handles;
};

// The seven lists.
CHandleList& loginList();
CHandleList& realPlayList();
CHandleList& playBackList();
CHandleList& downloadList();
CHandleList& talkList();
CHandleList& cgiList();
CHandleList& pictureList();

// A reference to the object behind a listed handle, taken under the list
// lock (the object is a CSharedObject); empty when the handle is not listed.
template <class T>
class TListedRef
{
public:
    TListedRef() = default;
    TListedRef(CHandleList& list, std::intptr_t handle)
    {
        if (handle != 0)
            list.withListed(handle, [&] {
                m_object = T::fromHandle(handle);
                m_object->acquire();
            });
    }
    ~TListedRef()
    {
        if (m_object)
            m_object->release();
    }
    TListedRef(TListedRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    TListedRef(const TListedRef&) = delete;
    TListedRef& operator=(const TListedRef&) = delete;
    TListedRef& operator=(TListedRef&&) = delete;

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

class CLogin;
typedef TListedRef<CLogin> CLoginRef;

// The login behind a listed login handle, held for the caller's use, or
// empty (the LoginID check).
CLoginRef checkLoginID(std::intptr_t loginId);

#endif
