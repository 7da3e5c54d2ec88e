#ifndef ORVANE_NETAUTOADAPTOR_STREAMCHANNEL_ASSISTANCE_H
#define ORVANE_NETAUTOADAPTOR_STREAMCHANNEL_ASSISTANCE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "infra/Thread.h"
#include "memory/SharedPtr.h"
#include "netautoadaptor/ArrayItem.h"

namespace Orvane {
namespace NetAutoAdaptor {

class CStreamChannel;
typedef Memory::TSharedPtr<CStreamChannel> StreamChannelPtr;

// Stores the channel state into its argument, returns the bytes sent.
typedef Infra::TFunction1<int, int&> ChannelHandlerProc;
typedef Infra::TFunction0<void> ChannelDumpProc;

// A thread that drives a list of started stream channels at its interval.
class CChannelHandler : public Infra::CThread
{
public:
    class StreamChannel : public CArrayItem<0>
    {
    public:
        StreamChannel(const StreamChannelPtr& ch, const ChannelHandlerProc& hp, const ChannelDumpProc& dp)
            : channel(ch), handler(hp), dump(dp)
        {
        }
        StreamChannelPtr channel;
        ChannelHandlerProc handler;
        ChannelDumpProc dump;
    };

    CChannelHandler(int index, int count, int intervalUs);
    ~CChannelHandler() override;  // stops the thread, drops every item

    int addChannel(const StreamChannelPtr& channel, const ChannelHandlerProc& handler, const ChannelDumpProc& dump);
    int start();
    void setInterval(int intervalUs) { m_interval.store(intervalUs); }
    int interval() const { return m_interval.load(); }
    std::size_t itemCount();
    std::uint64_t firstRun() const { return m_firstRun; }
    // Prints the configuration of every channel served here.
    void dumpChannels();

protected:
    void threadProc() override;

private:
    void serveOnce();

    std::atomic<int> m_interval;
    TItemArray<StreamChannel, 0> m_items;
    Infra::CMutex m_mutex;
    int m_index;
    std::uint64_t m_firstRun;
    int m_count;
};

// The process-wide pool of handler threads and their tick interval.
class CAssistanceImp
{
public:
    // Null once destroyed at unload.
    static CAssistanceImp* instance();

    CAssistanceImp();
    ~CAssistanceImp();

    // Creates count handlers at the interval (clamped to 1..40 ms); -1 when
    // already initialised or count is not positive. Nothing in the library
    // calls it: without it channels are driven only at push time.
    int init(int count, int intervalMs);
    // Stops and deletes the handlers; channels they held are released.
    void uninit();

    int setInterval(int ms, bool force);
    int getInterval();
    int addChannel(const StreamChannelPtr& channel, const ChannelHandlerProc& handler, const ChannelDumpProc& dump);

    std::size_t handlerCount();
    CChannelHandler* handler(std::size_t index);
    std::uint32_t nextIndex();

private:
    std::uint32_t m_config[3];
    int m_interval;
    Infra::CMutex m_mutex;
    std::vector<CChannelHandler*> m_handlers;
    bool m_initialised;
    std::uint32_t m_next;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
