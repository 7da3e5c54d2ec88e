/*
 * Implements the reference count shared by component objects and the rules for who owns each
 * reference. An object starts with a count of 1 that is not yet handed out; the instance flag
 * records whether a first taker has it. Creation and lookup results pass through objectCreated and
 * instanceGot, and component pointers give references back through releaseObject.
 */
#include "component/Unknown.h"

#include "component/Client.h"
#include "component/ComponentHelper.h"
#include "component/ObjectTable.h"
#include "infra/LastError.h"

namespace Orvane {
namespace Component {

IUnknown::IUnknown() : m_refCount(1), m_instance(0), m_table(nullptr) {}

IUnknown::~IUnknown() {}

int IUnknown::addRef()
{
    m_instance.exchange(1);
    return m_refCount.fetch_add(1) + 1;
}

int IUnknown::release()
{
    // The table lock is taken before the decrement, so a find under the same
    // lock never hands out an object whose count has just reached 0.
    Detail::CObjectTable* table = m_table.load();
    if (table) table->lock();
    int count = m_refCount.fetch_sub(1) - 1;
    if (count == 0) {
        if (table) {
            // Leaving the table and unlocking come before destroy, since the object is gone
            // afterwards and its destructor should run without the table lock.
            table->remove(this);
            table->unlock();
        }
        destroy();
        return 0;
    }
    if (table) table->unlock();
    return count;
}

int decreaseRefCount(IUnknown* object)
{
    // At 0 the object stays alive and listed; ending it is up to the caller.
    return object->m_refCount.fetch_sub(1) - 1;
}

bool tryAddRef(IUnknown* object)
{
    std::int32_t count = object->m_refCount.load();
    // A failed exchange reloads count, so a drop to 0 in between ends the loop.
    while (count > 0)
        if (object->m_refCount.compare_exchange_weak(count, count + 1)) return true;
    return false;
}

int getRefCount(const IUnknown* object)
{
    return object->m_refCount.load();
}

void setObjectTable(IUnknown* object, Detail::CObjectTable* table)
{
    object->m_table.store(table);
}

Detail::CObjectTable* getObjectTable(const IUnknown* object)
{
    return object->m_table.load();
}

bool markInstance(IUnknown* object)
{
    return object->m_instance.exchange(1) != 0;
}

void makeInstanceForTable(IUnknown* object)
{
    if (object->m_instance.exchange(1) != 0) object->m_refCount.fetch_add(1);
}

namespace Detail {

IUnknown* objectCreated(IUnknown* object)
{
    if (!object) {
        Infra::setLastError(errorCreateObject);
        return nullptr;
    }
    if (!getObjectTable(object)) markInstance(object);
    return object;
}

IUnknown* instanceGot(IUnknown* object)
{
    if (!object) {
        Infra::setLastError(errorGetInstance);
        return nullptr;
    }
    // First lookup: the flag goes from 0 to 1 and the count stays 1. Second lookup: the flag was
    // already set, so the count becomes 2.
    if (!getObjectTable(object) && markInstance(object)) object->addRef();
    return object;
}

void addRefObject(IUnknown* object)
{
    if (object) object->addRef();
}

void releaseObject(IUnknown* object)
{
    if (!object) return;
    if (IClient* client = dynamic_cast<IClient*>(object)) {
        ClientFactory::releaseClientObject(client);
        return;
    }
    object->release();
}

} // namespace Detail
} // namespace Component
} // namespace Orvane
