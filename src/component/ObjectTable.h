#ifndef ORVANE_COMPONENT_OBJECTTABLE_H
#define ORVANE_COMPONENT_OBJECTTABLE_H

#include <list>

#include "component/Unknown.h"
#include "infra/Mutex.h"

namespace Orvane {
namespace Component {
namespace Detail {

// Key of an object table lookup.
class key_base
{
public:
    virtual ~key_base() {}
    virtual bool same_as(IUnknown* object) = 0;
};

// Matches objects of type T whose key equals its own. The default compares
// with the object's getKey(); a component may specialise it instead.
template <class T, class K>
class key_wrapper : public key_base
{
public:
    explicit key_wrapper(const K& key) : m_key(key) {}
    bool same_as(IUnknown* object) override
    {
        T* candidate = dynamic_cast<T*>(object);
        return candidate && candidate->getKey() == m_key;
    }

private:
    K m_key;
};

// Objects handed out one per key. The lock covers find, insert, removal and
// the final decrement of a member's count (IUnknown::release), so find never
// hands out an object whose count has reached 0.
class CObjectTable
{
public:
    CObjectTable();
    ~CObjectTable();

    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    void lock();
    void unlock();

    // Under the lock: the first object in insertion order that the key
    // matches, with a reference for the caller; null when none.
    IUnknown* find(key_base& key);
    // Under the lock: records the table in the object, marks it as an
    // instance and appends it.
    void insert(IUnknown* object);
    // Under the lock.
    void remove(IUnknown* object);

    std::size_t size();

private:
    Infra::CMutex m_mutex;
    std::list<IUnknown*> m_objects;
};

} // namespace Detail
} // namespace Component
} // namespace Orvane

#endif
