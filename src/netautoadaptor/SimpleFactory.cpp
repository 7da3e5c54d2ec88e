/*
 * Hands out one process-wide registry, with its map guarded by a mutex. A separate flag outlives
 * the registry, so calls during unload get null instead of a destroyed map.
 */
#include "netautoadaptor/SimpleFactory.h"

#include <atomic>

namespace Orvane {
namespace NetAutoAdaptor {

namespace {
std::atomic<bool> s_registryGone(false);

struct RegistryHolder
{
    NAAFactoryRegistry registry;
    // This body runs before the registry member is destroyed, so instance() already returns null
    // while the map goes away.
    ~RegistryHolder() { s_registryGone.store(true); }
};
} // namespace

ISimpleFactory::~ISimpleFactory() {}

NAAFactoryRegistry* NAAFactoryRegistry::instance()
{
    if (s_registryGone.load())
        return nullptr;
    static RegistryHolder holder;
    return &holder.registry;
}

NAAFactoryRegistry::NAAFactoryRegistry() {}

NAAFactoryRegistry::~NAAFactoryRegistry()
{
    Infra::CGuard guard(m_mutex);
    m_factories.clear();
}

bool NAAFactoryRegistry::registerFactory(const std::string& name, ISimpleFactory* factory)
{
    Infra::CGuard guard(m_mutex);
    // insert keeps an existing entry, so a second factory under the same name is refused with
    // false.
    return m_factories.insert(std::make_pair(name, factory)).second;
}

bool NAAFactoryRegistry::unregisterFactory(const std::string& name)
{
    Infra::CGuard guard(m_mutex);
    return m_factories.erase(name) > 0;
}

ISimpleFactory* NAAFactoryRegistry::getFactory(const std::string& name)
{
    Infra::CGuard guard(m_mutex);
    std::map<std::string, ISimpleFactory*>::iterator it = m_factories.find(name);
    return it == m_factories.end() ? nullptr : it->second;
}

} // namespace NetAutoAdaptor
} // namespace Orvane
