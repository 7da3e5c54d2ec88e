/*
 * Runs a subclass's threadProc on a pthread and keeps the state of that run in one Internal record
 * per object. createThread starts ThreadBody::run, which publishes the thread id, applies the name
 * and nice value, calls threadProc and reports its end through the condition variable. Stopping is
 * cooperative: cancelThread and destroyThread only clear looping, and the body has to poll it and
 * return. The mutex guards the record, while looping and threadId are atomic so that they can be
 * read without it. Once a body has ended, createThread may start another.
 */
#include "infra/Thread.h"

#include "infra/Log.h"
#include "platform/ThreadId.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

namespace Orvane {
namespace Infra {

namespace {

const char s_noName[] = "Nonamed";

// The process's nice value when the library loaded; thread priorities are
// applied relative to it so that a process started with `nice` stays so.
int baseNice()
{
    // -1 is a legal nice value, so errno, cleared beforehand, is what tells a failure; a failure
    // counts as 0.
    static const int s_base = [] {
        errno = 0;
        int n = ::getpriority(PRIO_PROCESS, 0);
        return errno ? 0 : n;
    }();
    return s_base;
}

// Forces the reading during static initialisation. Left to the first thread start, it could come
// after the nice value had been changed.
[[maybe_unused]] const int s_baseNiceAtLoad = baseNice();

} // namespace

struct CThread::Internal
{
    std::mutex mutex;
    std::condition_variable changed;  // signalled when the body ends
    pthread_t handle{};
    // handle has a meaning only while this is true; a join or detach clears it.
    bool hasHandle = false;
    // 1 from a successful createThread until the body's last step, otherwise 0.
    int running = 0;
    std::atomic<bool> looping{false};
    // Set by destroyThread so that a second call is refused; createThread clears it.
    bool destroyed = false;
    int policy;
    int priority;
    unsigned stackSize;
    std::atomic<int> threadId{-1};
    char name[32];
    CThread* owner;

    Internal(CThread* self, int prio, int pol, unsigned stack)
        : policy(pol), priority(prio), stackSize(stack), owner(self)
    {
        name[0] = '\0';
    }

    void setName(const char* text)
    {
        if (text == nullptr)
            text = s_noName;
        // strncpy adds no terminator when the text has 32 characters or more, so the last byte is
        // written separately.
        std::strncpy(name, text, sizeof name - 1);
        name[sizeof name - 1] = '\0';
    }

    // Call with the mutex held: createThread writes handle and hasHandle under it.
    bool isSelf() const { return hasHandle && pthread_equal(handle, pthread_self()); }
};

struct ThreadBody
{
    static void* run(void* arg)
    {
        CThread::Internal* in = static_cast<CThread::Internal*>(arg);
        int tid = Platform::currentThreadId();
        // The owner may rename the thread at any time: the name is read
        // under the lock that setThreadName takes.
        char name[sizeof in->name];
        {
            // Blocks until createThread has stored the handle and released the mutex.
            std::lock_guard<std::mutex> lock(in->mutex);
            in->running = 1;
            in->threadId.store(tid);
            std::memcpy(name, in->name, sizeof name);
        }

        // The kernel keeps 15 characters of a name; the record keeps them all.
        char kernelName[16];
        std::size_t len = ::strnlen(name, sizeof kernelName - 1);
        std::memcpy(kernelName, name, len);
        kernelName[len] = '\0';
        pthread_setname_np(pthread_self(), kernelName);

        // Priority is advisory here: failing to apply it never stops the thread.
        int nice = CThread::niceValue(CThread::priorityLevel(in->priority, in->policy));
        ::setpriority(PRIO_PROCESS, 0, nice);

        int onStack = 0;
        LUMA_LOG(6, "ThreadBody Enter name = %s, id = %d, prior = %s%d, stack = %p \n",
                        name, tid, in->policy == CThread::policyRealtime ? "R" : "N",
                        in->priority, static_cast<void*>(&onStack));
        (void)onStack;

        // The subclass part of the object has to stay alive until this call returns.
        in->owner->threadProc();

        {
            std::lock_guard<std::mutex> lock(in->mutex);
            std::memcpy(name, in->name, sizeof name);
        }
        LUMA_LOG(6, "ThreadBody leave name = %s, id = %d \n", name, tid);
        // Clearing looping here too lets createThread start again after a threadProc that returned
        // by itself. Several callers may be waiting for the end, hence notify_all.
        std::lock_guard<std::mutex> lock(in->mutex);
        in->looping.store(false);
        in->running = 0;
        in->changed.notify_all();
        return nullptr;
    }
};

CThread::CThread(const char* name, int priority, int policy, unsigned stackSize)
    : m_internal(new Internal(this, priority, policy, stackSize))
{
    m_internal->setName(name);
}

CThread::~CThread()
{
    Internal* in = m_internal;
    // After cancelThread looping is already false while the body may still run; then
    // waitThreadOver alone does the waiting.
    if (in->looping.load())
        destroyThread();

    waitThreadOver();

    std::unique_lock<std::mutex> lock(in->mutex);
    if (in->isSelf()) {
        // Deleting a running thread from itself; nothing may wait for it.
        pthread_detach(in->handle);
        in->hasHandle = false;
    }
    if (in->hasHandle) {
        // The body sets running to 0 and releases the mutex as its last use of the record, so
        // joining with the mutex held cannot deadlock.
        pthread_join(in->handle, nullptr);
        in->hasHandle = false;
    }
    // The mutex lives inside the record and must be released before the delete.
    lock.unlock();
    delete in;
}

void CThread::waitThreadOver()
{
    Internal* in = m_internal;
    std::unique_lock<std::mutex> lock(in->mutex);
    if (in->isSelf())
        return;
    unsigned long long waited = 0;
    // Waits in slices of 100 ms so that a stuck body shows up in the log; waited is in
    // milliseconds, so the third timeout logs 300.
    while (in->running == 1 && in->hasHandle) {
        if (!in->changed.wait_for(lock, std::chrono::milliseconds(100),
                                  [in] { return in->running == 0; })) {
            waited += 100;
            LUMA_LOG_THIS(6, "CThread::~CThread %s wait for thread over, times : %llu\n", in->name, waited);
        }
    }
}

bool CThread::createThread()
{
    Internal* in = m_internal;
    std::unique_lock<std::mutex> lock(in->mutex);
    if (in->looping.load()) {
        LUMA_LOG_THIS(3, "CThread::CreateThread() thread '%s' is still running!\n", in->name);
        return false;
    }
    // An earlier body may still be ending; it signals when it has. Its own
    // thread would wait for itself, so it is refused like a running thread.
    if (!in->isSelf())
        in->changed.wait(lock, [in] { return in->running == 0 || in->looping.load(); });
    // Checked again because the wait releases the mutex, and another caller may have started a new
    // body meanwhile.
    if (in->looping.load() || in->running != 0) {
        LUMA_LOG_THIS(3, "CThread::CreateThread() thread '%s' is still running!\n", in->name);
        return false;
    }
    if (in->hasHandle) {
        // The earlier body has left; joining it costs no wait.
        if (in->isSelf())
            pthread_detach(in->handle);
        else
            pthread_join(in->handle, nullptr);
        in->hasHandle = false;
    }

    // Set before the thread exists, so that the body's first looping() test succeeds; a failed
    // pthread_create takes it back.
    in->looping.store(true);
    in->destroyed = false;
    in->threadId.store(-1);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (in->stackSize != 0) {
        std::size_t stack = in->stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : in->stackSize;
        pthread_attr_setstacksize(&attr, stack);
    }
    int rc = pthread_create(&in->handle, &attr, &ThreadBody::run, in);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error code instead of setting errno.
    if (rc != 0) {
        in->looping.store(false);
        LUMA_LOG_THIS(2, "create thread failed,errno=%d\n", rc);
        return false;
    }
    // Both fields are set before the mutex is released, so a destroyThread or isThreadOver right
    // after this call sees a running thread even if the body has not begun.
    in->hasHandle = true;
    // The body waits for this mutex before it begins, so looping is still set.
    in->running = 1;
    return true;
}

// Leaves destroyed alone, so a later destroyThread can still wait for the body.
bool CThread::cancelThread()
{
    Internal* in = m_internal;
    std::lock_guard<std::mutex> lock(in->mutex);
    if (in->looping.load()) {
        in->looping.store(false);
        return true;
    }
    LUMA_LOG_THIS(3, "CThread::cancelThread() thread '%s' not exist!\n", in->name);
    return false;
}

bool CThread::destroyThread()
{
    Internal* in = m_internal;
    std::unique_lock<std::mutex> lock(in->mutex);
    if (in->destroyed) {
        LUMA_LOG_THIS(3, "CThread::DestroyThread() thread '%s' has been destroyed!\n", in->name);
        return false;
    }
    if (in->running == 0 && !in->looping.load()) {
        LUMA_LOG_THIS(3, "CThread::DestroyThread() thread '%s' has exited!\n", in->name);
        return false;
    }
    in->looping.store(false);
    in->destroyed = true;
    if (!in->hasHandle) {
        LUMA_LOG_THIS(3, "CThread::DestroyThread() thread handle has been invalid!\n");
        return false;
    }
    if (in->isSelf())
        return true;
    // A createThread that runs between the end of the body and this wake-up clears destroyed;
    // without that test the wait would go on for the new body.
    in->changed.wait(lock, [in] { return in->running == 0 || !in->destroyed; });
    return true;
}

bool CThread::looping() const
{
    return m_internal->looping.load();
}

// Also true for an object whose thread was never created.
bool CThread::isThreadOver() const
{
    std::lock_guard<std::mutex> lock(m_internal->mutex);
    return m_internal->running == 0 && !m_internal->looping.load();
}

int CThread::getThreadID() const
{
    return m_internal->threadId.load();
}

void CThread::setThreadName(const char* name)
{
    std::lock_guard<std::mutex> lock(m_internal->mutex);
    m_internal->setName(name);
}

const char* CThread::getThreadName() const
{
    return m_internal->name;
}

void CThread::sleep(unsigned milliseconds)
{
    timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = long(milliseconds % 1000) * 1000000L;
    // An interrupted nanosleep stores the remaining time in left, so the loop resumes instead of
    // starting over.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int CThread::getCurrentThreadID()
{
    return Platform::currentThreadId();
}

int CThread::priorityLevel(int priority, int policy)
{
    if (policy == policyRealtime)
        return 15;
    // Priority 64 gives 15 - 1890 / 126 = 0, and 127 gives 15 - 30 = -15. The truncation keeps
    // priorities 1 to 5 at 15.
    int v = 15 + (30 - 30 * priority) / 126;  // truncates toward zero
    if (v >= 15)
        return 15;
    // Priorities 6 to 59 share this level; 60 to 63 give 1, 64 to 68 give 0 and 69 to 72 give -1.
    if (v >= 2)
        return 2;
    if (v >= -1)
        return v;  // 1, 0 or -1
    if (v >= -14)
        return -2;
    return -15;
}

int CThread::niceValue(int level)
{
    int offset;
    switch (level) {
    case 15: offset = -10; break;
    case 2: offset = -5; break;
    case 1: offset = -2; break;
    case 0: offset = 0; break;
    case -1: offset = 2; break;
    case -2: offset = 5; break;
    default: return 19;  // idle
    }
    // Kept within the range of nice values: a base of 15 with level -2 gives 20, cut to 19.
    int nice = baseNice() + offset;
    return nice < -20 ? -20 : (nice > 19 ? 19 : nice);
}

} // namespace Infra
} // namespace Orvane
