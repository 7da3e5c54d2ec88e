#include "netframework/MediaRecvHandler.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "infra/Time.h"
#include "netframework/FileThread.h"
#include "netframework/MediaStreamReceiver.h"
#include "netframework/NetLog.h"

namespace Orvane {
namespace NetFramework {

namespace {

struct Pools
{
    Infra::CMutex mutex;
    std::vector<CMediaRecvHandler*> a;
    std::vector<CMediaRecvHandler*> b;
    // Set while the pools go away: every paced loop ends at its next pass.
    std::atomic<bool> stopping{false};
    std::atomic<int> alive{0};
};

Pools& pools()
{
    static Pools* p = new Pools;
    return *p;
}

int64_t nowMicros() { return static_cast<int64_t>(Infra::CTime::getCurrentMicroSecond()); }

// Pins the calling thread to the k-th processor it may run on; the saved set
// is restored afterwards. Failures are ignored.
class CAffinity
{
public:
    explicit CAffinity(int index)
    {
        CPU_ZERO(&m_saved);
        m_valid = pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved) == 0;
        if (!m_valid)
            return;
        int count = CPU_COUNT(&m_saved);
        if (count < 1)
            return;
        int k = index % count;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_saved) && k-- == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                break;
            }
        }
    }
    ~CAffinity()
    {
        if (m_valid)
            pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
    }

private:
    cpu_set_t m_saved;
    bool m_valid;
};

} // namespace

CMediaRecvHandler::CMediaRecvHandler(int kind, int index, int poolSize)
    : m_anchor(0), m_index(index), m_poolSize(poolSize), m_kind(kind), m_ticks(0),
      m_period(kind == POOL_B ? 40000 : 20000), m_head(nullptr), m_tail(nullptr), m_number(0),
      m_looping(false)
{
    ++pools().alive;
}

CMediaRecvHandler::~CMediaRecvHandler()
{
    Infra::CGuard guard(m_listMutex);
    while (m_head) {
        CMediaStreamReceiver* r = m_head;
        m_head = r->m_next;
        r->m_next = nullptr;
        --m_number;
        // Only a receiver its owner closed goes now. One still held (a
        // transport whose channel is destroyed later, e.g. by a session that
        // closes itself after the pool went) becomes idle instead, so that
        // its owner's Close deletes it: deleting it here would leave the
        // owner with a freed receiver.
        if (r->Unassign())
            r->Leave();
    }
    m_tail = nullptr;
    LUMA_ASSERT(m_number == 0);
    --pools().alive;
}

void CMediaRecvHandler::CreatePools(int handlers)
{
    Pools& p = pools();
    Infra::CGuard guard(p.mutex);
    if (!p.a.empty())
        return;
    if (handlers < 1)
        handlers = 1;
    p.stopping = false;
    for (int i = 0; i < handlers; ++i) {
        p.a.push_back(new CMediaRecvHandler(POOL_A, i, handlers));
        p.b.push_back(new CMediaRecvHandler(POOL_B, i, handlers));
    }
}

void CMediaRecvHandler::ClosePools()
{
    Pools& p = pools();
    std::vector<CMediaRecvHandler*> all;
    {
        Infra::CGuard guard(p.mutex);
        p.stopping = true;
        all.insert(all.end(), p.a.begin(), p.a.end());
        all.insert(all.end(), p.b.begin(), p.b.end());
        p.a.clear();
        p.b.clear();
    }
    for (CMediaRecvHandler* h : all)
        h->Close();
    // The loops end within one period and the reactor then deletes the
    // handlers; give it a bounded time.
    for (int i = 0; i < 600 && p.alive > 0; ++i)
        usleep(5000);
    if (p.alive > 0)
        NET_LOG_STAT(Infra::logLevelError, "%d media receive handlers still alive\n", p.alive.load());
}

std::vector<int> CMediaRecvHandler::ReceiverCounts(int kind)
{
    Pools& p = pools();
    Infra::CGuard guard(p.mutex);
    std::vector<int> counts;
    for (CMediaRecvHandler* h : kind == POOL_B ? p.b : p.a) {
        Infra::CGuard listGuard(h->m_listMutex);
        counts.push_back(h->m_number);
    }
    return counts;
}

int64_t CMediaRecvHandler::Anchor(int64_t now) const
{
    return now - now % 100000 + m_period * m_index / (m_poolSize > 0 ? m_poolSize : 1);
}

void CMediaRecvHandler::Append(CMediaStreamReceiver* receiver, bool& started)
{
    Infra::CGuard guard(m_listMutex);
    receiver->m_next = nullptr;
    if (m_tail)
        m_tail->m_next = receiver;
    else
        m_head = receiver;
    m_tail = receiver;
    started = ++m_number == 1;
    if (started)
        m_anchor = Anchor(nowMicros());
}

int CMediaRecvHandler::Assign(CMediaStreamReceiver* receiver, int mode)
{
    Pools& p = pools();
    Infra::CGuard guard(p.mutex);
    std::vector<CMediaRecvHandler*>& pool = mode == CMediaStreamReceiver::MODE_PLAIN_SLOW ? p.b : p.a;
    if (p.stopping || pool.empty())
        return -1;
    CMediaRecvHandler* best = nullptr;
    int fewest = 0;
    for (CMediaRecvHandler* h : pool) {
        Infra::CGuard listGuard(h->m_listMutex);
        if (!best || h->m_number < fewest) {
            best = h;
            fewest = h->m_number;
        }
    }
    bool started = false;
    best->Append(receiver, started);
    if (started) {
        if (best->m_kind == POOL_A) {
            best->Notify(best->GetID(), MSG_RECEIVE_START, 0);
        } else {
            // The slow pool runs on the file threads, started on first use.
            CFileThread::EnsureStarted();
            best->NotifyFileThread(best->GetID(), MSG_RECEIVE_START, 0);
        }
    }
    return 0;
}

void CMediaRecvHandler::RemoveDead(CMediaStreamReceiver* prev)
{
    CMediaStreamReceiver** link = prev ? &prev->m_next : &m_head;
    while (*link && (*link)->GetState() == CMediaStreamReceiver::STATE_REMOVE) {
        CMediaStreamReceiver* dead = *link;
        *link = dead->m_next;
        if (m_tail == dead)
            m_tail = prev;
        dead->m_next = nullptr;
        --m_number;
        dead->Leave();
    }
}

int CMediaRecvHandler::handle_message(long /*from*/, int /*type*/, long /*attach*/)
{
    RunLoop();
    return 0;
}

void CMediaRecvHandler::RunLoop()
{
    Pools& p = pools();
    CAffinity pin(m_index % (m_poolSize > 0 ? m_poolSize : 1));
    {
        Infra::CGuard guard(m_listMutex);
        if (m_number < 1)
            return;
    }
    m_looping = true;
    m_ticks = 0;
    while (!p.stopping) {
        ++m_ticks;
        CMediaStreamReceiver* cur;
        {
            Infra::CGuard guard(m_listMutex);
            RemoveDead(nullptr);
            if (m_number == 0)
                break;
            cur = m_head;
        }
        int64_t now = nowMicros();
        while (cur) {
            CMediaStreamReceiver* next;
            {
                Infra::CGuard guard(m_listMutex);
                RemoveDead(cur);
                LUMA_ASSERT(m_number > 0);
                next = cur->m_next;
            }
            cur->Receive(now, m_period);
            cur = next;
        }
        now = nowMicros();
        int64_t delay = m_anchor + static_cast<int64_t>(m_ticks + 1) * m_period - now;
        if (delay < -20 * m_period || delay > 20 * m_period) {
            m_anchor = Anchor(now);
            m_ticks = 0;
            if (m_kind == POOL_B) {
                m_ticks = 1;
                continue;
            }
            delay = m_period;
        }
        if (delay >= 1000)
            usleep(static_cast<useconds_t>(delay / 1000 * 1000));
    }
    m_looping = false;
}

int CMediaRecvHandler::handle_close(CNetHandler* /*handler*/)
{
    delete this;
    return 0;
}

} // namespace NetFramework
} // namespace Orvane
