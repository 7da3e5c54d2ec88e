#ifndef ORVANE_INFRA_THREADSPECIFIC_H
#define ORVANE_INFRA_THREADSPECIFIC_H

#include <cstdint>
#include <pthread.h>

namespace Orvane {
namespace Infra {

// One pointer-sized value per thread; 0 in a thread that never set it.
class CThreadSpecific
{
public:
    CThreadSpecific();
    ~CThreadSpecific();

    CThreadSpecific(const CThreadSpecific&) = delete;
    CThreadSpecific& operator=(const CThreadSpecific&) = delete;

    bool set(std::uintptr_t value);   // false when the slot was not allocated
    bool get(std::uintptr_t& value);  // false when the slot was not allocated

private:
    pthread_key_t m_key;
    bool m_valid;
};

} // namespace Infra
} // namespace Orvane

#endif
