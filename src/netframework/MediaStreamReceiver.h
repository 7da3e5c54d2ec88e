// Base of the media transports' receivers: instead of reactor callbacks a
// receiver is run by a receive handler of one of the two receive pools. In
// pool A (modes 0 and 1) a receiver with a socket is read as soon as the
// socket becomes readable and at least once per 20 ms period; pool B (mode
// 2) polls every 40 ms.
#ifndef ORVANE_NETFRAMEWORK_MEDIASTREAMRECEIVER_H
#define ORVANE_NETFRAMEWORK_MEDIASTREAMRECEIVER_H

#include <cstddef>
#include <cstdint>

#include "infra/Mutex.h"
#include "netframework/NetHandler.h"

namespace Orvane {
namespace NetFramework {

class CMediaRecvHandler;

class CMediaStreamReceiver : public CNetHandler
{
public:
    enum { MODE_PLAIN = 0, MODE_PACED = 1, MODE_PLAIN_SLOW = 2 };
    enum { STATE_REMOVE = 0, STATE_IDLE = 1, STATE_RUNNING = 2, STATE_STOPPED = 3, STATE_CLOSING = 4 };

    CMediaStreamReceiver();
    ~CMediaStreamReceiver() override;

    // Set before StartReceive: the handler told by message 5 when this
    // receiver leaves its receive handler and by message 2 when its receive
    // step fails (0: nobody), and the receive mode.
    void SetNotifyTarget(long id);
    void SetReceiveMode(int mode);
    int GetReceiveMode() const;
    int GetState() const;

    // Starts (or resumes) polling. The 64-bit offset is used at speed 1.0
    // only. 0, or -1 when the receiver was already started or no receive
    // pool exists.
    int StartReceive(uint32_t offsetLow, uint32_t offsetHigh, float speed);
    void StopReceive();
    // A started receiver is taken out, told (message 5) and closed by its
    // receive handler at its next tick; an idle one at once.
    void Close() override;

    // Receive step of mode 0; negative reports a failure.
    virtual int handle_stream_input();
    // Paced mode: delivers the next frame and returns its time stamp in
    // microseconds, 0 when nothing is due, negative on failure.
    virtual int64_t handle_paced_input();
    // Receive step of mode 2.
    virtual int handle_stream_input_ex();
    // The socket whose readiness runs the mode 0 step, -1 for none (the step
    // then runs once per period only). Read when the receiver is added to a
    // handler, at its start and at every move (on another thread); it must
    // stay open until the receiver has left.
    virtual int GetReceiveHandle() const;

protected:
    // Called by a mode 0 step that stopped at its budget with input left
    // which the socket's readiness may not show (bytes already read into a
    // TLS buffer): the handler runs the step again after the others.
    void SetInputPending() { m_inputPending = true; }

private:
    friend class CMediaRecvHandler;
    enum { RECEIVE_IDLE = 1 };
    // One receive step, on the receive handler's thread: the step's result
    // (negative: failed), or RECEIVE_IDLE when the receiver is not running.
    int Receive(int64_t now, int64_t period);
    void ReceivePaced(int64_t now);
    // Takes the receiver out of its handler: message 5 and the base Close.
    void Leave();
    // Its handler goes: true when the owner closed it already (it leaves
    // now), else it becomes idle, to be deleted by its owner's Close.
    bool Unassign();

    mutable Infra::CMutex m_mutex;
    long m_notifyId;
    int m_mode;
    int64_t m_baseMedia;
    int64_t m_baseWall;
    int64_t m_target;
    int64_t m_offset;
    int32_t m_countdown;
    float m_speed;
    int m_state;
    CMediaStreamReceiver* m_next;
    // The handler's bookkeeping, touched on its loop thread only (and by
    // the list's owner under its list lock while the receiver is added).
    int m_watchFd;            // registered in the handler's epoll set, -1: none
    uint64_t m_watchKey;      // the registration's key
    bool m_armed;             // its readiness is reported
    uint64_t m_lastStepTick;  // the tick count at its last step
    bool m_inputPending;
    int m_readyCalls;         // readiness steps in the tick of the last step
    uint64_t m_stepPass;      // the loop pass that last took it
    std::size_t m_stepSlot;   // its place in that pass's work list
    bool m_fresh;             // moved here, not yet stepped
};

} // namespace NetFramework
} // namespace Orvane

#endif
