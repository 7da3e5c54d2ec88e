#ifndef LUMATEST_LATCH_H
#define LUMATEST_LATCH_H

#include <condition_variable>
#include <mutex>

namespace LumaTest {

// A one-shot latch: wait() returns once open() was called (at once after).
class CLatch
{
public:
    void open()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m_mutex);
        m_cond.wait(g, [this] { return m_open; });
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

} // namespace LumaTest

#endif
