/*
 * Wraps a pthread key that the constructor creates and the destructor deletes; if creation failed,
 * set and get refuse.
 */
#include "infra/ThreadSpecific.h"

namespace Orvane {
namespace Infra {

CThreadSpecific::CThreadSpecific() : m_key(), m_valid(pthread_key_create(&m_key, nullptr) == 0)
{
}

CThreadSpecific::~CThreadSpecific()
{
    if (m_valid)
        pthread_key_delete(m_key);
}

bool CThreadSpecific::set(std::uintptr_t value)
{
    if (!m_valid)
        return false;
    return pthread_setspecific(m_key, reinterpret_cast<void*>(value)) == 0;
}

bool CThreadSpecific::get(std::uintptr_t& value)
{
    // value is left untouched on this path.
    if (!m_valid)
        return false;
    value = reinterpret_cast<std::uintptr_t>(pthread_getspecific(m_key));
    return true;
}

} // namespace Infra
} // namespace Orvane
