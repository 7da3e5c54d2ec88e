#ifndef ORVANE_INFRA_THREAD_H
#define ORVANE_INFRA_THREAD_H

namespace Orvane {
namespace Infra {

// Named thread with a priority on the library's scale (1 highest, 127
// lowest, 64 usual), a policy (1 real-time, anything else normal) and a
// stack size (0 for the default). Subclasses supply threadProc, written as a
// loop that runs while looping() is true.
class CThread
{
public:
    enum { priorDefault = 64, policyNormal = 0, policyRealtime = 1 };

    CThread(const char* name, int priority = priorDefault, int policy = policyNormal,
            unsigned stackSize = 0);
    virtual ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool createThread();
    bool cancelThread();   // clears looping without waiting
    bool destroyThread();  // clears looping and waits for the body (not from itself)

    bool looping() const;
    bool isThreadOver() const;
    int getThreadID() const;  // kernel thread id, -1 before the body began

    // At most 31 characters are kept; null gives "Nonamed". The text that
    // getThreadName points at changes with a rename: read it on the thread
    // itself or where no rename can run meanwhile.
    void setThreadName(const char* name);
    const char* getThreadName() const;

    static void sleep(unsigned milliseconds);
    static int getCurrentThreadID();

    // The thread priority level for a priority and policy, on the scale
    // 15 (time critical), 2, 1, 0 (normal), -1, -2, -15 (idle).
    static int priorityLevel(int priority, int policy);
    // The nice value applied for a priority level: an offset from the
    // process's nice value at load, 19 for idle.
    static int niceValue(int level);

protected:
    virtual void threadProc() = 0;

    // Waits until the body has ended (returns at once in the thread itself).
    // Subclass destructors call it before freeing what the body uses.
    void waitThreadOver();

private:
    struct Internal;
    Internal* m_internal;
    friend struct ThreadBody;
};

} // namespace Infra
} // namespace Orvane

#endif
