/*
 * Keeps a list of objects looked up by key, without holding a reference of its own: an object
 * stays listed until its last release removes it.
 */
#include "component/ObjectTable.h"

#include <algorithm>

namespace Orvane {
namespace Component {
namespace Detail {

CObjectTable::CObjectTable() {}

CObjectTable::~CObjectTable()
{
    // Members still alive no longer belong to a table.
    for (IUnknown* object : m_objects) setObjectTable(object, nullptr);
}

void CObjectTable::lock()
{
    m_mutex.enter();
}

void CObjectTable::unlock()
{
    m_mutex.leave();
}

IUnknown* CObjectTable::find(key_base& key)
{
    for (IUnknown* object : m_objects) {
        if (key.same_as(object)) {
            makeInstanceForTable(object);
            return object;
        }
    }
    return nullptr;
}

void CObjectTable::insert(IUnknown* object)
{
    setObjectTable(object, this);
    // A fresh object keeps its count of 1 as the caller's reference; the next find then raises it
    // to 2.
    makeInstanceForTable(object);
    m_objects.push_back(object);
}

void CObjectTable::remove(IUnknown* object)
{
    // An object that isn't listed is ignored.
    auto it = std::find(m_objects.begin(), m_objects.end(), object);
    if (it != m_objects.end()) m_objects.erase(it);
}

std::size_t CObjectTable::size()
{
    m_mutex.enter();
    std::size_t n = m_objects.size();
    m_mutex.leave();
    return n;
}

} // namespace Detail
} // namespace Component
} // namespace Orvane
