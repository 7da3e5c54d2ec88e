#ifndef ORVANE_NETAUTOADAPTOR_FRAMEQUEUE_H
#define ORVANE_NETAUTOADAPTOR_FRAMEQUEUE_H

#include <cstdint>
#include <list>

#include "netautoadaptor/MediaFrame.h"

namespace Orvane {
namespace NetAutoAdaptor {

class CSharedOptions;

enum { levelAudio = -11, levelKey = 1, levelMax = 10 };

// Frames one policy accepted and not yet handed out: video and audio in
// arrival order, counted per drop level, bounded by a byte capacity. No lock
// of its own; the policy's lock covers every call.
class CFrameQueue
{
public:
    explicit CFrameQueue(const CSharedOptions* options);

    int pushFrame(MediaFramePtr& frame);
    int popFrame(MediaFramePtr& frame);
    int front(MediaFramePtr& frame);
    std::uint64_t headDelay(std::uint64_t t) const;

    std::uint32_t adjustBufferSize(std::uint32_t capacity);
    int reserveBufferSize(std::uint32_t size, int level);
    std::uint32_t clearGTLevel(int level);
    std::uint32_t clearGOP(int level);
    void clear();
    void dump() const;

    void addShieldLevel(int level);

    std::uint32_t capacity() const { return m_capacity; }
    std::uint32_t usedBytes() const { return m_bytes[0]; }
    int tailDropLevel() const { return m_tailDrop; }
    // Frames / bytes at a level: 0 all, 1..10 video, -11 audio; else 0.
    std::uint32_t frameCount(int level) const;
    std::uint32_t byteCount(int level) const;

private:
    typedef std::list<MediaFramePtr> FrameList;

    void removeVideo(FrameList::iterator it, int level, std::uint32_t bytes);
    int highestLevel() const;

    const CSharedOptions* m_options;
    FrameList m_video;
    FrameList m_audio;
    std::uint32_t m_capacity;
    std::uint32_t m_bytes[11];
    std::uint32_t m_counts[11];
    std::uint32_t m_audioBytes;
    std::uint32_t m_audioCount;
    std::uint32_t m_shield;
    int m_tailDrop;
};

// Bytes of a frame for the queue's accounting (a negative size counts 0).
inline std::uint32_t frameBytes(IMediaFrame* frame)
{
    int n = frame->size();
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
