/*
 * Keeps the open handles of each kind in a locked vector and turns a listed login handle into a
 * counted reference. An answer from contains or size can be out of date as soon as the lock is
 * released. Code that goes on to use a login therefore calls checkLoginID, which takes its
 * reference while the list is still locked.
 */
#include "api/HandleList.h"

#include <algorithm>

#include "api/Login.h"

void CHandleList::add(std::intptr_t handle)
{
    Orvane::Infra::CGuard g(m_mutex);
    m_handles.push_back(handle);
}

bool CHandleList::contains(std::intptr_t handle)
{
    Orvane::Infra::CGuard g(m_mutex);
    return std::find(m_handles.begin(), m_handles.end(), handle) != m_handles.end();
}

bool CHandleList::remove(std::intptr_t handle)
{
    Orvane::Infra::CGuard g(m_mutex);
    auto it = std::find(m_handles.begin(), m_handles.end(), handle);
    if (it == m_handles.end())
        return false;
    m_handles.erase(it);
    return true;
}

std::size_t CHandleList::removeAll(std::intptr_t handle)
{
    Orvane::Infra::CGuard g(m_mutex);
    std::size_t before = m_handles.size();
    // Removing 5 from 5, 7, 5 leaves 7 and returns 2.
    m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), handle), m_handles.end());
    return before - m_handles.size();
}

std::size_t CHandleList::size()
{
    Orvane::Infra::CGuard g(m_mutex);
    return m_handles.size();
}

std::vector<std::intptr_t> CHandleList::handles()
{
    Orvane::Infra::CGuard g(m_mutex);
    // Callers loop over the copy without the lock, so they may change the list meanwhile.
    return m_handles;
}

// Built on first use, freed when the library unloads; objects still listed
// then are not freed.
#define LUMA_HANDLE_LIST(name)  \
    CHandleList& name()         \
    {                           \
        static CHandleList list; \
        return list;            \
    }

LUMA_HANDLE_LIST(loginList)
LUMA_HANDLE_LIST(realPlayList)
LUMA_HANDLE_LIST(playBackList)
LUMA_HANDLE_LIST(downloadList)
LUMA_HANDLE_LIST(talkList)
LUMA_HANDLE_LIST(cgiList)
LUMA_HANDLE_LIST(pictureList)

CLoginRef checkLoginID(std::intptr_t loginId)
{
    return CLoginRef(loginList(), loginId);
}
