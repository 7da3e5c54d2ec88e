#ifndef ORVANE_API_CALLBACKGATE_H
#define ORVANE_API_CALLBACKGATE_H

#include <condition_variable>
#include <mutex>

// The door through which one object calls the application. A call enters,
// runs without any lock of the gate held, and leaves; close() lets no new
// call in, and wait() returns once no call runs on another thread. A call
// running on the waiting thread itself (a stop from inside the object's own
// callback) is not waited for: it is the caller.
//
// Every entered call also counts as an application call of its thread
// (inApplicationCall), which tells the objects that a teardown here would
// wait for the call it runs in.
class CCallbackGate
{
public:
    CCallbackGate() = default;
    CCallbackGate(const CCallbackGate&) = delete;
    CCallbackGate& operator=(const CCallbackGate&) = delete;

    // One call: entered when the gate is open; leaves at its end.
    class Call
    {
    public:
        explicit Call(CCallbackGate& gate);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        CCallbackGate& m_gate;
        bool m_entered;
        const CCallbackGate* m_outer;
        int m_outerDepth;
    };

    // False (and still closed) once sealed.
    bool open();
    void close();
    // Closed for good: open() fails from now on.
    void seal();
    // Returns when no call runs, other than the ones of this thread.
    void wait();
    bool isOpen();

    // True on a thread that runs an application callback of the library
    // (any gate, or an ApplicationScope).
    static bool inApplicationCall();

    // Marks a callback that has no gate of its own (events, pictures, talk)
    // as an application call of its thread.
    class ApplicationScope
    {
    public:
        ApplicationScope();
        ~ApplicationScope();
        ApplicationScope(const ApplicationScope&) = delete;
        ApplicationScope& operator=(const ApplicationScope&) = delete;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_open = true;
    bool m_sealed = false;
    int m_running = 0;
};

#endif
