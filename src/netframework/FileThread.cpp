/*
 * Runs a set of worker threads that deliver queued messages to net handlers. Post stores a message
 * and, once threads exist, a matching job and a semaphore count; a worker wakes, takes one of each
 * and delivers the message with no lock held. Messages posted earlier wait until CreateFileThreads
 * gives them their jobs. All state sits in one object that is never freed, and its locks nest in
 * the order table, queue, count.
 */
#include "netframework/FileThread.h"

#include <deque>
#include <map>
#include <vector>

#include "infra/Mutex.h"
#include "infra/Semaphore.h"
#include "infra/ThreadLite.h"
#include "netframework/NetHandler.h"
#include "platform/Processor.h"

namespace Orvane {
namespace NetFramework {

namespace {

enum { JOB_DELIVER_MESSAGE = 4 };

struct Message
{
    long from;
    long to;
    int type;
    long attach;
};

// One job stands for one queued message; the two are kept in separate queues and taken from the
// front together.
struct Job
{
    int kind;
    long handler;
};

struct FileThreads
{
    // Guards the thread table; taken before the queue mutex.
    Infra::CMutex tableMutex;
    std::vector<Infra::CThreadLite*> threads;
    Infra::CSemaphore* semaphore = nullptr;
    bool onDemand = false;

    Infra::CMutex queueMutex;
    std::deque<Job> jobs;
    std::deque<Message> messages;

    Infra::CMutex countMutex;
    // Jobs queued or being delivered, counted by the posting handler, not the receiver.
    std::map<long, int> jobsPerHandler;

    void body(Infra::CThreadLite& self);
    void queueJob(long handler);
};

FileThreads& state()
{
    static FileThreads* s = new FileThreads; // used by threads until the very end
    return *s;
}

// The caller must hold queueMutex, which guards jobs; only the count has its own lock here.
void FileThreads::queueJob(long handler)
{
    jobs.push_back(Job{JOB_DELIVER_MESSAGE, handler});
    Infra::CGuard guard(countMutex);
    ++jobsPerHandler[handler];
}

// The semaphore is read without a lock. That works because it is created before the first thread
// and deleted after the last one has been joined.
void FileThreads::body(Infra::CThreadLite& self)
{
    while (self.looping()) {
        semaphore->pend();
        Job job;
        Message msg;
        bool haveMessage = false;
        {
            Infra::CGuard guard(queueMutex);
            // Happens for the wake-ups DestroyFileThreads posts: no job is there, and the loop
            // test then ends the thread.
            if (jobs.empty())
                continue;
            job = jobs.front();
            jobs.pop_front();
            if (job.kind == JOB_DELIVER_MESSAGE && !messages.empty()) {
                msg = messages.front();
                messages.pop_front();
                haveMessage = true;
            }
        }
        // A message for an unknown id is dropped.
        if (haveMessage)
            CNetHandler::DeliverMessage(msg.from, msg.to, msg.type, msg.attach);
        // Counted down only after delivery, so a handler's entry disappears once its last job is
        // finished, not when that job is taken.
        Infra::CGuard guard(countMutex);
        auto it = jobsPerHandler.find(job.handler);
        if (it != jobsPerHandler.end() && --it->second <= 0)
            jobsPerHandler.erase(it);
    }
}

void fileThreadBody(Infra::CThreadLite& self) { state().body(self); }

} // namespace

int CFileThread::CreateFileThreads(int processors)
{
    FileThreads& s = state();
    Infra::CGuard guard(s.tableMutex);
    if (!s.threads.empty())
        return 0;
    // The cap comes before doubling: 20 processors count as 16 and give 32 threads, while 0 counts
    // as 1 and gives 2.
    if (processors > 16)
        processors = 16;
    if (processors < 1)
        processors = 1;
    s.semaphore = new Infra::CSemaphore(0);
    for (int i = 0; i < 2 * processors; ++i) {
        Infra::CThreadLite* t = new Infra::CThreadLite(Infra::CThreadLite::ThreadProc(&fileThreadBody),
                                                       "NetFramework::FileThread", 64, 0, 0);
        // A thread that fails to start is skipped; one running thread is enough for success.
        if (!t->createThread()) {
            delete t;
            continue;
        }
        s.threads.push_back(t);
    }
    // With no semaphore Post goes on storing messages without jobs, so a later attempt can still
    // deliver them.
    if (s.threads.empty()) {
        delete s.semaphore;
        s.semaphore = nullptr;
        return -1;
    }
    // Messages posted before the threads existed are delivered now.
    Infra::CGuard queueGuard(s.queueMutex);
    for (const Message& m : s.messages) {
        s.queueJob(m.from);
        s.semaphore->post();
    }
    return 0;
}

// CreateFileThreads locks tableMutex again while it is held here, so this relies on the mutex
// letting its owner lock it twice.
int CFileThread::EnsureStarted()
{
    FileThreads& s = state();
    Infra::CGuard guard(s.tableMutex);
    if (!s.threads.empty())
        return 0;
    int result = CreateFileThreads(Platform::processorCount());
    // Set only when this call started the threads; threads created explicitly are left alone by
    // StopStartedOnDemand.
    s.onDemand = result == 0;
    return result;
}

void CFileThread::StopStartedOnDemand()
{
    FileThreads& s = state();
    Infra::CGuard guard(s.tableMutex);
    if (s.onDemand)
        DestroyFileThreads();
}

void CFileThread::DestroyFileThreads()
{
    FileThreads& s = state();
    Infra::CGuard guard(s.tableMutex);
    if (s.threads.empty())
        return;
    // All threads are cancelled before any is woken. A cancelled thread returns from pend at most
    // once more before its loop test fails, so one post per thread lets them all leave.
    for (Infra::CThreadLite* t : s.threads)
        t->cancelThread();
    for (size_t i = 0; i < s.threads.size(); ++i)
        s.semaphore->post();
    for (Infra::CThreadLite* t : s.threads) {
        t->destroyThread();
        delete t;
    }
    s.threads.clear();
    s.onDemand = false;
    delete s.semaphore;
    s.semaphore = nullptr;
    Infra::CGuard queueGuard(s.queueMutex);
    s.jobs.clear();
    s.messages.clear();
    Infra::CGuard countGuard(s.countMutex);
    s.jobsPerHandler.clear();
}

bool CFileThread::IsRunning()
{
    FileThreads& s = state();
    Infra::CGuard guard(s.tableMutex);
    return !s.threads.empty();
}

int CFileThread::GetThreadNum()
{
    FileThreads& s = state();
    Infra::CGuard guard(s.tableMutex);
    return static_cast<int>(s.threads.size());
}

// Holding tableMutex keeps the semaphore from being created or deleted midway. The count is read
// under queueMutex and includes the new message, before a worker can take it.
int CFileThread::Post(long from, long to, int type, long attach)
{
    FileThreads& s = state();
    Infra::CGuard guard(s.tableMutex);
    Infra::CGuard queueGuard(s.queueMutex);
    s.messages.push_back(Message{from, to, type, attach});
    int count = static_cast<int>(s.messages.size());
    if (s.semaphore) {
        s.queueJob(from);
        s.semaphore->post();
    }
    return count;
}

} // namespace NetFramework
} // namespace Orvane
