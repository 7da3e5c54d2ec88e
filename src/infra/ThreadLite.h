#ifndef ORVANE_INFRA_THREADLITE_H
#define ORVANE_INFRA_THREADLITE_H

#include "infra/Function.h"
#include "infra/Thread.h"

namespace Orvane {
namespace Infra {

// A thread whose work is a delegate, called with the thread object itself;
// the delegate loops while the thread's looping() is true.
class CThreadLite : public CThread
{
public:
    typedef TFunction1<void, CThreadLite&> ThreadProc;

    CThreadLite(ThreadProc proc, const char* name, int priority = priorDefault,
                int policy = policyNormal, unsigned stackSize = 0);
    ~CThreadLite() override;

protected:
    void threadProc() override;

private:
    ThreadProc* m_proc;
};

} // namespace Infra
} // namespace Orvane

#endif
