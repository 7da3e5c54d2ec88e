#ifndef ORVANE_NETAUTOADAPTOR_UNIFORM_H
#define ORVANE_NETAUTOADAPTOR_UNIFORM_H

#include <cstdint>

#include "netautoadaptor/SimpleFactory.h"

namespace Orvane {
namespace NetAutoAdaptor {

// Pacer that spreads each frame over several ticks of the sending thread:
// a key-level frame over 5/(G + 4) of a group's duration, every other frame
// over a fifth of that. No lock; the owning channel's lock covers it.
class CUniform
{
public:
    class CFactory : public ISimpleFactory
    {
    public:
        CUniform* create();
        static void ensureRegistered();
    };
    static const char* factoryName() { return "CUniform"; }

    enum { minSlice = 1400 };

    CUniform();
    virtual ~CUniform();

    virtual void setup(int fps, int keyLevel);
    virtual void plan(int level, int bytes);
    virtual int slicesLeft() const;
    // The next slice into budget; true for the frame's last slice.
    virtual bool nextSlice(int& budget);
    // Mode 0 returns unsent bytes to the frame, mode 1 takes them off.
    virtual void giveBack(int bytes, int mode);

    int sliceCount(int level) const { return level >= 1 && level <= 10 ? m_sliceCounts[level - 1] : 0; }
    int keyLevel() const { return m_keyLevel; }
    int fps() const { return m_fps; }
    int groupLength() const { return m_groupLength; }
    int sliceSize() const { return m_sliceSize; }
    int bytesLeft() const { return m_bytesLeft; }

private:
    static int tick();

    int m_sliceCounts[10];
    int m_slicesLeft;
    int m_bytesLeft;
    int m_sliceSize;
    int m_keyLevel;
    int m_fps;
    int m_groupLength;
    int m_framesSinceKey;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
