#include "infra/ThreadLite.h"

namespace Orvane {
namespace Infra {

CThreadLite::CThreadLite(ThreadProc proc, const char* name, int priority, int policy,
                         unsigned stackSize)
    : CThread(name, priority, policy, stackSize), m_proc(new ThreadProc(proc))
{
}

CThreadLite::~CThreadLite()
{
    // The body must be over before the delegate (and this object) goes.
    if (!isThreadOver())
        destroyThread();
    waitThreadOver();
    delete m_proc;
}

void CThreadLite::threadProc()
{
    (*m_proc)(*this);
}

} // namespace Infra
} // namespace Orvane
