#ifndef ORVANE_NETAUTOADAPTOR_SIMPLEFACTORY_H
#define ORVANE_NETAUTOADAPTOR_SIMPLEFACTORY_H

#include <map>
#include <string>

#include "infra/Mutex.h"

namespace Orvane {
namespace NetAutoAdaptor {

// Base of the factories the adaptation creates its parts through.
class ISimpleFactory
{
public:
    virtual ~ISimpleFactory();
};

// Process-wide map from name to factory; it does not own the factories.
class NAAFactoryRegistry
{
public:
    // Null once the registry was destroyed at unload.
    static NAAFactoryRegistry* instance();

    NAAFactoryRegistry();
    ~NAAFactoryRegistry();

    bool registerFactory(const std::string& name, ISimpleFactory* factory);
    bool unregisterFactory(const std::string& name);
    ISimpleFactory* getFactory(const std::string& name);

private:
    std::map<std::string, ISimpleFactory*> m_factories;
    Infra::CMutex m_mutex;
};

// The factory registered under T's name, if it is a T::CFactory, creates one.
template <class T, class... Args>
T* createObject(Args... args)
{
    NAAFactoryRegistry* registry = NAAFactoryRegistry::instance();
    if (registry == nullptr)
        return nullptr;
    typename T::CFactory* factory = dynamic_cast<typename T::CFactory*>(registry->getFactory(T::factoryName()));
    return factory ? factory->create(args...) : nullptr;
}

// A factory object that registers itself under a name on first use and
// unregisters at unload.
template <class Factory>
class TRegisteredFactory
{
public:
    static void ensureRegistered(const char* name)
    {
        static TRegisteredFactory holder(name);
        (void)holder;
    }

private:
    explicit TRegisteredFactory(const char* name) : m_name(name)
    {
        if (NAAFactoryRegistry* registry = NAAFactoryRegistry::instance())
            registry->registerFactory(m_name, &m_factory);
    }
    ~TRegisteredFactory()
    {
        if (NAAFactoryRegistry* registry = NAAFactoryRegistry::instance())
            registry->unregisterFactory(m_name);
    }

    const char* m_name;
    Factory m_factory;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
