// Helpers of the network-service tests: a handler that records the
// messages it receives, and a pool started for one test.
#ifndef LUMA_TESTS_SUPPORT_SERVICETESTUTIL_H
#define LUMA_TESTS_SUPPORT_SERVICETESTUTIL_H

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "support/FoundationTestSupport.h"
#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"

namespace ServiceTest {

struct Received
{
    long from;
    int type;
    long attach;
    std::string thread;
    std::chrono::steady_clock::time_point when;
};

// Messages are kept for the recorder's whole life, and one mutex guards both the list and the
// closed flag. handle_close only sets the flag and does not delete, so the object stays the test's
// to destroy.
class CRecorder : public Orvane::NetFramework::CNetHandler
{
public:
    int handle_message(long from, int type, long attach) override
    {
        // Taken on the thread running the handler, so tests can check which thread delivered the
        // message.
        char name[32] = {0};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(Received{from, type, attach, name, std::chrono::steady_clock::now()});
        m_cond.notify_all();
        return 0;
    }
    int handle_close(Orvane::NetFramework::CNetHandler*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        // Notifying under the lock keeps closeAndWait from returning, and the object from being
        // destroyed, while notify_all still runs.
        m_cond.notify_all();
        return 0;
    }

    // Waits until a message of type arrived (from `from` when not 0).
    bool waitFor(int type, long from = 0, int ms = 3000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Searches everything recorded so far, so an earlier message satisfies the wait at once
        // and is not used up: a second wait for the same type succeeds on it again.
        return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return findLocked(type, from) >= 0; });
    }
    int count(int type, long from = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const Received& r : m_messages)
            n += r.type == type && (from == 0 || r.from == from);
        return n;
    }
    std::vector<Received> messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // Close and wait for handle_close, so the object may be destroyed.
    void closeAndWait()
    {
        // Called before locking, since handle_close takes the same non-recursive mutex.
        Close();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(3), [&] { return m_closed; });
    }

private:
    // The caller must hold m_mutex. Gives the index of the first match, or -1.
    int findLocked(int type, long from)
    {
        for (size_t i = 0; i < m_messages.size(); ++i)
            if (m_messages[i].type == type && (from == 0 || m_messages[i].from == from))
                return int(i);
        return -1;
    }
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Received> m_messages;
    bool m_closed = false;
};

using LumaTest::waitUntil;

} // namespace ServiceTest

#endif
