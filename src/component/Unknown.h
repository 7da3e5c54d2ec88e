#ifndef ORVANE_COMPONENT_UNKNOWN_H
#define ORVANE_COMPONENT_UNKNOWN_H

#include <atomic>
#include <cstdint>

#include "infra/Version.h"

namespace Orvane {
namespace Component {

// A component class, identified by its name text ("Local", "Orvane3",
// "Rtsp.MediaRealStream"). The part before the first '.' of a remote class
// names the client class it needs ("Rtsp").
typedef const char* ClassID;

class IUnknown;

namespace Detail {
class CObjectTable;
} // namespace Detail

// Base of every component object: a reference count (starts at 1), an
// instance flag (set once the object has been handed out as an instance) and
// the object table that holds it, if any.
class IUnknown
{
public:
    IUnknown();
    virtual ~IUnknown();

    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;

    // The object deletes itself.
    virtual void destroy() = 0;
    virtual Infra::CVersion getVersion() = 0;
    // Marks the object as an instance and adds a reference; the new count.
    virtual int addRef();
    // Drops a reference (under the table's lock for a table member); at 0
    // the object leaves its table and is destroyed. The new count.
    virtual int release();

private:
    friend int decreaseRefCount(IUnknown* object);
    friend bool tryAddRef(IUnknown* object);
    friend int getRefCount(const IUnknown* object);
    friend void setObjectTable(IUnknown* object, Detail::CObjectTable* table);
    friend Detail::CObjectTable* getObjectTable(const IUnknown* object);
    friend bool markInstance(IUnknown* object);
    friend void makeInstanceForTable(IUnknown* object);

    std::atomic<std::int32_t> m_refCount;
    std::atomic<std::int32_t> m_instance;
    std::atomic<Detail::CObjectTable*> m_table;
};

// Base of every factory; each interface adds a nested IFactory with its own
// create operation.
class IFactoryUnknown
{
public:
    virtual ~IFactoryUnknown() {}
    // The factory's class name.
    virtual ClassID getClassID() const = 0;
};

// Atomic decrement of the count without destruction; the new count.
int decreaseRefCount(IUnknown* object);
// Adds a reference unless the count has reached 0 (the object is being
// destroyed on some thread): false then, and nothing changes.
bool tryAddRef(IUnknown* object);
int getRefCount(const IUnknown* object);
void setObjectTable(IUnknown* object, Detail::CObjectTable* table);
Detail::CObjectTable* getObjectTable(const IUnknown* object);
// Sets the instance flag; true when it was already set.
bool markInstance(IUnknown* object);
// Sets the instance flag; when it was already set, adds a reference.
void makeInstanceForTable(IUnknown* object);

namespace Detail {

// Every factory create result passes here: null sets last error 0x1003000D;
// an object outside a table gets its instance flag set.
IUnknown* objectCreated(IUnknown* object);
// Every instance lookup result passes here: null sets last error 0x1003000E;
// an object outside a table gets its instance flag set and, when it had been
// handed out before, one more reference (one reference per lookup). A table
// member is left as it is: its table's find has added the reference.
IUnknown* instanceGot(IUnknown* object);

template <class T>
inline T* onObjectCreated(T* object)
{
    objectCreated(object);
    return object;
}

template <class T>
inline T* onInstanceGot(T* object)
{
    instanceGot(object);
    return object;
}

// The reference operations of component pointers; both ignore null. A client
// goes back to the client pool instead of being released.
void addRefObject(IUnknown* object);
void releaseObject(IUnknown* object);

} // namespace Detail
} // namespace Component
} // namespace Orvane

#endif
