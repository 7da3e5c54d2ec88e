#include "api/Teardown.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "infra/Log.h"

namespace {

struct State
{
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    std::thread worker;
    bool running = false;  // the worker has jobs or is running one
};

// Never destroyed: jobs may be posted while the library unloads.
State& state()
{
    static State* s = new State;
    return *s;
}

thread_local bool t_teardownThread = false;

void work()
{
    t_teardownThread = true;
    State& s = state();
    std::unique_lock<std::mutex> g(s.mutex);
    while (!s.jobs.empty()) {
        std::function<void()> job = std::move(s.jobs.front());
        s.jobs.pop_front();
        g.unlock();
        job();
        job = nullptr;
        g.lock();
    }
    s.running = false;
    s.idle.notify_all();
}

} // namespace

void CTeardown::post(std::function<void()> job)
{
    State& s = state();
    std::unique_lock<std::mutex> g(s.mutex);
    s.jobs.push_back(std::move(job));
    if (s.running)
        return;
    // The last worker has left its loop; it is joined before the next starts.
    std::thread last;
    last.swap(s.worker);
    s.running = true;
    try {
        s.worker = std::thread(work);
    } catch (const std::system_error&) {
        s.running = false;
        LUMA_LOG_STATIC(Orvane::Infra::logLevelError, "teardown thread cannot be started\n");
    }
    g.unlock();
    if (last.joinable())
        last.join();
    if (!s.worker.joinable()) {
        // No thread: the jobs run here, late rather than never.
        g.lock();
        while (!s.jobs.empty() && !s.running) {
            std::function<void()> j = std::move(s.jobs.front());
            s.jobs.pop_front();
            g.unlock();
            j();
            g.lock();
        }
    }
}

void CTeardown::drain()
{
    if (t_teardownThread)
        return;
    State& s = state();
    std::thread last;
    {
        std::unique_lock<std::mutex> g(s.mutex);
        s.idle.wait(g, [&] { return !s.running; });
        last.swap(s.worker);
    }
    if (last.joinable())
        last.join();
}
