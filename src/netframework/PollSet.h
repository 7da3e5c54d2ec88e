#ifndef ORVANE_NETFRAMEWORK_POLLSET_H
#define ORVANE_NETFRAMEWORK_POLLSET_H

#include <sys/epoll.h>
#include <cstdint>
#include <vector>

namespace Orvane {
namespace NetFramework {

// The descriptors the network threads wait on, in one epoll instance that
// every idle thread waits in (the kernel hands each event to one of them). A
// registered handle is armed for one event at a time (EPOLLONESHOT): once
// reported it stays quiet until it is armed again, so a record out for
// dispatch is never reported twice. The reactor's own descriptors stay armed
// (level-triggered): the wake pipe, the queue signal (an eventfd that tells
// a waiting thread that queued work exists) and the poller's timer (a
// timerfd set to the nearest wait). Each arm carries a key (the record's
// slot in the event table, so a report needs no lookup by number) and a tag
// (the registration's serial), both coming back with the event, so an event
// of an earlier registration of the record or of the number is told apart.
class CPollSet
{
public:
    enum Result
    {
        ARMED = 0,
        CLOSED = 1,  // the descriptor was closed while registered (EBADF)
        FAILED = 2,  // any other refusal (logged)
    };

    CPollSet() = default;
    ~CPollSet();
    CPollSet(const CPollSet&) = delete;
    CPollSet& operator=(const CPollSet&) = delete;

    // The epoll instance, the queue signal and the timer; false (logged)
    // with nothing left open.
    bool Open();
    // Arms fd for the interest bits of mask (read, write, exception);
    // `added` tells whether the descriptor may already be in the set.
    Result Arm(int fd, std::uint32_t mask, std::uint32_t key, std::uint32_t tag, bool added,
               bool persistent);
    // Keeps fd in the set but reports nothing until the next Arm.
    void Disarm(int fd, std::uint32_t key, std::uint32_t tag);
    void Remove(int fd);
    // epoll_wait into out (its capacity); the count, -1 with errno.
    int Wait(std::vector<struct epoll_event>& out, int timeoutMs);

    // The queue signal: Signal adds one, Consume takes them all.
    void Signal();
    void ConsumeSignal();
    // Keys of the reactor's own descriptors; record keys stay below them.
    enum : std::uint32_t { KEY_SIGNAL = 0xFFFFFFFFu, KEY_TIMER = 0xFFFFFFFEu };
    static bool IsSignal(std::uint32_t key) { return key == KEY_SIGNAL; }
    // The timer fires once, after us microseconds.
    void SetTimer(std::int64_t us);
    void ConsumeTimer();
    static bool IsTimer(std::uint32_t key) { return key == KEY_TIMER; }

    static std::uint32_t KeyOf(const struct epoll_event& ev)
    {
        return static_cast<std::uint32_t>(ev.data.u64);
    }
    static std::uint32_t TagOf(const struct epoll_event& ev)
    {
        return static_cast<std::uint32_t>(ev.data.u64 >> 32);
    }
    static std::uint32_t toEvents(std::uint32_t mask);

private:
    int control(int op, int fd, std::uint32_t events, std::uint32_t key, std::uint32_t tag);

    void closeAll();

    int m_ep = -1;
    int m_signal = -1;
    int m_timer = -1;
};

} // namespace NetFramework
} // namespace Orvane

#endif
