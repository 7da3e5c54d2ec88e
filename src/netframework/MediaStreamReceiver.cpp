/*
 * Runs one media receiver from start to removal: StartReceive marks it running and hands it to a
 * receive handler, whose thread then calls Receive for each step. Receive picks the virtual step
 * of the mode, and ReceivePaced spaces frames by their time stamps against the wall clock. The
 * steps look at m_state under m_mutex, so StopReceive merely pauses and StartReceive resumes.
 * Close leaves the removal of a listed receiver to its handler.
 */
#include "netframework/MediaStreamReceiver.h"

#include "netframework/MediaRecvHandler.h"
#include "netframework/NetLog.h"

namespace Orvane {
namespace NetFramework {

namespace {
// Paced mode always counts in periods of the 20 ms pool.
const int64_t kPacedPeriod = 20000;
} // namespace

// The countdown of 1 lets the first paced step read at once; the base of -1 means no time anchor
// is taken yet.
CMediaStreamReceiver::CMediaStreamReceiver()
    : m_notifyId(0), m_mode(MODE_PLAIN), m_baseMedia(-1), m_baseWall(0), m_target(0), m_offset(0),
      m_countdown(1), m_speed(1.0f), m_state(STATE_IDLE), m_next(nullptr), m_watchFd(-1), m_watchKey(0),
      m_armed(false), m_lastStepTick(0), m_inputPending(false), m_readyCalls(0), m_stepPass(0), m_stepSlot(0), m_fresh(false)
{
}

CMediaStreamReceiver::~CMediaStreamReceiver() {}

void CMediaStreamReceiver::SetNotifyTarget(long id)
{
    Infra::CGuard guard(m_mutex);
    m_notifyId = id;
}

void CMediaStreamReceiver::SetReceiveMode(int mode)
{
    Infra::CGuard guard(m_mutex);
    m_mode = mode;
}

int CMediaStreamReceiver::GetReceiveMode() const
{
    Infra::CGuard guard(m_mutex);
    return m_mode;
}

int CMediaStreamReceiver::GetState() const
{
    Infra::CGuard guard(m_mutex);
    return m_state;
}

int CMediaStreamReceiver::StartReceive(uint32_t offsetLow, uint32_t offsetHigh, float speed)
{
    int mode;
    {
        Infra::CGuard guard(m_mutex);
        // Widened before the shift and joined as one signed value: high 0xFFFFFFFF with low
        // 0xFFFFB1E0 gives -20000.
        m_offset = static_cast<int64_t>((static_cast<uint64_t>(offsetHigh) << 32) | offsetLow);
        m_speed = speed;
        if (speed != 1.0f)
            m_offset = 0;
        m_baseMedia = -1;
        // A stopped receiver is still on its handler's list; assigning it again would list it
        // twice.
        if (m_state == STATE_STOPPED) {
            m_state = STATE_RUNNING;
            return 0;
        }
        if (m_state != STATE_IDLE) {
            NET_LOG_OBJF(Infra::logLevelError, "this receiver already started!\n");
            return -1;
        }
        // Set before Assign, since the handler may step the receiver before Assign returns, and
        // only a running one is read.
        m_state = STATE_RUNNING;
        mode = m_mode;
    }
    if (CMediaRecvHandler::Assign(this, mode) != 0) {
        Infra::CGuard guard(m_mutex);
        if (m_state == STATE_RUNNING)
            m_state = STATE_IDLE;
        return -1;
    }
    return 0;
}

void CMediaStreamReceiver::StopReceive()
{
    Infra::CGuard guard(m_mutex);
    if (m_state == STATE_RUNNING)
        m_state = STATE_STOPPED;
    else
        NET_LOG_OBJF(Infra::logLevelError, "Can't stop a receiver not in running state!\n");
}

void CMediaStreamReceiver::Close()
{
    int previous;
    {
        Infra::CGuard guard(m_mutex);
        previous = m_state;
        if (previous == STATE_REMOVE)
            return;
        m_state = STATE_CLOSING;
        m_state = STATE_REMOVE;
    }
    // No handler lists an idle receiver, so it leaves here; a listed one must first come off its
    // handler's list.
    if (previous == STATE_IDLE)
        Leave();
    else
        CMediaRecvHandler::NoteRemoval();
}

void CMediaStreamReceiver::Leave()
{
    long target;
    {
        Infra::CGuard guard(m_mutex);
        target = m_notifyId;
    }
    if (target != 0)
        Notify(target, MSG_RECEIVER_LEFT, 0);
    CNetHandler::Close();
}

bool CMediaStreamReceiver::Unassign()
{
    Infra::CGuard guard(m_mutex);
    if (m_state == STATE_REMOVE)
        return true;
    m_state = STATE_IDLE;
    return false;
}

int CMediaStreamReceiver::handle_stream_input() { return -1; }
int64_t CMediaStreamReceiver::handle_paced_input() { return -1; }
int CMediaStreamReceiver::handle_stream_input_ex() { return -1; }
int CMediaStreamReceiver::GetReceiveHandle() const { return -1; }

void CMediaStreamReceiver::ReceivePaced(int64_t now)
{
    {
        Infra::CGuard guard(m_mutex);
        // At 0 or below the read goes ahead, so a read that found nothing is tried again at the
        // next step.
        if (--m_countdown > 0)
            return;
    }
    // Late frames are caught up in one step, but at most 8, so that one receiver does not hold the
    // shared thread for long.
    for (int i = 0; i < 8; ++i) {
        int64_t t = handle_paced_input();
        if (t < 0) {
            long target;
            {
                Infra::CGuard guard(m_mutex);
                target = m_notifyId;
            }
            if (target != 0) {
                NET_LOG_OBJ(Infra::logLevelWarn, "MediaStreamReceiver do_receive socket exception!\n");
                Notify(target, MSG_SOCKET_EXCEPTION, 0);
            }
            return;
        }
        if (t == 0)
            return;
        Infra::CGuard guard(m_mutex);
        if (m_state != STATE_RUNNING)
            return;
        float speed = m_speed > 0.0f ? m_speed : 1.0f;
        int64_t s = static_cast<int64_t>(static_cast<double>(t) / speed);
        if (m_baseMedia == -1) {
            m_baseMedia = s;
            m_baseWall = now;
        }
        m_target = now + m_offset - m_baseWall;
        // Steps until the next read. With offset 0 the first frame gives 1, the next step. A frame
        // stamped 40000 after the base and read 20000 after it gives (20000 - 20000 + 40000) /
        // 20000 = 2; read 100000 after it, it gives -2 and another frame is read at once.
        int64_t countdown = (kPacedPeriod - m_target - m_baseMedia + s) / kPacedPeriod;
        m_countdown = countdown > INT32_MAX ? INT32_MAX : countdown < INT32_MIN ? INT32_MIN
                                                                                 : static_cast<int32_t>(countdown);
        if (m_countdown > 0)
            return;
    }
}

int CMediaStreamReceiver::Receive(int64_t now, int64_t /*period*/)
{
    int mode;
    long target;
    {
        Infra::CGuard guard(m_mutex);
        if (m_state != STATE_RUNNING)
            return RECEIVE_IDLE;
        mode = m_mode;
        target = m_notifyId;
    }
    if (mode == MODE_PACED) {
        // A paced failure is told to the target in there and does not show in the result.
        ReceivePaced(now);
        return 0;
    }
    int result = mode == MODE_PLAIN_SLOW ? handle_stream_input_ex() : handle_stream_input();
    if (result < 0 && target != 0) {
        NET_LOG_OBJ(Infra::logLevelWarn, "MediaStreamReceiver do_receive socket exception!\n");
        Notify(target, MSG_SOCKET_EXCEPTION, 0);
    }
    return result < 0 ? -1 : 0;
}

} // namespace NetFramework
} // namespace Orvane
