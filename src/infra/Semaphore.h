#ifndef ORVANE_INFRA_SEMAPHORE_H
#define ORVANE_INFRA_SEMAPHORE_H

#include <semaphore.h>

namespace Orvane {
namespace Infra {

// Counting semaphore (maximum count 0x7FFFFFFF).
class CSemaphore
{
public:
    explicit CSemaphore(int initialCount = 0);
    ~CSemaphore();

    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    int pend();     // waits without limit; 0 when a count was taken, -1 on failure
    int tryPend();  // does not wait; 0 when a count was taken, -1 otherwise
    // Waits at most us microseconds (measured on the wall clock); 0 when a
    // count was taken, -1 on time-out or failure.
    int pendFor(long us);
    int post();     // adds one count; 0 on success, -1 on failure

private:
    sem_t m_sem;
    bool m_valid;
};

} // namespace Infra
} // namespace Orvane

#endif
