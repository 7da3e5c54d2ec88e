// The request-state table of one RTSP client session: queues its requests,
// lets them out one at a time, matches each answer to its request by CSeq,
// and follows the protocol state twice, once for what has been queued and
// once for what the server has confirmed.
#ifndef ORVANE_STREAMAPP_RTSPSTATEMACHINE_H
#define ORVANE_STREAMAPP_RTSPSTATEMACHINE_H

#include <cstdint>
#include <deque>
#include <string>

#include "infra/Mutex.h"

namespace Orvane {
namespace StreamApp {

enum RtspState : std::int32_t
{
    S_INIT = 0,
    S_DESCRIBED = 1,
    S_READY = 2,
    S_PLAYING = 3,
    S_RECORDING = 4,
    S_FINISH = 5
};

class CRtspState
{
public:
    CRtspState();
    virtual ~CRtspState();

    // Both with lock() held. isAllowed also lets one unconfirmed SETUP
    // through at a time after a description.
    bool isAllowed(int method);
    void advance(int method);

    void lock() { m_mutex.enter(); }
    void unlock() { m_mutex.leave(); }
    void reset();

    RtspState state;
    // 0 no SETUP yet, 1 a SETUP let through and not confirmed, 2 confirmed.
    std::int32_t setupFlag;

private:
    Infra::CMutex m_mutex;
};

// The session side of the table.
class IRtspStateOwner
{
public:
    virtual ~IRtspStateOwner() {}
    // Sends the request; the table does not look at the result.
    virtual int sendRequest(std::uint32_t cseq, int method) = 0;
    // Handles the answer matched to a request of method.
    virtual int dealResponse(std::uint32_t cseq, std::uint32_t status, int method, const char* message) = 0;
};

class CRtspStateMachine
{
public:
    explicit CRtspStateMachine(IRtspStateOwner* owner);
    ~CRtspStateMachine();
    CRtspStateMachine(const CRtspStateMachine&) = delete;
    CRtspStateMachine& operator=(const CRtspStateMachine&) = delete;

    // 0 queued (and sent when the confirmed state allows it), -1 not allowed
    // in the queued state.
    int queueRequest(std::uint32_t cseq, int method);
    // Sends the first queued request when the confirmed state allows it.
    int sendNext();
    // 0 matched, -1 no outstanding request with that CSeq. Older
    // outstanding requests count as answered.
    int onResponse(std::uint32_t cseq, std::uint32_t status, const char* message);
    // A request the server refused with 401 goes again as newCseq, first in
    // the queue (ahead of what was queued after it): its outstanding entry
    // leaves without confirming anything, and a refused SETUP lets the next
    // SETUP through again. method gets the refused method. -1 when cseq is
    // not outstanding.
    int retryRefused(std::uint32_t cseq, std::uint32_t newCseq, int* method);
    // Forgets an outstanding request without confirming it; -1 when absent.
    int dropOutstanding(std::uint32_t cseq);
    // Back to S_INIT with empty queues; the queued state before the reset.
    RtspState reset();

    RtspState confirmedState();
    RtspState queuedState();
    std::size_t pendingCount();
    std::size_t outstandingCount();

private:
    struct PendingRequest
    {
        std::uint32_t cseq;
        std::uint32_t status;
        std::int32_t method;
        std::string text;
    };

    IRtspStateOwner* m_owner;
    Infra::CMutex m_sendMutex;
    Infra::CMutex m_pendingMutex;
    std::deque<PendingRequest> m_pending;
    Infra::CMutex m_outstandingMutex;
    std::deque<PendingRequest> m_outstanding;
    CRtspState m_confirmed;
    CRtspState m_queued;
    Infra::CMutex m_resetMutex;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
