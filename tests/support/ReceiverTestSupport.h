// Media stream receivers for the receive pool tests: one that counts its
// steps (and any two steps that overlap), one on a socket pair whose
// handler watches the socket, one whose step can be held inside (an
// application callback that blocks on the receive thread).
#ifndef LUMA_TESTS_SUPPORT_RECEIVERTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_RECEIVERTESTSUPPORT_H

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netframework/MediaStreamReceiver.h"
#include "support/CommonTestSupport.h"

namespace RecvTest {

using Orvane::NetFramework::CMediaStreamReceiver;
using Orvane::NetFramework::CNetHandler;

class CCountingReceiver : public CMediaStreamReceiver
{
public:
    int handle_stream_input() override { return step(); }
    int handle_stream_input_ex() override
    {
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_thread = name;
        }
        return step();
    }
    // Frames 40 ms apart in media time, starting at 1 s.
    int64_t handle_paced_input() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.push_back(std::chrono::steady_clock::now());
        return 1000000 + int64_t(m_deliveries.size() - 1) * 40000;
    }
    int handle_close(CNetHandler*) override
    {
        closed = true;
        return 0;
    }

    std::atomic<int> calls{0};
    std::atomic<int> result{0};
    std::atomic<bool> closed{false};
    // Steps that began while another step of this receiver ran, or after
    // its handle_close.
    std::atomic<int> overlaps{0};
    std::atomic<int> afterClose{0};
    std::string thread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }
    std::vector<std::chrono::steady_clock::time_point> deliveries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

    // Runs f on the loop thread inside the next step.
    void setNextStep(std::function<void()> f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_atStep = std::move(f);
    }
    // The same, and waits until it ran; false, f dropped, when no step came
    // within the hang guard.
    bool atNextStep(const std::function<void()>& f)
    {
        std::atomic<bool> done{false};
        setNextStep([&] {
            f();
            done = true;
        });
        if (LumaTest::waitUntil([&] { return done.load(); }, 5000))
            return true;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_atStep) {
            m_atStep = nullptr;
            return false;
        }
        // Taken just now: it runs to its end.
        while (!done)
            std::this_thread::yield();
        return true;
    }

private:
    // The action first: a test that saw the count grow knows that step has
    // passed it, so an action it sets then runs at a later step.
    int step()
    {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            f.swap(m_atStep);
        }
        if (f)
            f();
        if (m_inStep.fetch_add(1) != 0)
            ++overlaps;
        if (closed)
            ++afterClose;
        ++calls;
        int rc = result;
        m_inStep.fetch_sub(1);
        return rc;
    }
    std::atomic<int> m_inStep{0};
    std::function<void()> m_atStep;
    std::mutex m_mutex;
    std::string m_thread;
    std::vector<std::chrono::steady_clock::time_point> m_deliveries;
};

// A receiver on one end of a socket pair: its handler watches the socket.
class CSocketReceiver : public CCountingReceiver
{
public:
    CSocketReceiver()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, m_fds) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~CSocketReceiver() override
    {
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    int GetReceiveHandle() const override { return m_fds[0]; }
    int handle_stream_input() override
    {
        char buf[256];
        while (::read(m_fds[0], buf, sizeof buf) > 0) {
        }
        return CCountingReceiver::handle_stream_input();
    }
    bool poke() { return ::write(m_fds[1], "x", 1) == 1; }

private:
    int m_fds[2];
};

// A socket receiver whose step can be held: once `hold` is set, its next
// step waits inside until `hold` is cleared (an application callback that
// blocks on the receive thread).
class CHeldReceiver : public CSocketReceiver
{
public:
    int handle_stream_input() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_hold) {
            m_inside = true;
            m_cond.notify_all();
            m_cond.wait(lock, [&] { return !m_hold; });
            m_inside = false;
        }
        lock.unlock();
        return CSocketReceiver::handle_stream_input();
    }
    void hold(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = on;
        m_cond.notify_all();
    }
    bool waitInside()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(5), [&] { return m_inside; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_hold = false;
    bool m_inside = false;
};

} // namespace RecvTest

#endif
