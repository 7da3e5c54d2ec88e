// Fakes shared by the adaptation tests: frames with fixed level, size and
// push time, a settable millisecond clock and a capture of the log lines.
#ifndef LUMA_TESTS_SUPPORT_NAATESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_NAATESTSUPPORT_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/FoundationTestSupport.h"
#include "netautoadaptor/MediaFrame.h"
#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/NAATypes.h"

namespace NaaTest {

using Orvane::NetAutoAdaptor::IMediaFrame;
using Orvane::NetAutoAdaptor::MediaFramePtr;

class FakeFrame : public IMediaFrame
{
public:
    FakeFrame(int level, int size, std::uint64_t pushTime = 0, int seq = 0)
        : m_level(level), m_size(size), m_pushTime(pushTime), m_seq(seq), m_offset(0)
    {
    }
    int size() override { return m_size; }
    int getLevel() override { return m_level; }
    void setLevel(int level) override { m_level = level; }
    int getSequence() override { return m_seq; }
    std::uint64_t getPushTime() override { return m_pushTime; }
    void setPushTime(std::uint64_t t) override { m_pushTime = t; }
    int skip(int n) override
    {
        if (m_offset + n >= m_size)
            m_offset = m_size;
        else
            m_offset += n;
        if (m_offset < 0)
            m_offset = 0;
        return m_offset;
    }
    bool valid() override { return true; }

private:
    int m_level;
    int m_size;
    std::uint64_t m_pushTime;
    int m_seq;
    int m_offset;
};

// A policy identity: channel, stream type and user id.
inline Orvane::NetAutoAdaptor::UserInfo identity(int ch, int st = 0, int uid = 0)
{
    Orvane::NetAutoAdaptor::UserInfo u = Orvane::NetAutoAdaptor::UserInfo();
    u.channelId = ch;
    u.streamType = st;
    u.uid = uid;
    return u;
}

inline MediaFramePtr frame(int level, int size = 1000, std::uint64_t pushTime = 0, int seq = 0)
{
    return MediaFramePtr(new FakeFrame(level, size, pushTime, seq));
}

// The adaptation's clock for the duration of a test.
struct FakeClock
{
    static std::atomic<std::uint64_t>& now()
    {
        static std::atomic<std::uint64_t> value(1000);
        return value;
    }
    static std::uint64_t read() { return now().load(); }
    explicit FakeClock(std::uint64_t start = 1000)
    {
        now().store(start);
        Orvane::NetAutoAdaptor::setMilliClock(&FakeClock::read);
    }
    ~FakeClock() { Orvane::NetAutoAdaptor::setMilliClock(nullptr); }
    void set(std::uint64_t t) { now().store(t); }
    void advance(std::uint64_t ms) { now().fetch_add(ms); }
};

// The main log capture (every level) with the adaptation's log mask set
// for its lifetime.
class LogCapture : public LumaTest::LogCapture
{
public:
    explicit LogCapture(std::uint32_t mask = 0x11) : m_savedMask(Orvane::NetAutoAdaptor::getLogMask())
    {
        Orvane::NetAutoAdaptor::setLogMask(mask);
    }
    ~LogCapture() { Orvane::NetAutoAdaptor::setLogMask(m_savedMask); }

private:
    std::uint32_t m_savedMask;
};

} // namespace NaaTest

#endif
