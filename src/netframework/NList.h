#ifndef ORVANE_NETFRAMEWORK_NLIST_H
#define ORVANE_NETFRAMEWORK_NLIST_H

// The reactor's event table: one record per registered handle, reactor
// timer, pending close and the poll token, found by a 100-bucket hash with
// a mutex per bucket; the queue of records ready for dispatch; the close
// list. Lock order: a bucket's mutex, then a record's lock, then the sets',
// queue's and close list's mutexes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "infra/Mutex.h"
#include "infra/Semaphore.h"
#include "netframework/PollSet.h"

namespace Orvane {
namespace NetFramework {

class CNetHandler;

// Active/requested mask bits beyond the interest bits 1, 2, 4 and the
// time-out bit 8.
enum
{
    MASK_DISPATCH = 16,  // taken out of the poll (queued or being dispatched)
    MASK_CLOSE = 32,     // close request
};

// Pending events.
enum
{
    EVENT_READ = 1,
    EVENT_WRITE = 4,
    EVENT_EXCEPT = 8,
    EVENT_TIMEOUT = 0x1000,
};

// One registered handle, reactor timer, pending close or the poll token.
struct CNEvent
{
    std::int32_t id;
    Infra::CMutex lock;
    bool live;
    bool queued;  // linked into the event queue
    bool inSets;  // its handle stands in the poll set
    std::uint16_t pending;
    std::uint32_t active;
    std::uint32_t requested;
    std::int64_t start;
    std::int64_t timeout;
    CNetHandler* handler;
    std::int32_t handlerId;
    // Unique per registration: a record object is recycled and a descriptor
    // number reused, so neither the pointer nor (id, handler id) tells
    // whether a record is still the one that was dispatched.
    std::uint64_t serial;
    // The record's place in the table's slots, fixed for its life: the poll
    // set's reports carry it.
    std::uint32_t slot;
    CNEvent* bnext;
    CNEvent* bprev;
    CNEvent* qnext;
    CNEvent* qprev;

    void reset();
};

class CNList
{
public:
    enum { BUCKETS = 100 };

    struct Bucket
    {
        Infra::CMutex mutex;
        CNEvent* head = nullptr;
        CNEvent* tail = nullptr;
    };

    ~CNList();

    static int BucketOf(std::int32_t id);
    Bucket& BucketFor(std::int32_t id) { return m_buckets[BucketOf(id)]; }
    Bucket& BucketAt(int i) { return m_buckets[i]; }

    // A reset record with a fresh serial, from the free list when it has one.
    CNEvent* NewRecord();
    // The record made with this slot, null for none. Records live as long as
    // the table, so the pointer stays valid; whether it still is the
    // registration meant is told by its live flag and serial, under its lock.
    CNEvent* AtSlot(std::uint32_t slot) const;
    void FreeRecord(CNEvent* e);
    // Bucket mutex held.
    static void Append(Bucket& b, CNEvent* e);
    // With the bucket mutex and the record lock held: a dead record that is
    // not queued leaves the bucket for the free list (its lock is released).
    // True when it was recycled.
    bool RecycleIfDead(Bucket& b, CNEvent* e);
    // The live record of id in its bucket (bucket mutex held by the caller),
    // returned locked; dead records met on the way are recycled.
    CNEvent* FindLocked(Bucket& b, std::int32_t id);
    // Marks a record dead (record lock held) and takes its handle out of the
    // sets.
    void Kill(CNEvent* e);
    // Record lock held: a handle record is armed for its active interest,
    // or leaves the sets without any.
    void Arm(CNEvent* e);
    // Record lock held: unless it is out for dispatch, the record watches
    // what was requested from now on.
    void ApplyRequested(CNEvent* e);
    // Registered handles in the sets (walks the table).
    std::size_t WatchedHandles();

    // Record lock held (or the record is not shared: token, close records).
    // An idle thread is woken unless one already is on its way.
    void PushEvent(CNEvent* e);
    // The head record, locked; null when the queue is empty or the record is
    // dead. When more stay queued another idle thread is woken, so queued
    // work spreads over the idle threads.
    CNEvent* TryPopEvent();

    // A network thread enters and leaves the loop, and runs a handler's
    // callback from it: what the loop itself queues, outside the callbacks,
    // it takes itself once the callback it goes on to is over.
    static void LoopBegin();
    static void LoopEnd();
    static void CallbackBegin();
    static void CallbackEnd();
    // Idle threads: at most POLLERS wait in the poll set, the others wait
    // for a wake (followers). A thread that found the queue empty asks to
    // poll: true when it may, false when it waited as a follower and was
    // woken (or when queued work came meanwhile).
    //
    // One follower may be the standby. A wake that the loop itself asks for
    // (the rest of a batch queued, more left in the queue, the last poller
    // leaving for a callback) is left to the threads awake while the standby
    // waits timed: it waits for at most STANDBY_US at a time, and takes over
    // a poll left empty, or queued work left untaken, for a whole such
    // period, or work found queued at both ends of one (a backlog: the
    // threads woken in turn from there spread it as before). A short callback is over long before a woken thread would run,
    // so the work (and the readiness gathering in the set meanwhile) is taken
    // in batches by the threads already awake; a long callback holds it up
    // for at most two periods. The standby waits timed from the first such
    // wake left to it until a period passes without one, with nothing left
    // queued and the poll held; other wakes (a post from a callback or from
    // outside the pool) are made at once.
    bool EnterPoll();
    // A poller leaves the poll set; the last one to leave wakes a follower
    // to take its place (or leaves it to the standby), so a callback never
    // stops the poll.
    void LeavePoll();
    // A poller woken by the queue signal takes it; the queue is popped next.
    void ConsumeSignal();
    // Wakes one follower (teardown passes the stop on with it).
    void WakeFollower();

    // Close records waiting for their handler to become idle.
    void AddClose(CNEvent* c);
    // Every close record whose handler is idle goes to the event queue.
    void QueueIdleCloses(bool (*isIdle)(CNetHandler*));

    CPollSet sets;
    CNEvent* token = nullptr;
    CNEvent* msgRecord = nullptr;
    CNEvent* wakeRecord = nullptr;  // the wake pipe's read end
    // Serialises the poller's duties (close list, time-out scan, timer).
    Infra::CMutex pollMutex;

private:
    static void unlink(Bucket& b, CNEvent* e);

    Bucket m_buckets[BUCKETS];

    Infra::CMutex m_freeMutex;
    std::vector<CNEvent*> m_freeList;
    Infra::CMutex m_allMutex;
    std::vector<CNEvent*> m_all;  // every record ever made, for the teardown
    // Slot i is m_slots[i / SLOT_CHUNK][i % SLOT_CHUNK]; chunks are added
    // under m_allMutex and never move, so a report is resolved without it.
    enum : std::uint32_t { SLOT_CHUNK = 1024, SLOT_CHUNKS = 16384, NO_SLOT = 0xFFFFFFFFu };
    std::atomic<std::atomic<CNEvent*>*> m_slots[SLOT_CHUNKS] = {};
    std::atomic<std::uint64_t> m_nextSerial{1};

    Infra::CMutex m_queueMutex;
    CNEvent* m_qhead = nullptr;
    CNEvent* m_qtail = nullptr;
    bool m_signalled = false;  // a wake is on its way to an idle thread

    enum { POLLERS = 2 };
    enum { STANDBY_US = 1000 };
    // STANDBY_CALLED: woken to work, the role ends once the wake is taken.
    enum StandbyState { NO_STANDBY, STANDBY_UNTIMED, STANDBY_TIMED, STANDBY_CALLED };
    void wakeOne();
    // Idle mutex held: true when the wake asked for is left to the threads
    // awake (a standby waiting untimed is told to wait timed).
    bool deferLocked();
    void postStandbyLocked();
    bool standbyWait();
    Infra::CMutex m_idleMutex;
    int m_pollers = 0;
    int m_followers = 0;  // waiting on m_followSem (the standby not counted)
    std::uint64_t m_polls = 0;      // entries into the poll set
    std::uint64_t m_deferrals = 0;  // wakes left to the threads awake
    Infra::CSemaphore m_followSem{0};
    int m_standby = NO_STANDBY;
    bool m_standbyKicked = false;  // posted to look again, not to work
    int m_standbyPosts = 0;        // posts not yet taken
    Infra::CSemaphore m_standbySem{0};
    std::uint64_t m_pops = 0;  // under m_queueMutex

    Infra::CMutex m_closeMutex;
    CNEvent* m_closeHead = nullptr;
    std::size_t m_closeCount = 0;
};

} // namespace NetFramework
} // namespace Orvane

#endif
