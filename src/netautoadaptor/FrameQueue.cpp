/*
 * Holds accepted frames until they are handed out, audio ahead of video, and chooses what to give
 * up when bytes run short. Room has to be reserved with reserveBufferSize before pushFrame, which
 * does not test the capacity itself. Slot 0 of the two counter arrays covers audio and video
 * together, slots 1 to 10 one video level each. Cutting or refusing video can leave a tail-drop
 * level behind, and pushFrame then turns video away until a frame arrives that its rules let
 * through.
 */
#include "netautoadaptor/FrameQueue.h"

#include <cstring>

#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/SharedOptions.h"

namespace Orvane {
namespace NetAutoAdaptor {

#define UI_ARGS NAA_UI_ARGS(m_options->identity())

namespace {
const std::uint32_t kDefaultCapacity = 8 * 1024 * 1024;

// Also guards the counter arrays: audio's -11, or the -1 of a frame without a level, would index
// outside them.
bool isVideoLevel(int level) { return level >= levelKey && level <= levelMax; }
} // namespace

CFrameQueue::CFrameQueue(const CSharedOptions* options)
    : m_options(options), m_capacity(kDefaultCapacity), m_audioBytes(0), m_audioCount(0), m_shield(0),
      m_tailDrop(0)
{
    std::memset(m_bytes, 0, sizeof m_bytes);
    std::memset(m_counts, 0, sizeof m_counts);
}

int CFrameQueue::pushFrame(MediaFramePtr& frame)
{
    int level = frame->getLevel();
    std::uint32_t bytes = frameBytes(frame.get());
    if (isVideoLevel(level)) {
        // A tail drop is pending, so frames that may build on dropped ones are refused. A key
        // frame ends it; with algorithm 8 so does a lower level, so at tail drop 5 a level 4 frame
        // passes and a level 5 frame does not. An LGOP level passes too, unless the value is 1,
        // which clearGOP leaves when a key frame itself was lost.
        if (m_tailDrop != 0) {
            bool pass = level == levelKey
                || (m_options->hasAlgorithm(8) && level < m_tailDrop)
                || (m_options->isLgopLevel(level) && m_tailDrop != levelKey);
            if (!pass) {
                NAA_LOGM(logDrop, 4, NAA_UI_FMT "TailDrop:%d, level:%d, length:%d\n", UI_ARGS, m_tailDrop, level,
                         frame->size());
                return -1;
            }
            m_tailDrop = 0;
        }
        m_video.push_back(frame);
        m_bytes[level] += bytes;
        m_counts[level] += 1;
        m_bytes[0] += bytes;
        m_counts[0] += 1;
        return 0;
    }
    if (level == levelAudio) {
        m_audio.push_back(frame);
        m_audioBytes += bytes;
        m_audioCount += 1;
        m_bytes[0] += bytes;
        m_counts[0] += 1;
        return 0;
    }
    NAA_LOG(3, NAA_UI_FMT "Unknown frame level:%d\n", UI_ARGS, level);
    return -1;
}

// Takes one frame out of the list and the counters. Callers read level and size from the frame
// again at this point, so neither may change while it is queued, or the counters drift from what
// pushFrame added.
void CFrameQueue::removeVideo(FrameList::iterator it, int level, std::uint32_t bytes)
{
    if (isVideoLevel(level)) {
        m_bytes[level] -= bytes;
        m_counts[level] -= 1;
    }
    m_bytes[0] -= bytes;
    m_counts[0] -= 1;
    m_video.erase(it);
}

int CFrameQueue::popFrame(MediaFramePtr& frame)
{
    // Audio goes out before any video, even video that arrived earlier; front uses the same order,
    // so it shows what popFrame would return next.
    if (!m_audio.empty()) {
        frame = m_audio.front();
        m_audio.pop_front();
        std::uint32_t bytes = frameBytes(frame.get());
        m_audioBytes -= bytes;
        m_audioCount -= 1;
        m_bytes[0] -= bytes;
        m_counts[0] -= 1;
        return 0;
    }
    if (!m_video.empty()) {
        // This copy keeps the frame alive while its list node is erased.
        MediaFramePtr head = m_video.front();
        removeVideo(m_video.begin(), head->getLevel(), frameBytes(head.get()));
        frame = head;
        return 0;
    }
    return -1;
}

int CFrameQueue::front(MediaFramePtr& frame)
{
    if (!m_audio.empty()) {
        frame = m_audio.front();
        return 0;
    }
    if (!m_video.empty()) {
        frame = m_video.front();
        return 0;
    }
    return -1;
}

// Measures the oldest video frame only; waiting audio does not count, and without video the delay
// is 0.
std::uint64_t CFrameQueue::headDelay(std::uint64_t t) const
{
    if (m_video.empty())
        return 0;
    std::uint64_t pushed = m_video.front()->getPushTime();
    // A frame stamped before the oldest queued one has no delay to show.
    return t > pushed ? t - pushed : 0;
}

// Sets a new capacity and, when more is queued, drops from the oldest end until it fits. Video
// goes first, in runs that end at the configured LGOP level or at a key frame, then in runs that
// end at key frames only; audio is cleared last.
std::uint32_t CFrameQueue::adjustBufferSize(std::uint32_t capacity)
{
    NAA_LOGM(logConfig, 4, NAA_UI_FMT "used:%u, ori:%u KB, new:%u KB\n", UI_ARGS, m_bytes[0], m_capacity / 1024,
             capacity / 1024);
    if (m_bytes[0] > capacity) {
        int level = m_options->hasAlgorithm(ALG_LGOP_REFI) ? static_cast<int>(m_options->lgopRefiParam()) : 1;
        // Terminates because clearGOP removes at least one frame per call and returns 0 once no
        // video is left or the level is out of range.
        while (m_bytes[0] > capacity && clearGOP(level) > 0) {
        }
        if (m_bytes[0] > capacity && level > 1)
            while (m_bytes[0] > capacity && clearGOP(1) > 0) {
            }
        if (m_bytes[0] > capacity)
            clearGTLevel(levelAudio);
        if (m_bytes[0] > capacity)
            NAA_LOG(1, "obj:%p All:%u \n", (const void*)this, m_bytes[0]);
    }
    m_capacity = capacity;
    return m_capacity;
}

// Returns 0 when the frame fits as is, the number of frames dropped when room had to be made, or
// -1 when it does not fit. Frames dropped on the way to a -1 stay dropped.
int CFrameQueue::reserveBufferSize(std::uint32_t size, int level)
{
    // 64-bit sum: a huge frame must not wrap around into "fits".
    if (std::uint64_t(m_bytes[0]) + size <= m_capacity)
        return 0;
    // Only a key or LGOP frame may push others out, and only those of higher levels; other frames
    // are refused instead.
    if (level == levelKey || m_options->isLgopLevel(level)) {
        std::uint32_t removed = clearGTLevel(level);
        if (std::uint64_t(m_bytes[0]) + size <= m_capacity)
            return static_cast<int>(removed);
        NAA_LOGM(logDrop, 4, NAA_UI_FMT "Reserve failed.size:%u ,level:%d, used:%u(%u) KB, cap:%u KB\n", UI_ARGS, size,
                 level, m_bytes[0] / 1024, m_bytes[level] / 1024, m_capacity / 1024);
        return -1;
    }
    NAA_LOGM(logDrop, 4, NAA_UI_FMT "Reserve failed.size:%u ,level:%d, used:%u KB, cap:%u KB\n", UI_ARGS, size, level,
             m_bytes[0] / 1024, m_capacity / 1024);
    // Later frames may depend on the refused one, so tail drop starts at its level. Refused audio
    // starts none.
    if (isVideoLevel(level))
        m_tailDrop = level;
    return -1;
}

int CFrameQueue::highestLevel() const
{
    for (int level = levelMax; level >= levelKey; --level)
        if (m_counts[level] > 0)
            return level;
    return 0;
}

// Level 0 drops all video, 1 to 10 the video above that level, and -11 all audio. The result is
// the number of frames dropped.
std::uint32_t CFrameQueue::clearGTLevel(int level)
{
    if (m_counts[0] == 0)
        return 0;
    if (level == 0) {
        std::uint32_t n = m_counts[0] - m_audioCount;
        if (n == 0)
            return 0;
        NAA_LOGM(logDrop, 4, NAA_UI_FMT "Clear All Normal:%u, Key:%u, Pri:%u\n", UI_ARGS, n, m_counts[1],
                 m_audioCount);
        m_video.clear();
        for (int i = 1; i <= levelMax; ++i) {
            m_bytes[i] = 0;
            m_counts[i] = 0;
        }
        // Audio stays queued, so the totals fall back to its share rather than to zero.
        m_bytes[0] = m_audioBytes;
        m_counts[0] = m_audioCount;
        m_tailDrop = 0;
        return n;
    }
    if (isVideoLevel(level)) {
        int highest = highestLevel();
        if (highest <= level)
            return 0;
        std::uint32_t toRemove = 0;
        for (int i = level + 1; i <= highest; ++i)
            toRemove += m_counts[i];
        // Tail drop starts only if the newest frame is among those to go; if it stays, what
        // follows can build on it. A higher level is present here, so the list is not empty.
        int newest = m_video.back()->getLevel();
        if (newest > level)
            m_tailDrop = newest;
        std::uint32_t removed = 0;
        FrameList::iterator it = m_video.end();
        while (removed < toRemove && it != m_video.begin()) {
            --it;
            int l = (*it)->getLevel();
            if (l <= level)
                continue;
            // Keeps the lowest level dropped. With levels 1, 3, 5, 4 queued and level 1 asked for,
            // the walk from the back sets 4, passes 5 and ends at 3.
            if (m_tailDrop != 0 && l < m_tailDrop)
                m_tailDrop = l;
            // Stepping forward first keeps the iterator valid, since erasing a list node
            // invalidates only that node's iterator; the next decrement lands on the victim's
            // predecessor.
            FrameList::iterator victim = it++;
            removeVideo(victim, l, frameBytes(victim->get()));
            ++removed;
        }
        NAA_LOGM(logDrop, 4, NAA_UI_FMT "K:%u, ND:%u, RD:%u, GTL:%d, TL:%d\n", UI_ARGS, m_counts[1], toRemove, removed,
                 level, m_tailDrop);
        return removed;
    }
    if (level == levelAudio) {
        std::uint32_t n = m_audioCount;
        if (n == 0)
            return 0;
        m_audio.clear();
        m_bytes[0] -= m_audioBytes;
        m_counts[0] -= m_audioCount;
        m_audioBytes = 0;
        m_audioCount = 0;
        NAA_LOGM(logDrop, 4, NAA_UI_FMT "Clear Priority:%u\n", UI_ARGS, n);
        return n;
    }
    return 0;
}

// Drops the oldest run of video: the head whatever its level, then onward up to the next frame at
// or below the given level. Levels 1, 3, 3, 1, 3 with level 1 lose three frames and keep 1, 3.
std::uint32_t CFrameQueue::clearGOP(int level)
{
    if (!isVideoLevel(level))
        return 0;
    std::uint32_t removed = 0;
    int lowest = levelMax;
    while (!m_video.empty()) {
        int l = m_video.front()->getLevel();
        if (removed > 0 && l <= level)
            break;
        if (l < lowest)
            lowest = l;
        removeVideo(m_video.begin(), l, frameBytes(m_video.front().get()));
        ++removed;
    }
    // The run was cut without reaching a new start, so frames still to come may belong to it; tail
    // drop takes the lowest level removed.
    if (removed > 0 && m_video.empty())
        m_tailDrop = lowest;
    NAA_LOGM(logDrop, 4, NAA_UI_FMT "Drop GOP %u\n", UI_ARGS, removed);
    return removed;
}

// Unlike clearGTLevel(0), this also drops audio and forgets the shield levels.
void CFrameQueue::clear()
{
    m_video.clear();
    m_audio.clear();
    std::memset(m_bytes, 0, sizeof m_bytes);
    std::memset(m_counts, 0, sizeof m_counts);
    m_audioBytes = 0;
    m_audioCount = 0;
    m_shield = 0;
    m_tailDrop = 0;
}

void CFrameQueue::addShieldLevel(int level)
{
    if (isVideoLevel(level))
        m_shield |= 1u << level;
}

std::uint32_t CFrameQueue::frameCount(int level) const
{
    if (level == levelAudio)
        return m_audioCount;
    if (level >= 0 && level <= levelMax)
        return m_counts[level];
    return 0;
}

std::uint32_t CFrameQueue::byteCount(int level) const
{
    if (level == levelAudio)
        return m_audioBytes;
    if (level >= 0 && level <= levelMax)
        return m_bytes[level];
    return 0;
}

void CFrameQueue::dump() const
{
    // Eleven digits for levels 0 to 10 plus the terminator; a shield on level 5 reads 00000100000.
    char shield[12];
    for (int i = 0; i <= levelMax; ++i)
        shield[i] = (m_shield >> i) & 1 ? '1' : '0';
    shield[11] = '\0';
    NAA_LOG(4, NAA_UI_FMT "ShieldSet:%s, Size:%u KB, Count:%u, Buffer Queue Details:\n", UI_ARGS, shield,
            m_bytes[0] / 1024, m_counts[0]);
    for (int level = highestLevel(); level >= 2; --level)
        NAA_LOG(4, "obj:%p Level:%d, Size:%u, Count:%u\n", (const void*)this, level, m_bytes[level], m_counts[level]);
    NAA_LOG(4, "obj:%p Level:%d, Size:%u, Count:%u\n", (const void*)this, levelAudio, m_audioBytes, m_audioCount);
}

} // namespace NetAutoAdaptor
} // namespace Orvane
