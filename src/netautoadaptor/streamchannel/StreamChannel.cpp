/*
 * Moves media frames from one policy to a consume procedure, driven by a handler pool thread or
 * from inside a push. A caller creates the channel, configures it with a procedure and then starts
 * it. Both drivers, handlerProc and syncProc, end in filterHandler, which holds one frame at a
 * time and sends it in portions, optionally cut down by a pacer. One mutex guards the state, the
 * frame in hand and its unsent byte count, and it is taken before the policy's lock. The outer
 * class checks pointers and forwards to Internal.
 */
#include "netautoadaptor/streamchannel/StreamChannel.h"

#include <new>
#include <string>

#include "netautoadaptor/Constrain.h"
#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/Uniform.h"
#include "netautoadaptor/streamchannel/Assistance.h"

namespace Orvane {
namespace NetAutoAdaptor {

// The two macros belong together: the format opens with three conversions, so CH_ARGS has to come
// first among the arguments. It uses this and m_identity, so it works only inside members of
// Internal.
#define CH_FMT "obj:%p chn:%d,stream:%d, "
#define CH_ARGS (const void*)this, m_identity.channelId, m_identity.streamType

CStreamChannel::Internal::Internal(const NAAPolicyPtr& policy)
    : m_policy(policy), m_info(ChannelInfo()), m_identity(UserInfo()), m_uniform(nullptr), m_constrain(nullptr),
      m_state(stateCreated), m_left(0), m_frameCount(0)
{
    // The policy must not be empty here; create checks that first. The identity is copied once and
    // not written again, which is why identity() can return it without m_mutex.
    m_policy->getIdentity(&m_identity);
}

CStreamChannel::Internal::~Internal()
{
    delete m_uniform;
    delete m_constrain;
}

// Can be called again: the settings and the procedure are replaced, while a pacer that already
// exists is kept and set up anew. An empty procedure is refused before anything changes. A pacer
// that can't be created is only logged and the call still returns 0; filterHandler then offers all
// that is left of the frame, in one call per pass.
int CStreamChannel::Internal::config(const ChannelInfo& info, ConsumeProc proc)
{
    if (proc.empty())
        return -1;
    {
        Infra::CGuard guard(m_mutex);
        m_info = info;
        m_proc = proc;
        // The uniform bit is tested first, so a hdlPolicy of 3 (both bits) sets up only the
        // uniform pacer in this call.
        if (m_info.hdlPolicy & HdlUniform) {
            CUniform::CFactory::ensureRegistered();
            if (m_uniform == nullptr) {
                m_uniform = createObject<CUniform>();
                // A frame already in hand needs its slices, or it would
                // never be granted a budget.
                if (m_uniform && m_left > 0 && m_frame.get())
                    m_uniform->plan(m_frame->getLevel(), m_left);
            }
            if (m_uniform)
                m_uniform->setup(m_policy->getFps(), static_cast<int>(m_info.keyLevel));
            else
                NAA_LOG(2, CH_FMT "createObject<CUniform> failed.\n", CH_ARGS);
        } else if (m_info.hdlPolicy & HdlConstrain) {
            CConstrain::CFactory::ensureRegistered();
            if (m_constrain == nullptr)
                m_constrain = createObject<CConstrain>();
            if (m_constrain)
                m_constrain->setup(m_info.bandwidth, 500);
            else
                NAA_LOG(2, CH_FMT "createObject<CConstrain> failed.\n", CH_ARGS);
        }
    }
    // m_mutex is released by now, so the test reads the argument and not m_info.
    if (info.sendMode & SendModeSync) {
        if (CAssistanceImp* assistance = CAssistanceImp::instance())
            assistance->setInterval(50, true);
    }
    return 0;
}

// Needs a procedure from config first. self is handed to the pool so that the registered item
// shares ownership of the channel.
int CStreamChannel::Internal::start(const Memory::TSharedPtr<CStreamChannel>& self)
{
    Infra::CGuard guard(m_mutex);
    if (m_proc.empty()) {
        NAA_LOG(2, CH_FMT "consume proc is empty!\n", CH_ARGS);
        return -1;
    }
    switch (m_state) {
    case statePaused:
        // Resuming resets the policy and changes the state; the pool registration made on the
        // first start is not repeated.
        m_policy->reset();
        m_state = stateRunning;
        return 0;
    case stateCreated: {
        // Without a handler the channel stays created: nothing would ever
        // drive it.
        CAssistanceImp* assistance = CAssistanceImp::instance();
        // Both procedures bind a bare this pointer. The shared pointer stored in the same pool
        // item keeps the object behind it alive.
        ChannelHandlerProc handler(&Internal::handlerProc, this);
        ChannelDumpProc dump(&Internal::dumpConfigInformation, this);
        if (assistance == nullptr || assistance->addChannel(self, handler, dump) != 0)
            return -1;
        // m_mutex is still held, so a handler thread that picks up the new item at once waits in
        // handlerProc and then finds the channel running.
        m_state = stateRunning;
        if (m_info.sendMode & SendModeSync)
            m_policy->setSyncProc(INAAPolicy::SyncProc(&Internal::syncProc, this));
        return 0;
    }
    case stateRunning:
        NAA_LOG(3, CH_FMT "This channel already started!\n", CH_ARGS);
        return 0;
    default:
        NAA_LOG(1, "obj:%p chn:%d,stream%d, assert This channel already closed!\n", CH_ARGS);
        return -1;
    }
}

// The frame in hand and m_left stay as they are, so after a resume the next pass goes on in the
// middle of that frame. A channel that isn't running gets a log line, and the result is 0 all the
// same.
int CStreamChannel::Internal::pause()
{
    Infra::CGuard guard(m_mutex);
    if (m_state == stateRunning)
        m_state = statePaused;
    else
        NAA_LOG(3, CH_FMT "Can't pause a channel not in running state!\n", CH_ARGS);
    return 0;
}

// Closing is final: start answers stateClosed with -1. The empty procedure replaces the one that
// start gave the policy in sync mode.
int CStreamChannel::Internal::close()
{
    Infra::CGuard guard(m_mutex);
    if (m_info.sendMode & SendModeSync)
        m_policy->setSyncProc(INAAPolicy::SyncProc());
    m_state = stateClosed;
    return 0;
}

// Called through the pool. The state is stored even when nothing is sent, so the caller can tell a
// paused or closed channel from an idle one, which also returns 0.
int CStreamChannel::Internal::handlerProc(int& state)
{
    Infra::CGuard guard(m_mutex);
    state = m_state;
    if (m_state != stateRunning)
        return 0;
    int last = filterHandler();
    int sent = last;
    // Fast mode makes up to nine more passes, ten in total, and stops at the first one that sends
    // nothing. Each pass can finish one frame at most, so ten small frames can leave in one tick.
    if (m_info.sendMode & SendModeFast)
        for (int calls = 1; calls < 10 && last > 0; ++calls) {
            last = filterHandler();
            sent += last;
        }
    return sent;
}

int CStreamChannel::Internal::syncProc(MediaFramePtr&, INAAPolicy::ILockHelper& lock, const UserInfo&)
{
    // Lock order is channel before policy: give the policy's lock up first.
    lock.unlock();
    int sent = 0;
    {
        Infra::CGuard guard(m_mutex);
        if (m_state == stateRunning)
            sent = filterHandler();
    }
    // The policy's lock was held on entry, so it is taken again before returning. By then the
    // guard's scope has ended and m_mutex is free, which keeps the two locks from being held in
    // the wrong order.
    lock.lock();
    return sent;
}

// Runs one pass and returns the bytes used up, dropped ones included. The caller must hold
// m_mutex. A new frame is popped only when m_left is 0, so a frame sent in part is finished before
// the next one is fetched.
int CStreamChannel::Internal::filterHandler()
{
    bool paced = (m_info.hdlPolicy & (HdlUniform | HdlConstrain)) != 0;
    if (m_left == 0) {
        if (m_policy->popFrame(m_frame) < 0)
            return 0;
        // Bytes already skipped in the frame don't count. A frame with nothing left gives a budget
        // of 0, so this pass sends nothing and the next one pops another frame.
        m_left = m_frame->size() - m_frame->skip(0);
        if (m_left < 0)
            m_left = 0;
        if (m_uniform) {
            // The test sees the count before it is raised: the 102nd frame finds 101, refreshes
            // the frame rate and restarts the count at 0.
            if (m_frameCount++ > 100) {
                m_frameCount = 0;
                m_uniform->setup(m_policy->getFps(), static_cast<int>(m_info.keyLevel));
            }
            m_uniform->plan(m_frame->getLevel(), m_left);
        }
    }
    // Without pacing the budget is the whole rest of the frame; a pacer may grant less.
    int budget = m_left;
    bool allFlag = false;
    if (paced) {
        if (m_constrain)
            allFlag = m_constrain->take(budget, currentMilliSecond());
        else if (m_uniform)
            allFlag = m_uniform->nextSlice(budget);
    }
    if (budget <= 0)
        return 0;
    LUMA_ASSERT(!m_proc.empty());
    // Unpaced, the procedure gets one call per started 16384 bytes: a budget of 40000 gives 2 + 1
    // = 3 calls. Paced, a single call gets the whole slice.
    int calls = paced ? 1 : (budget >> 14) + 1;
    int remaining = budget;
    int sent = 0;
    do {
        int r = m_proc(m_frame, remaining, allFlag, m_identity);
        // Zero means the receiver takes nothing now. A count above what was offered or below -1 is
        // ignored, so it can't push m_left below zero.
        if (r == 0 || r > remaining || r < -1)
            break;
        // Giving up counts the rest of the budget as sent. Unpaced, that drops the rest of the
        // frame; paced, only the rest of this slice, and later slices are still offered.
        if (r == -1) {
            NAA_LOGM(logDrop, 4, CH_FMT "drop current frame, send error!\n", CH_ARGS);
            r = remaining;
        }
        remaining -= r;
        sent += r;
        m_frame->skip(r);
    } while (--calls > 0 && remaining > 0);
    // What was not taken stays in m_left for the next pass, and the pacer gets back the unused
    // part of its grant: a budget of 3000 with 1000 sent returns 2000.
    m_left -= sent;
    if (paced) {
        if (m_constrain)
            m_constrain->giveBack(budget - sent, 1);
        else if (m_uniform)
            m_uniform->giveBack(budget - sent, 0);
    }
    return sent;
}

// Holds m_mutex throughout, so the printed settings belong to one config call.
void CStreamChannel::Internal::dumpConfigInformation()
{
    Infra::CGuard guard(m_mutex);
    const void* self = this;
    const char* rule = "obj:%p ------------------------------------------------\n";
    std::string hdl = m_info.hdlPolicy == 0 ? "HdlNone " : "";
    if (m_info.hdlPolicy & HdlUniform)
        hdl += "HdlUniform ";
    if (m_info.hdlPolicy & HdlConstrain)
        hdl += "HdlConstrain";
    const char* src = m_info.srcMode == SrcModeRT ? "SrcModeRT"
        : m_info.srcMode == SrcModeFL ? "SrcModeFL"
        : m_info.srcMode == SrcModeNT ? "SrcModeNT" : "SrcInvalid";
    std::string send = m_info.sendMode == 0 ? "SendModeNormal " : "";
    if (m_info.sendMode & SendModeFast)
        send += "SendModeFast ";
    if (m_info.sendMode & SendModeSync)
        send += "SendModeSync";

    NAA_LOG(4, rule, self);
    NAA_LOG(4, "obj:%p -      naastat channel config information      -\n", self);
    NAA_LOG(4, rule, self);
    NAA_LOG(4, "obj:%p -ChannelId    :%d\n", self, m_identity.channelId);
    NAA_LOG(4, "obj:%p -StreamType   :%d\n", self, m_identity.streamType);
    NAA_LOG(4, "obj:%p -Uid          :%d\n", self, m_identity.uid);
    NAA_LOG(4, "obj:%p -HandlePolicy :%s\n", self, hdl.c_str());
    NAA_LOG(4, "obj:%p -SrcMode      :%s\n", self, src);
    NAA_LOG(4, "obj:%p -Bandwidth    :%d kbps\n", self, int(m_info.bandwidth));
    NAA_LOG(4, "obj:%p -KeyLevel     :%d\n", self, int(m_info.keyLevel));
    NAA_LOG(4, "obj:%p -SendMode     :%s\n", self, send.c_str());
    NAA_LOG(4, rule, self);

    // The policy is asked afresh, so this block shows its present settings, while the identity
    // above is the copy taken at construction.
    NAAConfig config = NAAConfig();
    UserInfo identity = UserInfo();
    m_policy->getConfig(&config);
    m_policy->getIdentity(&identity);
    NAA_LOG(4, rule, self);
    NAA_LOG(4, "obj:%p -      naastat policy config information       -\n", self);
    NAA_LOG(4, rule, self);
    NAA_LOG(4, "obj:%p -ChannelId            :%d\n", self, identity.channelId);
    NAA_LOG(4, "obj:%p -StreamType           :%s\n", self, identity.streamType == 0 ? "Main" : "Aux");
    NAA_LOG(4, "obj:%p -Uid                  :%d\n", self, identity.uid);
    NAA_LOG(4, "obj:%p -Policy(DropFrame)    :%s\n", self, (config.flags & naaDropFrame) ? "YES" : "NO");
    NAA_LOG(4, "obj:%p -Policy(AdjustBitrate):%s\n", self, (config.flags & naaAdjustBitrate) ? "YES" : "NO");
    NAA_LOG(4, "obj:%p -MaxDelay             :%d(ms)\n", self, config.maxQueueDelay);
    NAA_LOG(4, "obj:%p -MaxDataLength        :%d(Kbyte)\n", self, config.maxDataLength);
    NAA_LOG(4, "obj:%p -Threshold            :%d(ms)\n", self, config.threshold);
    NAA_LOG(4, "obj:%p -StatSlot             :%d(ms)\n", self, config.statSlot);
    NAA_LOG(4, "obj:%p -ResumeSlot           :%d(ms)\n", self, config.resumeSlot);
    NAA_LOG(4, rule, self);
}

int CStreamChannel::Internal::state()
{
    Infra::CGuard guard(m_mutex);
    return m_state;
}

int CStreamChannel::Internal::left()
{
    Infra::CGuard guard(m_mutex);
    return m_left;
}

CStreamChannel::CStreamChannel() : m_internal(nullptr) {}

CStreamChannel::~CStreamChannel() { delete m_internal; }

Memory::TSharedPtr<CStreamChannel> CStreamChannel::create(NAAPolicyPtr& policy)
{
    if (policy.get() == nullptr) {
        NAA_LOG(2, "%s field.\n", "policy.get() != NULL");
        return Memory::TSharedPtr<CStreamChannel>();
    }
    CStreamChannel* channel = new (std::nothrow) CStreamChannel;
    if (channel == nullptr)
        return Memory::TSharedPtr<CStreamChannel>();
    // The constructor leaves m_internal null, so deleting the channel after a failed allocation
    // here is harmless.
    channel->m_internal = new (std::nothrow) Internal(policy);
    if (channel->m_internal == nullptr) {
        delete channel;
        return Memory::TSharedPtr<CStreamChannel>();
    }
    try {
        return Memory::TSharedPtr<CStreamChannel>(channel);
    } catch (const std::bad_alloc&) {
        return Memory::TSharedPtr<CStreamChannel>();
    }
}

int CStreamChannel::config(const ChannelInfo& info, ConsumeProc proc)
{
    return m_internal ? m_internal->config(info, proc) : -1;
}

// self must own this very object, since the pool keeps the channel alive through it. An empty
// pointer or one to another channel is refused.
int CStreamChannel::start(const Memory::TSharedPtr<CStreamChannel>& self)
{
    if (self.get() != this) {
        UserInfo id = m_internal ? m_internal->identity() : UserInfo();
        NAA_LOG(2, "obj:%p chn:%d,stream:%d, different object!\n", (const void*)this, id.channelId, id.streamType);
        return -1;
    }
    return m_internal ? m_internal->start(self) : -1;
}

int CStreamChannel::pause() { return m_internal ? m_internal->pause() : -1; }

int CStreamChannel::close() { return m_internal ? m_internal->close() : -1; }

} // namespace NetAutoAdaptor
} // namespace Orvane
