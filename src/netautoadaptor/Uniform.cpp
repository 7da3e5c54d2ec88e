/*
 * Cuts each frame into byte budgets to be sent one after another. setup turns the frame rate and
 * group length into a slice count per level, plan applies that count to one frame's size, and
 * repeated nextSlice calls hand out the bytes until the last slice. plan also measures the group
 * length, which takes effect at the next setup.
 */
#include "netautoadaptor/Uniform.h"

#include <new>

#include "netautoadaptor/streamchannel/Assistance.h"

namespace Orvane {
namespace NetAutoAdaptor {

namespace {
int atLeastOne(std::int64_t v) { return v < 1 ? 1 : static_cast<int>(v); }
} // namespace

CUniform* CUniform::CFactory::create() { return new (std::nothrow) CUniform; }

void CUniform::CFactory::ensureRegistered() { TRegisteredFactory<CFactory>::ensureRegistered(factoryName()); }

int CUniform::tick()
{
    CAssistanceImp* assistance = CAssistanceImp::instance();
    int interval = assistance ? assistance->getInterval() : 10;
    return interval < 10 ? 10 : interval;
}

CUniform::CUniform()
    : m_slicesLeft(0), m_bytesLeft(0), m_sliceSize(0), m_keyLevel(1), m_fps(30), m_groupLength(1),
      m_framesSinceKey(0)
{
    int t = tick();
    m_sliceCounts[0] = atLeastOne(120 / t);
    for (int i = 1; i < 10; ++i)
        m_sliceCounts[i] = atLeastOne(30 / t);
}

CUniform::~CUniform() {}

void CUniform::setup(int fps, int keyLevel)
{
    if (keyLevel < 1 || keyLevel > 10)
        keyLevel = 1;
    if (fps <= 0)
        fps = 25;
    m_keyLevel = keyLevel;
    m_fps = fps;
    int t = tick();
    // 64-bit: a long group times 5000 does not fit 32 bits.
    std::int64_t g = m_groupLength > 0 ? m_groupLength : 1;
    std::int64_t keyTime = (g * 5000 / fps) / (g + 4);
    // Taken before keyTime is capped. A group of 50 at 25 fps gives 10000 / 54 = 185, so this is
    // 37; with a tick of 10 the counts become 160 / 10 = 16 and 37 / 10 = 3.
    std::int64_t otherTime = keyTime / 5;
    if (keyTime > 160)
        keyTime = 160;
    if (keyTime < t)
        keyTime = t;
    if (otherTime > 160)
        otherTime = 160;
    if (otherTime < t)
        otherTime = t;
    for (int level = 1; level <= 10; ++level)
        m_sliceCounts[level - 1] = atLeastOne((level == keyLevel ? keyTime : otherTime) / t);
}

void CUniform::plan(int level, int bytes)
{
    m_framesSinceKey += 1;
    if (level == m_keyLevel) {
        m_groupLength = m_framesSinceKey;
        m_framesSinceKey = 0;
    }
    m_bytesLeft = bytes;
    int count = sliceCount(level);
    if (bytes > minSlice && count != 0 && count != 1) {
        m_slicesLeft = count;
        m_sliceSize = bytes / count;
        // Slices that would be too small are merged: 10000 bytes over 16 would be 625 each, so 7
        // slices are planned, six of 1400 and a last one of 1600.
        if (m_sliceSize < minSlice) {
            m_slicesLeft = bytes / minSlice;
            m_sliceSize = minSlice;
        }
    } else {
        m_slicesLeft = 1;
    }
}

int CUniform::slicesLeft() const { return m_slicesLeft; }

bool CUniform::nextSlice(int& budget)
{
    m_slicesLeft -= 1;
    if (m_slicesLeft > 0) {
        budget = m_sliceSize;
        m_bytesLeft -= m_sliceSize;
        return false;
    }
    if (m_slicesLeft == 0) {
        // The last slice takes all that is left, including the division's remainder and bytes
        // given back.
        budget = m_bytesLeft;
        m_bytesLeft = 0;
        return true;
    }
    budget = 0;
    return true;
}

void CUniform::giveBack(int bytes, int mode)
{
    // Reopens a finished frame with one slice, so that returned bytes go out at the next nextSlice
    // call.
    if (m_slicesLeft <= 0)
        m_slicesLeft = 1;
    if (mode == 0)
        m_bytesLeft += bytes;
    else if (mode == 1)
        m_bytesLeft -= bytes;
}

} // namespace NetAutoAdaptor
} // namespace Orvane
