/*
 * Queues outgoing media frames and reacts when they wait too long. pushFrame measures the delay at
 * the head of the queue, closes a statistics period on key or LGOP frames, lets the chosen drop
 * routine thin a late queue, and then stores the frame; popFrame takes frames out and counts them.
 * Closing a period turns both byte counts into rates, which adjustEncode compares before it asks
 * the encoder for a lower rate. One mutex guards this state, and listeners and procedures are
 * called with it held.
 */
#include "netautoadaptor/NAAPolicyImp.h"

#include <new>

#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/NAAManagerImp.h"
#include "netautoadaptor/SimpleFactory.h"
#include "netautoadaptor/encodeadjust/EncodeAdjust.h"

namespace Orvane {
namespace NetAutoAdaptor {

#define UI_ARGS NAA_UI_ARGS(m_options.identity())

namespace {
// |a - b| is under 10 % of a + b. Callers rule out a == b first, so the sum
// is never 0; 64-bit so large rates cannot wrap.
bool within10Percent(std::uint32_t a, std::uint32_t b)
{
    // The division truncates: 1200 and 1000 give 20000 / 2200 = 9 and count as close, while 1000
    // and 800 give 20000 / 1800 = 11 and do not.
    std::uint64_t diff = a > b ? std::uint64_t(a) - b : std::uint64_t(b) - a;
    return diff * 100 / (std::uint64_t(a) + b) < 10;
}
} // namespace

void RateRecord::reset()
{
    bytes = 0;
    start = 0;
    count = 0;
    rate = 0;
    fps = 0;
}

void RateRecord::add(std::uint32_t size, std::uint64_t now)
{
    // Only the first frame after a reset sets the start; close moves it to now, so later periods
    // follow each other without a gap.
    if (start == 0 && bytes == 0)
        start = now;
    bytes += size;
    count += 1;
}

void RateRecord::close(std::uint64_t now)
{
    std::uint64_t elapsed = now - start;
    // With no time elapsed there is nothing to divide by, so the old rate remains and the counts
    // run on into the next close.
    if (elapsed == 0)
        return;
    // 256000 bytes in 2000 ms are 1024000 bit/s, which divided by 1024 gives 1000 kbit/s; 50
    // frames in that time give 25 fps.
    rate = static_cast<std::uint32_t>(double(bytes) * 8 * 1000 / double(elapsed) / 1024);
    fps = static_cast<std::uint32_t>(std::uint64_t(count) * 1000 / elapsed);
    bytes = 0;
    count = 0;
    start = now;
}

CNAAPolicyImp::CNAAPolicyImp(const UserInfo& identity)
    : m_options(identity),
      m_dropRoutine(&CNAAPolicyImp::dropDefault),
      m_encodeAdjust(nullptr),
      m_netInfo(8),
      m_lockHelper(&m_mutex),
      m_attribute(0),
      m_config(defaultNAAConfig()),
      m_frameQueue(nullptr),
      m_bufferStrategy(bufferStrategyDefault),
      m_fps(25),
      m_late(false),
      m_lastNetLevel(0),
      m_inRate(0),
      m_outRate(0),
      m_estimate(0),
      m_floor(50),
      m_bottom(0),
      m_middle(0),
      m_top(0),
      m_dropCount(0),
      m_dropCountLimit(2),
      m_resumeCount(1),
      m_lastLowerOut(0),
      m_lastMethod(0),
      m_lastActionTime(0),
      m_periodStart(0)
{
    computeThresholds();
    CNAAManagerImp* manager = CNAAManagerImp::instance();
    if (manager)
        m_bufferStrategy = manager->defaultBufferStrategy();
    pickDropRoutine(m_bufferStrategy);
    m_frameQueue = new (std::nothrow) CFrameQueue(&m_options);
}

CNAAPolicyImp::~CNAAPolicyImp()
{
    // Leaving comes first, so that the manager no longer hands a byte share to a policy whose
    // queue is gone.
    if (CNAAManagerImp* manager = CNAAManagerImp::instance())
        manager->leave(this);
    delete m_frameQueue;
    if (m_encodeAdjust) {
        // Only role 0 passes requests to the adjuster, so only then is there an encoder change to
        // undo.
        if (m_config.role == 0)
            m_encodeAdjust->restore();
        delete m_encodeAdjust;
    }
}

bool CNAAPolicyImp::queueMissing(const char* what)
{
    if (m_frameQueue != nullptr)
        return false;
    NAA_LOG(2, "%s field.\n", what);
    return true;
}

// Derives the delay bounds from m_config. The defaults 2000 and 8000 give bottom 2000, middle 5000
// and top 8000. checkNAAConfig keeps both values positive and the threshold smaller, so bottom <=
// middle < top holds and the unsigned sum cannot wrap.
void CNAAPolicyImp::computeThresholds()
{
    m_bottom = static_cast<std::uint32_t>(m_config.threshold);
    // netLevelOf relies on floor <= bottom: a threshold of 30 pulls the floor from 50 down to 30.
    if (m_bottom < m_floor)
        m_floor = m_bottom;
    m_middle = (static_cast<std::uint32_t>(m_config.maxQueueDelay) + static_cast<std::uint32_t>(m_config.threshold)) / 2;
    m_top = static_cast<std::uint32_t>(m_config.maxQueueDelay);
    NAA_LOGM(logConfig, 4, NAA_UI_FMT "Bot:%u, Med:%u, Top:%u\n", UI_ARGS, m_bottom, m_middle, m_top);
}

void CNAAPolicyImp::pickDropRoutine(int strategy)
{
    NAA_LOGM(logConfig, 4, NAA_UI_FMT "BufferStrtegy:%d\n", UI_ARGS, strategy);
    if (strategy == bufferStrategyRealtime) {
        m_dropRoutine = &CNAAPolicyImp::dropRealtime;
        m_dropCountLimit = 4;
    } else if (strategy == bufferStrategyFluency) {
        // No limit is set here, since adjustEncode zeroes the drop count under this strategy
        // before comparing it.
        m_dropRoutine = &CNAAPolicyImp::dropFluency;
    } else {
        m_dropRoutine = &CNAAPolicyImp::dropDefault;
        m_dropCountLimit = 2;
    }
}

int CNAAPolicyImp::config(const NAAConfig& config)
{
    if (!checkNAAConfig(config)) {
        NAA_LOG(2, "%s field.\n", "checkNAAConfig(config)");
        return -1;
    }
    Infra::CGuard guard(m_mutex);
    if (m_encodeAdjust) {
        m_encodeAdjust->restore();
        delete m_encodeAdjust;
        m_encodeAdjust = nullptr;
    }
    if (config.flags & naaAdjustEncoder) {
        CEncodeAdjust::CFactory::ensureRegistered();
        m_encodeAdjust = createObject<CEncodeAdjust>(&m_options);
        if (m_encodeAdjust == nullptr) {
            NAA_LOG(2, NAA_UI_FMT "createObject<CEncodeAdjust> failed.\n", UI_ARGS);
            return -1;
        }
        // The bit rate bit is always added, so flags 0x8 ask the adjuster for 0x9.
        if (!m_encodeAdjust->setPolicy(config.flags | naaAdjustBitrate))
            return -1;
    }
    // 512 KB becomes 524288 bytes. A value of 0 leaves the present capacity until adjustBufferSize
    // is called.
    if (config.maxDataLength > 0 && m_frameQueue)
        m_frameQueue->adjustBufferSize(static_cast<std::uint32_t>(config.maxDataLength) * 1024u);
    // Stored only after the steps that can fail, so a return of -1 leaves m_config and the
    // thresholds as they were.
    m_config = config;
    computeThresholds();
    NAA_LOGM(logConfig, 4, NAA_UI_FMT "%#x, %d, %d, %d, %d, %u\n", UI_ARGS, m_config.flags, m_config.maxQueueDelay,
             m_config.threshold, m_config.statSlot, m_config.resumeSlot, unsigned(m_config.role));
    return 0;
}

int CNAAPolicyImp::pushFrame(MediaFramePtr& frame)
{
    if (frame.get() == nullptr || m_frameQueue == nullptr) {
        NAA_LOG(2, "%s field.\n", "frame != NULL && m_frameQueue != NULL");
        return -1;
    }
    int level = frame->getLevel();
    std::uint32_t size = frameBytes(frame.get());
    NAA_LOGM(logFrames, 4, NAA_UI_FMT "push level:%d, size:%u, seq:%d\n", UI_ARGS, level, size, frame->getSequence());

    Infra::CGuard guard(m_mutex);
    // Without flags the queue is plain: no periods, no drops, and a frame that does not fit is
    // refused.
    if (m_config.flags == 0) {
        m_inRecord.add(size, currentMilliSecond());
        if (std::uint64_t(m_frameQueue->usedBytes()) + size > m_frameQueue->capacity()) {
            NAA_LOGM(logDrop, 4, NAA_UI_FMT "Buffer full, level:%d, length:%d\n", UI_ARGS, level, int(size));
            return -1;
        }
    } else {
        if (level > 0) {
            std::uint64_t pt = frame->getPushTime();
            std::uint64_t d = m_frameQueue->headDelay(pt);
            int method = 0;
            if (level == levelKey || m_options.isLgopLevel(level)) {
                method = 1;
                // A push time before the period start reopens the period, because the unsigned
                // difference below would otherwise wrap to a huge value.
                if (m_periodStart == 0 || m_periodStart > pt)
                    m_periodStart = pt;
                // With statSlot 2000 and key frames at 1000, 2000, 3000 and 4000 ms, the period
                // opens at 1000 and closes at 4000: at 3000 the difference is 2000, which is not
                // more than the slot.
                if (pt - m_periodStart > std::uint64_t(std::int64_t(m_config.statSlot))) {
                    m_periodStart = pt;
                    method = 2;
                    closePeriod(pt, d);
                }
            }
            // Drops come before reserveBufferSize, so the room they free is there for this frame.
            // A drop also restarts the wait for a raise in adjustEncode.
            if ((m_config.flags & naaDropFrame) && m_late) {
                if ((this->*m_dropRoutine)(d, level, method) > 0)
                    m_lastActionTime = pt;
            }
        }
        // Counted before the frame may be refused, so the input rate shows what was offered, not
        // what was stored.
        m_inRecord.add(size, currentMilliSecond());
        if (m_frameQueue->reserveBufferSize(size, level) < 0) {
            m_late = true;
            return -1;
        }
    }
    int result = m_frameQueue->pushFrame(frame);
    // The procedure runs after the frame is queued and starts with m_mutex held. If it unlocks
    // through m_lockHelper it has to lock again before returning, because guard still leaves the
    // mutex at the end of this method.
    if (!m_syncProc.empty()) {
        // A copy: the procedure gives the lock up, and a detach may replace
        // the member meanwhile.
        SyncProc proc = m_syncProc;
        UserInfo identity = m_options.identity();
        proc(frame, m_lockHelper, identity);
    }
    return result;
}

// Both records close at the same moment, so the two rates can be compared. d is the head delay
// before the drops that follow in pushFrame; above m_bottom it marks the policy late, which lets
// the drop routines run.
void CNAAPolicyImp::closePeriod(std::uint64_t pt, std::uint64_t d)
{
    std::uint64_t now = currentMilliSecond();
    m_inRecord.close(now);
    m_outRecord.close(now);
    m_inRate = m_inRecord.rate;
    m_outRate = m_outRecord.rate;
    m_estimate = 0;
    m_fps = static_cast<int>(m_inRecord.fps);
    if (d > m_bottom)
        m_late = true;
    NAA_LOGM(logStatistics, 4, NAA_UI_FMT "NL:%d:%u, In:%u, Out:%u, Est:%u, Fps:%u, Delay:%u, DC:%u\n", UI_ARGS,
             m_late ? 1 : 0, unsigned(m_lastNetLevel), m_inRate, m_outRate, m_estimate, unsigned(m_fps),
             unsigned(d), m_dropCount);
    if (m_config.flags & naaAdjustEncoder)
        adjustEncode(pt, d);
}

// Sorts a delay into 0 to 4. With floor 50 and the default bounds, 49 gives 0, 50 gives 1, 2000
// gives 2, 6000 gives 3 and 8000 gives 4.
int CNAAPolicyImp::netLevelOf(std::uint64_t d) const
{
    if (d < m_bottom)
        return d >= m_floor ? 1 : 0;
    if (d >= m_top)
        return 4;
    if (d >= m_middle)
        return 3;
    return 2;
}

// Decides at the end of a period whether to ask for a lower or a higher rate. Zero delay without
// drops can lead to a raise; a worsening delay or repeated drops can lead to a lower.
void CNAAPolicyImp::adjustEncode(std::uint64_t pt, std::uint64_t d)
{
    AdjustRequest request = AdjustRequest();
    request.bandwidth = m_outRate;
    request.delay = static_cast<std::uint32_t>(d);
    int method = 0;
    int nl = netLevelOf(d);
    // dropFluency never clears its count, so the count is used up here and the wait for a raise
    // starts again.
    if (m_bufferStrategy == bufferStrategyFluency && m_dropCount > 0) {
        m_dropCount = 0;
        m_lastActionTime = pt;
    }
    if (d == 0 && m_dropCount == 0) {
        // With resumeSlot 20000 and m_resumeCount 3, a raise needs 60000 ms since the last action.
        // Two raises in a row set the factor back to 1.
        std::uint64_t wait = std::uint64_t(std::int64_t(m_config.resumeSlot)) * m_resumeCount;
        if (pt - m_lastActionTime >= wait) {
            method = adjustRaise;
            if (m_lastMethod == adjustRaise)
                m_resumeCount = 1;
        }
    } else {
        // Level 4 asks in each period, levels 2 and 3 only on the way up: going from 2 to 3 asks
        // once, and staying at 3 asks again only if the drop count exceeds its limit.
        bool wanted = nl == 4 || (nl > m_lastNetLevel && nl > 1) || m_dropCount > m_dropCountLimit;
        if (wanted) {
            // When input does not outrun output, the encoder is not what fills the queue, so no
            // lower is sent. Noting the time still puts off the next raise.
            if (m_inRate <= m_outRate || (m_options.hasAlgorithm(8) && within10Percent(m_inRate, m_outRate))) {
                NAA_LOGM(logEncodeAdjust, 4, NAA_UI_FMT "Decrease ignored,Out:%u, In:%u\n", UI_ARGS, m_outRate, m_inRate);
                m_lastActionTime = pt;
            } else {
                method = adjustLower;
                if (m_lastMethod == adjustRaise) {
                    // A lower that follows a raise, at about the output rate of the previous
                    // lower, suggests that the raise hit the same limit again. The factor then
                    // grows by 1 up to 10, which is a wait of 200000 ms for resumeSlot 20000.
                    bool close = m_outRate == m_lastLowerOut || within10Percent(m_outRate, m_lastLowerOut);
                    if (close) {
                        if (m_resumeCount < 10)
                            m_resumeCount += 1;
                    } else {
                        m_resumeCount = 1;
                    }
                }
                m_lastLowerOut = m_outRate;
            }
        }
    }
    m_lastNetLevel = nl;
    if (method == 0)
        return;
    request.method = static_cast<std::uint32_t>(method);
    NAA_LOGM(logEncodeAdjust, 4, NAA_UI_FMT "NL:%d, Role:%d, BW:%u, Delay:%u, DC:%u, Method:%u, RC:%u\n", UI_ARGS, nl,
             int(m_config.role), request.bandwidth, request.delay, m_dropCount, request.method, m_resumeCount);
    // Listeners hear of the request whatever the role; the adjuster gets it only with role 0. Both
    // run with m_mutex held.
    m_netInfo(m_options.identity(), request);
    if (m_encodeAdjust && m_config.role == 0)
        m_encodeAdjust->notifyAdjust(request);
    m_lastActionTime = pt;
    m_lastMethod = method;
}

// Judges by how many frames of this level already wait; the one being pushed is not among them.
// None waiting and a delay within the floor zeroes the drop count. With 2 or 3 waiting it passes
// level to clearGTLevel, from 4 on level - 1. A single one leaves only the algorithm 8 route.
std::uint32_t CNAAPolicyImp::dropDefault(std::uint64_t d, int level, int method)
{
    if (method == 0)
        return 0;
    std::uint32_t n = m_frameQueue->frameCount(level);
    if (m_options.hasAlgorithm(ALG_LGOP_REFI))
        n = m_frameQueue->frameCount(levelKey) + m_frameQueue->frameCount(static_cast<int>(m_options.lgopRefiParam()));
    if (n == 0) {
        if (d <= m_floor)
            m_dropCount = 0;
        return 0;
    }
    if (n >= 2) {
        m_dropCount += 1;
        return m_frameQueue->clearGTLevel(n >= 4 ? level - 1 : level);
    }
    if (m_options.hasAlgorithm(8))
        return m_frameQueue->clearGTLevel(static_cast<int>(m_options.alg8Level()));
    return 0;
}

// Goes by delay: nothing below m_bottom, a counted clear above m_top, and in between, m_top
// included, only the algorithm 8 route.
std::uint32_t CNAAPolicyImp::dropFluency(std::uint64_t d, int level, int method)
{
    if (method == 0 || d < m_bottom)
        return 0;
    if (d > m_top) {
        m_dropCount += 1;
        return m_frameQueue->clearGTLevel(level - 1);
    }
    if (m_options.hasAlgorithm(8))
        return m_frameQueue->clearGTLevel(static_cast<int>(m_options.alg8Level()));
    return 0;
}

// Ignores the delay. m_dropCount counts the key or LGOP frames in a row whose arrival removed
// something; one that removes nothing sets it back to 0.
std::uint32_t CNAAPolicyImp::dropRealtime(std::uint64_t, int level, int method)
{
    if (method >= 1) {
        std::uint32_t removed = m_frameQueue->clearGTLevel(level - 1);
        if (removed > 0)
            m_dropCount += 1;
        else
            m_dropCount = 0;
        return removed;
    }
    int alg8Level = static_cast<int>(m_options.alg8Level());
    if (m_options.hasAlgorithm(8) && level == alg8Level)
        return m_frameQueue->clearGTLevel(alg8Level);
    return 0;
}

int CNAAPolicyImp::popFrame(MediaFramePtr& frame)
{
    int result;
    int level = 0;
    std::uint32_t size = 0;
    int seq = 0;
    {
        Infra::CGuard guard(m_mutex);
        if (queueMissing("m_frameQueue != NULL"))
            return -1;
        // A pop procedure takes the place of the queue as the source of frames, and it runs with
        // m_mutex held.
        result = !m_popProc.empty() ? m_popProc(frame) : m_frameQueue->popFrame(frame);
        if (result < 0 || frame.get() == nullptr)
            return -1;
        size = frameBytes(frame.get());
        m_outRecord.add(size, currentMilliSecond());
        if (logMaskHas(logFrames)) {
            level = frame->getLevel();
            seq = frame->getSequence();
        }
    }
    NAA_LOGM(logFrames, 4, NAA_UI_FMT "pop level:%d, size:%u, seq:%d\n", UI_ARGS, level, size, seq);
    return result;
}

int CNAAPolicyImp::getFrame(MediaFramePtr& frame)
{
    Infra::CGuard guard(m_mutex);
    if (queueMissing("m_frameQueue != NULL"))
        return -1;
    return m_frameQueue->front(frame);
}

void CNAAPolicyImp::setPopProc(PopProc proc)
{
    Infra::CGuard guard(m_mutex);
    // A procedure that is set has to be cleared with an empty one before another is accepted;
    // otherwise the call changes nothing.
    if (m_popProc.empty() || proc.empty())
        m_popProc = proc;
}

int CNAAPolicyImp::frameSize(int level)
{
    Infra::CGuard guard(m_mutex);
    if (queueMissing("m_frameQueue != NULL"))
        return -1;
    return static_cast<int>(m_frameQueue->frameCount(level));
}

int CNAAPolicyImp::dataLength(int level)
{
    Infra::CGuard guard(m_mutex);
    if (queueMissing("m_frameQueue != NULL"))
        return -1;
    return static_cast<int>(m_frameQueue->byteCount(level));
}

std::uint64_t CNAAPolicyImp::frameDelay()
{
    Infra::CGuard guard(m_mutex);
    if (queueMissing("m_frameQueue != NULL"))
        return 0;
    // pushFrame passes a frame's push time to headDelay and this call passes the current time, so
    // both must come from the same clock.
    return m_frameQueue->headDelay(currentMilliSecond());
}

void CNAAPolicyImp::reset()
{
    Infra::CGuard guard(m_mutex);
    if (queueMissing("m_frameQueue != NULL"))
        return;
    // The rates of the last closed period, the drop count and the thresholds stay as they are.
    m_frameQueue->clear();
    m_inRecord.reset();
    m_outRecord.reset();
}

void CNAAPolicyImp::ignoredOperation(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

void CNAAPolicyImp::setAttribute(std::uint32_t value)
{
    Infra::CGuard guard(m_mutex);
    m_attribute.store(value, std::memory_order_relaxed);
}

std::uint32_t CNAAPolicyImp::getAttribute() { return m_attribute.load(std::memory_order_relaxed); }

void CNAAPolicyImp::setShieldLevel(int level)
{
    Infra::CGuard guard(m_mutex);
    if (queueMissing("m_frameQueue != NULL"))
        return;
    m_frameQueue->addShieldLevel(level);
}

int CNAAPolicyImp::setAlgorithm(int alg, int enable, const void* param, int length)
{
    Infra::CGuard guard(m_mutex);
    return m_options.setAlgorithm(alg, enable, param, length) ? 0 : -1;
}

void CNAAPolicyImp::enableAlgorithm(int alg) { setAlgorithm(alg, 1, nullptr, 0); }

void CNAAPolicyImp::getRates(std::uint32_t* in, std::uint32_t* out)
{
    Infra::CGuard guard(m_mutex);
    if (in)
        *in = m_inRate;
    if (out)
        *out = m_outRate;
}

void CNAAPolicyImp::getIdentity(UserInfo* identity)
{
    Infra::CGuard guard(m_mutex);
    if (identity)
        *identity = m_options.identity();
}

void CNAAPolicyImp::getConfig(NAAConfig* config)
{
    Infra::CGuard guard(m_mutex);
    if (config)
        *config = m_config;
}

int CNAAPolicyImp::getFps()
{
    Infra::CGuard guard(m_mutex);
    return m_fps;
}

int CNAAPolicyImp::setSyncProc(const SyncProc& proc)
{
    Infra::CGuard guard(m_mutex);
    // Unlike setPopProc, this reports the refusal to replace a procedure that is still set.
    if (!m_syncProc.empty() && !proc.empty())
        return -1;
    m_syncProc = proc;
    return 0;
}

int CNAAPolicyImp::setBufferStrategy(int strategy)
{
    Infra::CGuard guard(m_mutex);
    m_bufferStrategy = strategy;
    pickDropRoutine(strategy);
    return 0;
}

int CNAAPolicyImp::setNetInfoProc(const NetInfoProc& proc, bool attach)
{
    if (proc.empty()) {
        NAA_LOG(2, "%s field.\n", "!proc.empty()");
        return -1;
    }
    Infra::CGuard guard(m_mutex);
    return attach ? m_netInfo.attach(proc) : m_netInfo.detach(proc);
}

void CNAAPolicyImp::dump(int)
{
    Infra::CGuard guard(m_mutex);
    NAA_LOG(4, NAA_UI_FMT "%d:%d:%d:%d:%d:%d\n", UI_ARGS, int(m_config.flags), m_config.maxQueueDelay, m_config.threshold,
            m_config.statSlot, m_config.resumeSlot, int(m_config.role));
    NAA_LOG(4, NAA_UI_FMT "%d:%u:%d:%u:%u:%u:%u:%u:%u:%u:%u:%u:%u\n", UI_ARGS, m_bufferStrategy, unsigned(m_fps),
            m_lastNetLevel, m_inRate, m_outRate, m_estimate, m_floor, m_bottom, m_middle, m_top, m_dropCount,
            m_dropCountLimit, m_resumeCount);
    m_options.dump();
    if (m_frameQueue)
        m_frameQueue->dump();
    if (m_encodeAdjust)
        m_encodeAdjust->dump();
}

int CNAAPolicyImp::adjustBufferSize(std::uint32_t bytes)
{
    Infra::CGuard guard(m_mutex);
    // A configured maxDataLength outranks the manager's share, and ignoring the share counts as
    // success.
    if (m_config.maxDataLength != 0)
        return 0;
    if (queueMissing("m_frameQueue != NULL"))
        return -1;
    m_frameQueue->adjustBufferSize(bytes);
    return 0;
}

CNAAPolicyImp::State CNAAPolicyImp::state()
{
    Infra::CGuard guard(m_mutex);
    // Copied under one lock, so the values belong to the same moment.
    State s;
    s.late = m_late;
    s.netLevel = m_lastNetLevel;
    s.floor = m_floor;
    s.bottom = m_bottom;
    s.middle = m_middle;
    s.top = m_top;
    s.dropCount = m_dropCount;
    s.dropCountLimit = m_dropCountLimit;
    s.resumeCount = m_resumeCount;
    s.lastActionTime = m_lastActionTime;
    s.lastMethod = m_lastMethod;
    s.bufferStrategy = m_bufferStrategy;
    s.capacity = m_frameQueue ? m_frameQueue->capacity() : 0;
    s.tailDrop = m_frameQueue ? m_frameQueue->tailDropLevel() : 0;
    return s;
}

} // namespace NetAutoAdaptor
} // namespace Orvane
