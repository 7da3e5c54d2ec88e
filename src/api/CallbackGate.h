#ifndef ORVANE_API_CALLBACKGATE_H
#define ORVANE_API_CALLBACKGATE_H

#include "infra/CallGate.h"

// The door through which one object calls the application: a call gate
// (infra/CallGate.h) whose calls also count as application calls of their
// thread (inApplicationCall), which tells the objects that a teardown or a
// wait here could wait for the very call it runs in, or for a thread that
// waits for this one.
//
// wait() from inside any application callback does not wait: no callback of
// the object starts after close(), and a call still running on another
// thread finishes on its own (the object lives on by its references). So two
// callbacks stopping each other's objects on two threads both return.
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
        explicit operator bool() const { return static_cast<bool>(m_call); }

    private:
        Orvane::Infra::CCallGate::CCall m_call;
    };

    // False (and still closed) once sealed.
    bool open() { return m_gate.open(); }
    void close() { m_gate.close(); }
    // Closed for good: open() fails from now on.
    void seal() { m_gate.seal(); }
    // Returns when no call that entered before runs on another thread; at
    // once inside an application callback.
    void wait();
    bool isOpen() const { return m_gate.isOpen(); }
    // A call of this gate runs on the calling thread.
    bool callingHere() const { return m_gate.runningHere(); }

    // True on a thread that runs an application callback of the library
    // (any gate, or an ApplicationScope).
    static bool inApplicationCall();

    // Marks a callback that has no gate of its own as an application call
    // of its thread.
    class ApplicationScope
    {
    public:
        ApplicationScope();
        ~ApplicationScope();
        ApplicationScope(const ApplicationScope&) = delete;
        ApplicationScope& operator=(const ApplicationScope&) = delete;
    };

private:
    Orvane::Infra::CCallGate m_gate;
};

#endif
