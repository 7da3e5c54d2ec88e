/*
 * Polls stream channels from a pool of threads. CAssistanceImp::init makes the handlers,
 * addChannel deals channels out to them in turn, and a handler's thread is started by the addition
 * that makes its list one long. The thread then calls each item's procedure about once per
 * interval and drops the items that report state 0. CAssistanceImp's lock may be held while a
 * handler's is taken, so a handler must not call back into it under its own lock.
 */
#include "netautoadaptor/streamchannel/Assistance.h"

#include <cstdio>

#include "infra/Time.h"
#include "netautoadaptor/NAALog.h"

namespace Orvane {
namespace NetAutoAdaptor {

CChannelHandler::CChannelHandler(int index, int count, int intervalUs)
    : Infra::CThread("NAA_ChannelHandler"), m_interval(intervalUs), m_index(index), m_firstRun(0), m_count(count)
{
}

CChannelHandler::~CChannelHandler()
{
    // First, because serveOnce works on raw item pointers that are deleted below.
    destroyThread();
    std::vector<StreamChannel*> items;
    {
        Infra::CGuard guard(m_mutex);
        // Copied so that remove() does not disturb a loop over m_items itself. The deletes wait
        // until the lock is released, since an item may hold the last reference to its channel.
        items.assign(m_items.begin(), m_items.end());
        for (StreamChannel* item : items)
            m_items.remove(item);
    }
    for (StreamChannel* item : items)
        delete item;
}

int CChannelHandler::addChannel(const StreamChannelPtr& channel, const ChannelHandlerProc& handler,
                                const ChannelDumpProc& dump)
{
    std::size_t count;
    {
        Infra::CGuard guard(m_mutex);
        m_items.append(new StreamChannel(channel, handler, dump));
        count = m_items.size();
    }
    return count == 1 ? start() : 0;
}

int CChannelHandler::start()
{
    int interval = m_interval.load();
    if (interval <= 0 || m_count <= 0)
        return -1;
    // 64-bit: the square of a 50 ms interval in microseconds exceeds 32 bits.
    std::int64_t divisor = std::int64_t(m_index) * interval / m_count + std::int64_t(interval) * interval;
    // interval is at least 1 here, so with an index from 0 up the divisor can't be zero. Index 1
    // of 4 at 10000 us gives 2500 + 100000000.
    m_firstRun = Infra::CTime::getCurrentMicroSecond() / std::uint64_t(divisor);
    return createThread() ? 0 : -1;
}

std::size_t CChannelHandler::itemCount()
{
    Infra::CGuard guard(m_mutex);
    return m_items.size();
}

void CChannelHandler::dumpChannels()
{
    // Copies (channel held, so it outlives the call): the procedures take
    // their channel's lock, which comes before this handler's.
    std::vector<StreamChannel> items;
    {
        Infra::CGuard guard(m_mutex);
        for (StreamChannel* item : m_items)
            items.push_back(StreamChannel(item->channel, item->handler, item->dump));
    }
    // An empty dump procedure is skipped, but serveOnce calls the handler unchecked, so addChannel
    // must be given a real one.
    for (StreamChannel& item : items)
        if (!item.dump.empty())
            item.dump();
}

void CChannelHandler::serveOnce()
{
    // The procedures take their channel's lock, which comes before this
    // handler's in the lock order: call them on a copy of the list.
    std::vector<StreamChannel*> items;
    {
        Infra::CGuard guard(m_mutex);
        items.assign(m_items.begin(), m_items.end());
    }
    std::vector<StreamChannel*> closed;
    // The pointers stay valid without the lock because, while the thread runs, this method alone
    // deletes items.
    for (StreamChannel* item : items) {
        // A procedure keeps its channel by setting a non-zero state; leaving it untouched counts
        // as closed.
        int state = 0;
        item->handler(state);
        if (state == 0)
            closed.push_back(item);
    }
    if (closed.empty())
        return;
    {
        Infra::CGuard guard(m_mutex);
        for (StreamChannel* item : closed)
            m_items.remove(item);
    }
    for (StreamChannel* item : closed)
        delete item;
}

void CChannelHandler::threadProc()
{
    while (looping()) {
        std::uint64_t begin = Infra::CTime::getCurrentMicroSecond();
        serveOnce();
        std::uint64_t spent = Infra::CTime::getCurrentMicroSecond() - begin;
        // Read again each round, so setInterval takes effect without a restart. Zero or less falls
        // back to 1000 us.
        std::uint64_t interval = static_cast<std::uint64_t>(m_interval.load() > 0 ? m_interval.load() : 1000);
        std::uint64_t waitUs = spent < interval ? interval - spent : 0;
        // Sleeps for what the round left over: 3 ms of work in a 10 ms interval leaves 7. The
        // minimum of 1 ms keeps an overrunning round from spinning.
        Infra::CThread::sleep(static_cast<unsigned>(waitUs < 1000 ? 1 : waitUs / 1000));
    }
}

namespace {
std::atomic<bool> s_assistanceGone(false);

// The flag is set before assistance is destroyed, so instance() returns null while the handlers
// are being stopped.
struct AssistanceHolder
{
    CAssistanceImp assistance;
    ~AssistanceHolder() { s_assistanceGone.store(true); }
};

int clampInterval(int ms) { return ms < 1 ? 1 : ms > 40 ? 40 : ms; }
} // namespace

CAssistanceImp* CAssistanceImp::instance()
{
    if (s_assistanceGone.load())
        return nullptr;
    static AssistanceHolder holder;
    return &holder.assistance;
}

CAssistanceImp::CAssistanceImp() : m_interval(10), m_initialised(false), m_next(0)
{
    m_config[0] = 0;
    m_config[1] = 64;
    m_config[2] = 0;
}

CAssistanceImp::~CAssistanceImp() { uninit(); }

// Refused while already initialised; uninit must come first. No thread starts here.
int CAssistanceImp::init(int count, int intervalMs)
{
    if (count <= 0)
        return -1;
    Infra::CGuard guard(m_mutex);
    if (m_initialised)
        return -1;
    m_interval = clampInterval(intervalMs);
    for (int i = 0; i < count; ++i)
        m_handlers.push_back(new CChannelHandler(i, count, m_interval * 1000));
    m_initialised = true;
    return 0;
}

// The handlers are swapped out so that their threads end without this lock held; a procedure
// calling back here would otherwise block the shutdown.
void CAssistanceImp::uninit()
{
    std::vector<CChannelHandler*> handlers;
    {
        Infra::CGuard guard(m_mutex);
        handlers.swap(m_handlers);
        m_initialised = false;
        m_next = 0;
    }
    for (CChannelHandler* handler : handlers)
        delete handler;
}

// force skips the 1 to 40 ms clamp. A value set before init is replaced by init's own.
int CAssistanceImp::setInterval(int ms, bool force)
{
    Infra::CGuard guard(m_mutex);
    if (!force)
        ms = clampInterval(ms);
    m_interval = ms;
    if (m_initialised)
        for (CChannelHandler* handler : m_handlers)
            handler->setInterval(ms * 1000);
    return 0;
}

int CAssistanceImp::getInterval()
{
    Infra::CGuard guard(m_mutex);
    return m_interval;
}

int CAssistanceImp::addChannel(const StreamChannelPtr& channel, const ChannelHandlerProc& handler,
                               const ChannelDumpProc& dump)
{
    Infra::CGuard guard(m_mutex);
    if (m_handlers.empty()) {
        std::fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld): %s\n", "false",
                     __PRETTY_FUNCTION__, __FILE__, long(__LINE__), "Please initialize Assistance first\n");
        return -1;
    }
    // Round robin: with 3 handlers, a counter of 4 picks handler 1.
    CChannelHandler* target = m_handlers[m_next % static_cast<std::uint32_t>(m_handlers.size())];
    m_next += 1;
    target->addChannel(channel, handler, dump);
    return 0;
}

std::size_t CAssistanceImp::handlerCount()
{
    Infra::CGuard guard(m_mutex);
    return m_handlers.size();
}

// The pointer is good until uninit, which deletes the handlers.
CChannelHandler* CAssistanceImp::handler(std::size_t index)
{
    Infra::CGuard guard(m_mutex);
    return index < m_handlers.size() ? m_handlers[index] : nullptr;
}

// A running count of channels dealt out since the last uninit, not yet reduced to a handler index.
std::uint32_t CAssistanceImp::nextIndex()
{
    Infra::CGuard guard(m_mutex);
    return m_next;
}

} // namespace NetAutoAdaptor
} // namespace Orvane
