#ifndef ORVANE_COMPONENT_SINGLETONFACTORY_H
#define ORVANE_COMPONENT_SINGLETONFACTORY_H

#include <new>

#include "component/ObjectTable.h"
#include "infra/Log.h"

namespace Orvane {
namespace Component {
namespace Detail {

// How a singleton factory makes a new object for a key; a component may
// specialise it. A null result inserts nothing.
template <class T, class K>
struct object_creator
{
    static T* create(const K& key) { return new (std::nothrow) T(key); }
};

} // namespace Detail

// One object of type T per key K, in a process-wide table (one per Tag).
template <class Tag, class T, class K>
class TSingletonFactory
{
public:
    // The object for key, found or made, with a reference for the caller;
    // null when the creator gave none.
    static T* create(const K& key)
    {
        Detail::CObjectTable& objects = table();
        objects.lock();
        Detail::key_wrapper<T, K> wrapper(key);
        IUnknown* object = objects.find(wrapper);
        if (!object) {
            T* made = Detail::object_creator<T, K>::create(key);
            if (made) {
                objects.insert(made);
                object = made;
            }
        }
        objects.unlock();
        if (!object) return nullptr;
        T* typed = dynamic_cast<T*>(object);
        LUMA_ASSERT(typed != nullptr);
        return typed;
    }

    // Never destroyed: members released while the process exits still
    // take its lock.
    static Detail::CObjectTable& table()
    {
        static Detail::CObjectTable* objects = new Detail::CObjectTable;
        return *objects;
    }
};

} // namespace Component
} // namespace Orvane

#endif
