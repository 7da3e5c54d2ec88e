/*
 * Wraps one epoll instance with an eventfd and a one-shot timerfd, so a thread blocked in Wait can
 * be woken by a descriptor, by queued work or by a deadline. Open has to succeed before the other
 * calls are of use. Arm turns handler mask bits into epoll events and packs the caller's key and
 * tag into the event data, which comes back from Wait for KeyOf and TagOf to split.
 */
#include "netframework/PollSet.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <cerrno>
#include <initializer_list>

#include "netframework/NetError.h"
#include "netframework/NetHandler.h"
#include "netframework/NetLog.h"

namespace Orvane {
namespace NetFramework {

CPollSet::~CPollSet()
{
    closeAll();
}

// Resetting each field to -1 makes a repeated call harmless: a failed Open runs this and the
// destructor runs it again.
void CPollSet::closeAll()
{
    for (int* fd : {&m_timer, &m_signal, &m_ep})
    {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool CPollSet::Open()
{
    const char* what = "epoll_create1";
    m_ep = ::epoll_create1(EPOLL_CLOEXEC);
    // Each step runs only if the one before it succeeded, so at the log below both what and errno
    // still belong to the first call that failed.
    if (m_ep >= 0)
    {
        what = "eventfd";
        m_signal = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    if (m_signal >= 0)
    {
        what = "timerfd_create";
        m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    }
    if (m_timer >= 0)
    {
        what = "epoll_ctl";
        if (control(EPOLL_CTL_ADD, m_signal, EPOLLIN, KEY_SIGNAL, 0) == 0 &&
            control(EPOLL_CTL_ADD, m_timer, EPOLLIN, KEY_TIMER, 0) == 0)
            return true;
    }
    int err = errno;
    char text[128];
    LUMA_LOG(2, "%s failed!%d,%s\n", what, mapSocketErrno(err), errnoText(err, text, sizeof(text)));
    closeAll();
    return false;
}

void CPollSet::Signal()
{
    std::uint64_t one = 1;
    // Only an interrupted write is retried. EAGAIN means the counter is full, and a full counter
    // is already readable, so no wake-up is lost.
    while (::write(m_signal, &one, sizeof(one)) < 0 && errno == EINTR)
    {
    }
}

void CPollSet::ConsumeSignal()
{
    std::uint64_t count;
    // One read takes the whole count and zeroes it; if another thread was first, the read gives
    // EAGAIN and the loop ends.
    while (::read(m_signal, &count, sizeof(count)) < 0 && errno == EINTR)
    {
    }
}

void CPollSet::SetTimer(std::int64_t us)
{
    // An all-zero it_value would disarm the timer, so a wait that is already due becomes 1 us.
    if (us < 1)
        us = 1;
    struct itimerspec spec = {};
    spec.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    // For example, 2500000 us gives 2 s and 500000000 ns.
    spec.it_value.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    ::timerfd_settime(m_timer, 0, &spec, nullptr);
}

void CPollSet::ConsumeTimer()
{
    std::uint64_t count;
    while (::read(m_timer, &count, sizeof(count)) < 0 && errno == EINTR)
    {
    }
}

std::uint32_t CPollSet::toEvents(std::uint32_t mask)
{
    std::uint32_t e = 0;
    if (mask & CNetHandler::READ_MASK)
        e |= EPOLLIN;
    if (mask & CNetHandler::WRITE_MASK)
        e |= EPOLLOUT;
    if (mask & CNetHandler::EXCEPT_MASK)
        e |= EPOLLPRI;
    return e;
}

int CPollSet::control(int op, int fd, std::uint32_t events, std::uint32_t key, std::uint32_t tag)
{
    struct epoll_event ev;
    ev.events = events;
    // Key in the low half, tag in the high half: key 3 with tag 5 is 0x0000000500000003.
    ev.data.u64 = (static_cast<std::uint64_t>(tag) << 32) | key;
    return ::epoll_ctl(m_ep, op, fd, &ev) == 0 ? 0 : errno;
}

CPollSet::Result CPollSet::Arm(int fd, std::uint32_t mask, std::uint32_t key, std::uint32_t tag,
                               bool added, bool persistent)
{
    const std::uint32_t events = toEvents(mask) | (persistent ? 0u : EPOLLONESHOT);
    // A descriptor closed behind the reactor's back left the set with its
    // last reference; its number may since have been reused, so a refused
    // modification falls back to adding, as a poll by number would.
    int err = added ? control(EPOLL_CTL_MOD, fd, events, key, tag) : ENOENT;
    if (err == ENOENT)
        err = control(EPOLL_CTL_ADD, fd, events, key, tag);
    // The descriptor is in the set although the caller took it for new, so its entry is modified
    // instead.
    if (err == EEXIST)
        err = control(EPOLL_CTL_MOD, fd, events, key, tag);
    if (err == 0)
        return ARMED;
    if (err == EBADF)
        return CLOSED;
    char text[128];
    LUMA_LOG(2, "epoll_ctl failed!fd:%d,%d,%s\n", fd, mapSocketErrno(err),
             errnoText(err, text, sizeof(text)));
    return FAILED;
}

void CPollSet::Disarm(int fd, std::uint32_t key, std::uint32_t tag)
{
    control(EPOLL_CTL_MOD, fd, EPOLLONESHOT, key, tag);
}

void CPollSet::Remove(int fd)
{
    // ENOENT and EBADF: the descriptor has already left with its close.
    control(EPOLL_CTL_DEL, fd, 0, 0, 0);
}

int CPollSet::Wait(std::vector<struct epoll_event>& out, int timeoutMs)
{
    // The limit is the vector's size, not its reserved capacity: the caller must resize it first,
    // as epoll_wait refuses a limit of 0 with EINVAL.
    return ::epoll_wait(m_ep, out.data(), static_cast<int>(out.size()), timeoutMs);
}

} // namespace NetFramework
} // namespace Orvane
