#ifndef ORVANE_INFRA_CALLGATE_H
#define ORVANE_INFRA_CALLGATE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Orvane {
namespace Infra {

// The door one object's calls out of the library pass through: a call
// enters, runs with no lock of the gate held, and leaves. close() lets no new
// call in; wait() returns once every call that had entered before it has
// left, except the calls running on the waiting thread itself (a stop from
// inside the object's own call is the caller, not something to wait for).
//
// Calls may carry a tag (a slot, an attachment) and wait(tag) then waits for
// those only. Calls that enter after wait() began never hold it up, so a
// busy gate cannot starve a waiter. Nothing polls: leaving wakes waiters.
class CCallGate
{
public:
    CCallGate() = default;
    ~CCallGate() = default;
    CCallGate(const CCallGate&) = delete;
    CCallGate& operator=(const CCallGate&) = delete;

    enum : std::uint64_t { anyTag = ~static_cast<std::uint64_t>(0) };

    // One call: entered when the gate is open; leaves when it goes. Lives on
    // the stack of the calling thread.
    class CCall
    {
    public:
        explicit CCall(CCallGate& gate, std::uint64_t tag = 0);
        ~CCall();
        CCall(const CCall&) = delete;
        CCall& operator=(const CCall&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        friend class CCallGate;
        CCallGate& m_gate;
        std::uint64_t m_ticket;
        std::uint64_t m_tag;
        std::thread::id m_thread;
        CCall* m_prev;
        CCall* m_next;
        bool m_entered;
    };

    // Opens again; false (and still closed) once sealed.
    bool open();
    void close();
    // Closed for good.
    void seal();
    bool isOpen() const;

    // Returns once no call with the tag (any call for anyTag) that entered
    // before runs on another thread.
    void wait(std::uint64_t tag = anyTag);
    // Whether a call (with the tag) runs on the calling thread.
    bool runningHere(std::uint64_t tag = anyTag) const;
    // Calls running now, on any thread.
    int running() const;

private:
    bool othersBefore(std::uint64_t ticket, std::uint64_t tag, std::thread::id self) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    CCall* m_calls = nullptr;  // the running calls, newest first
    std::uint64_t m_nextTicket = 0;
    int m_running = 0;
    int m_waiters = 0;
    bool m_open = true;
    bool m_sealed = false;
};

} // namespace Infra
} // namespace Orvane

#endif
