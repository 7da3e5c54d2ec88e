#ifndef ORVANE_API_CALLBACKGATE_H
#define ORVANE_API_CALLBACKGATE_H

#include "infra/CallGate.h"

// The door through which one object calls the application: a call gate
// (infra/CallGate.h) whose calls also count as application calls of their
// thread (inApplicationCall), which tells the objects that a teardown here
// would wait for the call it runs in.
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
    // Returns when no call that entered before runs on another thread.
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
