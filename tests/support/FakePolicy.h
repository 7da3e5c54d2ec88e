// A policy stand-in for the stream channel: a plain frame list with a
// settable frame rate and counters of the calls the channel makes.
#ifndef LUMA_TESTS_SUPPORT_FAKEPOLICY_H
#define LUMA_TESTS_SUPPORT_FAKEPOLICY_H

#include <deque>
#include <mutex>

#include <vector>

#include "netautoadaptor/NAAPolicy.h"
#include "netautoadaptor/streamchannel/StreamChannel.h"

namespace NaaTest {

using namespace Orvane::NetAutoAdaptor;

class FakePolicy : public INAAPolicy
{
public:
    explicit FakePolicy(int channel = 5, int stream = 1)
    {
        m_identity = UserInfo();
        m_identity.channelId = channel;
        m_identity.streamType = stream;
        m_identity.uid = 9;
    }
    void add(const MediaFramePtr& f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(f);
    }
    int popFrame(MediaFramePtr& f) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_frames.empty())
            return -1;
        f = m_frames.front();
        m_frames.pop_front();
        ++pops;
        return 0;
    }
    void reset() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
        ++resets;
    }
    void getIdentity(UserInfo* id) override { *id = m_identity; }
    void getConfig(NAAConfig* c) override { *c = defaultNAAConfig(); }
    int getFps() override
    {
        ++fpsReads;
        return fps;
    }
    int setSyncProc(const SyncProc& proc) override
    {
        sync = proc;
        return 0;
    }
    std::size_t queued()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }

    int fps = 25;
    int fpsReads = 0;
    int pops = 0;
    int resets = 0;
    SyncProc sync;

private:
    std::mutex m_mutex;
    std::deque<MediaFramePtr> m_frames;
    UserInfo m_identity;
};

// Consume procedure that takes up to `take` bytes per call (or answers
// `result` when that is set) and records each call.
struct Consumer
{
    struct Call
    {
        int len;
        bool all;
    };
    int take = 1000000;
    int result = 0;
    bool useResult = false;
    std::vector<Call> calls;
    int taken = 0;

    int consume(MediaFramePtr&, int len, bool all, const UserInfo&)
    {
        calls.push_back(Call{len, all});
        if (useResult)
            return result;
        int n = len < take ? len : take;
        taken += n;
        return n;
    }
    Orvane::NetAutoAdaptor::ConsumeProc proc() { return Orvane::NetAutoAdaptor::ConsumeProc(&Consumer::consume, this); }
};

} // namespace NaaTest

#endif
