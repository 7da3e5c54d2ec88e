/*
 * Puts an adaptation policy and a stream channel built on it behind one object: pushed frames go
 * into the policy, and the channel hands them back through the frame callback. init creates both,
 * and until then the working calls return -1. The usual order is init, setFrameCallback, Start,
 * then pushFrame. The started and paused flags are atomic because pushFrame reads them on the
 * sending thread while Start and Pause write them elsewhere.
 */
#include "streamsvr/session/TransportStrategy.h"

#include <atomic>
#include <new>

#include "infra/Time.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

using NetAutoAdaptor::ChannelInfo;
using NetAutoAdaptor::MediaFramePtr;
using NetAutoAdaptor::NAAConfig;
using NetAutoAdaptor::NAAPolicyPtr;
using NetAutoAdaptor::UserInfo;

namespace {

// Shared by all strategies in the process, and atomic so that two inits running at once still draw
// different numbers.
std::atomic<std::int32_t> g_strategyCount(0);

// Presets 1 to 4 share these values; 5 replaces four of them.
NAAConfig presetConfig(const TransStrategyConfig& c)
{
    NAAConfig n = NAAConfig();
    n.flags = 0x100;
    n.maxQueueDelay = 8000;
    n.maxDataLength = 0;
    n.threshold = 2000;
    n.statSlot = 2000;
    n.resumeSlot = 20000;
    if (c.words[0] == 5) {
        n.flags = static_cast<std::uint32_t>(c.words[1]);
        n.maxQueueDelay = c.words[2];
        n.maxDataLength = c.words[3];
        n.threshold = c.words[4];
    } else {
        // Presets 1 to 4 can only add flags: words[1] = 0x4 gives 0x104 here, while preset 5 would
        // give plain 0x4. Words 2 and 4 are ignored on this branch, so the delay stays 8000 and
        // the threshold 2000.
        n.flags |= static_cast<std::uint32_t>(c.words[1]);
        n.maxDataLength = c.words[3];
    }
    return n;
}

} // namespace

class CTransportStrategyImpl
{
public:
    // Answers every encoder question with the interface defaults.
    class CEncConfig : public NetAutoAdaptor::IEncodeConfig
    {
    public:
        ~CEncConfig() override {}
    };

    CTransportStrategyImpl()
        : current(1), info(ChannelInfo()), callbackSet(false), initialised(false), started(false), paused(false)
    {
    }

    // The last preset the policy took; 1 before any configuration.
    std::atomic<int> current;
    NAAPolicyPtr policy;
    Memory::TSharedPtr<NetAutoAdaptor::CStreamChannel> channel;
    // Kept so that the channel information and the callback may arrive in either order: the
    // channel is configured once both are known.
    ChannelInfo info;
    CTransportStrategy::FrameProc callback;
    bool callbackSet;
    // Written by init, Start and Pause, read by pushFrame on the sending thread.
    std::atomic<bool> initialised;
    std::atomic<bool> started;
    // Tells a deliberate pause from a strategy that was not started, which decides whether a
    // refused push is logged.
    std::atomic<bool> paused;
};

CTransportStrategy::CTransportStrategy() : m_impl(new CTransportStrategyImpl) {}

CTransportStrategy::~CTransportStrategy()
{
    // Drops this object's hold on the policy ahead of its hold on the channel. Copies handed out
    // by policy() keep the policy alive.
    m_impl->policy = NAAPolicyPtr();
    delete m_impl;
}

bool CTransportStrategy::initialised(const char* text) const
{
    if (m_impl->initialised.load())
        return true;
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "%s", text);
    return false;
}

int CTransportStrategy::init(std::uint32_t srcMode, std::uint32_t hdlPolicy, std::uint32_t sendMode,
                             TransStrategyConfig config, const UserInfo* identity,
                             NetAutoAdaptor::IEncodeConfig* encodeConfig)
{
    UserInfo id = UserInfo();
    id.uid = 1;
    // The count advances even when the caller brings an identity, so default ids can skip: if the
    // first strategy has its own identity, the second gets channelId 2.
    id.channelId = ++g_strategyCount;
    if (identity)
        id = *identity;
    Memory::TSharedPtr<NetAutoAdaptor::IEncodeConfig> enc;
    try {
        enc = Memory::TSharedPtr<NetAutoAdaptor::IEncodeConfig>(
            encodeConfig ? encodeConfig : new CTransportStrategyImpl::CEncConfig);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    m_impl->policy = NetAutoAdaptor::INAAPolicy::create(id, enc);
    if (m_impl->policy.get() == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportStrategy::init>>>create naa object failed.\n");
        return -1;
    }
    m_impl->channel = NetAutoAdaptor::CStreamChannel::create(m_impl->policy);
    if (m_impl->channel.get() == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportStrategy::init>>>create StreamChannel failed\n");
        return -1;
    }
    // Must come after both objects exist and before the two setters below, which refuse to run
    // while the flag is false.
    m_impl->initialised = true;
    // config is init's own copy, so a preset corrected to 1 is not seen by init's caller.
    if (setTransStrategy(&config) != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportStrategy::init>>> setTransStrategy failed.\n");
        return -1;
    }
    ChannelInfo info = ChannelInfo();
    info.hdlPolicy = hdlPolicy;
    info.srcMode = srcMode;
    info.sendMode = sendMode;
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "chn_info.hdlPolicy=%d , chn_info.sendMode=%d\n", int(hdlPolicy),
                      int(sendMode));
    // With no callback set yet this only stores the information; setFrameCallback later passes it
    // to the channel.
    if (setChannelStrategy(&info) != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportStrategy::init>>> setChannelStrategy failed.\n");
        return -1;
    }
    return 0;
}

int CTransportStrategy::pushFrame(MediaFramePtr& frame)
{
    if (!initialised("CTransportStrategy::pushFrame>>> not initialized.\n"))
        return -1;
    // Pause raises paused before it clears started, so a push that is refused because of a pause
    // finds paused already set and stays quiet. The frame is not queued in either case.
    if (!m_impl->started.load()) {
        if (!m_impl->paused.load())
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportStrategy::pushFrame>>> channel is not start.\n");
        return -1;
    }
    if (frame.get() == nullptr)
        return -1;
    // Level 0 means "all levels" in frameSize, so an unset level becomes 1. The level and push
    // time are written into the caller's own frame object.
    if (frame->getLevel() == 0)
        frame->setLevel(1);
    frame->setPushTime(Infra::CTime::getCurrentMilliSecond());
    int ret = m_impl->policy->pushFrame(frame);
    if (ret < 0)
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "pushFrame error, lost frame \n");
    return ret;
}

int CTransportStrategy::setFrameCallback(const FrameProc& proc)
{
    if (!initialised("CTransportStrategy::setFrameCallback>>> not initialized.\n"))
        return -1;
    int ret = m_impl->channel->config(m_impl->info, proc);
    // A callback the channel rejects is not kept, so a later setChannelStrategy still applies the
    // last accepted one.
    if (ret == 0) {
        m_impl->callback = proc;
        m_impl->callbackSet = true;
    }
    return ret;
}

int CTransportStrategy::setChannelStrategy(const ChannelInfo* info)
{
    if (!initialised("CTransportStrategy::setChannelStrategy>>> not initialized.\n"))
        return -1;
    if (info == nullptr)
        return -1;
    m_impl->info = *info;
    if (m_impl->callbackSet)
        return m_impl->channel->config(m_impl->info, m_impl->callback);
    return 0;
}

int CTransportStrategy::setTransStrategy(TransStrategyConfig* config)
{
    if (!initialised("CTransportStrategy::setTransStrategy>>> not initialized.\n"))
        return -1;
    if (config == nullptr)
        return -1;
    if (config->words[0] < 1 || config->words[0] > 5) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "User option StreamStrategy is not define,optionStrategy:%d!\n",
                          config->words[0]);
        // For example, 7 becomes 1 in the caller's structure; presetConfig then takes the shared
        // values and currentStrategy() reports 1.
        config->words[0] = 1;
    }
    NAAConfig n = presetConfig(*config);
    int ret = configTransStrategy(&n);
    // On -1 the previous preset stays the reported one.
    if (ret != -1)
        m_impl->current = config->words[0];
    return ret;
}

int CTransportStrategy::configTransStrategy(const NAAConfig* config)
{
    if (!initialised("CTransportStrategy::configTransStrategy>>> not initialized.\n"))
        return -1;
    if (config == nullptr)
        return -1;
    return m_impl->policy->config(*config);
}

int CTransportStrategy::setAlgorithm(int alg)
{
    if (!initialised("CTransportStrategy::setAlgorithm>>> not initialized.\n"))
        return -1;
    if (alg < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportStrategy::setAlgorithm>>> invalid parameter.\n");
        return -1;
    }
    // Algorithm 0x20 is set through a key and a four-byte value; any other number is simply
    // enabled. The policy's own answer is not passed on.
    if (alg == 0x20) {
        std::int32_t value = 2;
        m_impl->policy->setAlgorithm(0x20, 1, &value, sizeof(value));
    } else {
        m_impl->policy->enableAlgorithm(alg);
    }
    return 0;
}

int CTransportStrategy::Start()
{
    if (!initialised("CTransportStrategy::Start>>> not initialized.\n"))
        return -1;
    // Fails (-1) when the adaptation has no handler threads to drive the channel.
    if (m_impl->channel->start(m_impl->channel) == 0) {
        m_impl->paused = false;
        m_impl->started = true;
        return 0;
    }
    // A failed start also ends an earlier running state, so pushes are refused until a Start
    // succeeds.
    m_impl->started = false;
    return -1;
}

int CTransportStrategy::Pause()
{
    if (!initialised("CTransportStrategy::Pause>>> not initialized.\n"))
        return -1;
    if (!m_impl->started.load()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportStrategy::Pause>>> channel is not start.\n");
        return -1;
    }
    if (m_impl->channel->pause() == 0) {
        m_impl->paused = true;
        m_impl->started = false;
        return 0;
    }
    // A failed pause leaves started true, so frames are still accepted.
    m_impl->paused = false;
    return -1;
}

int CTransportStrategy::close()
{
    if (!initialised("CTransportStrategy::close>>> not initialized.\n"))
        return -1;
    return m_impl->channel->close();
}

int CTransportStrategy::resetbuffer()
{
    if (!initialised("CTransportStrategy::resetbuffer>>> not initialized.\n"))
        return -1;
    // Only the policy is reset; the callback, the channel information and the started and paused
    // flags stay.
    m_impl->policy->reset();
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "resetbuffer \n");
    return 0;
}

int CTransportStrategy::frameSize(int level)
{
    if (!initialised("CTransportStrategy::resetbuffer>>> not initialized.\n"))
        return -1;
    return m_impl->policy->frameSize(level);
}

int CTransportStrategy::setBufferStrategy(int strategy)
{
    // Tests the policy itself instead of the flag, so a call before init fails without a log line.
    if (m_impl->policy.get() == nullptr)
        return -1;
    return m_impl->policy->setBufferStrategy(strategy);
}

// The read-outs need no init: before it they give 1, false, false and a null policy.
int CTransportStrategy::currentStrategy() const { return m_impl->current.load(); }
bool CTransportStrategy::started() const { return m_impl->started.load(); }
bool CTransportStrategy::paused() const { return m_impl->paused.load(); }
NAAPolicyPtr CTransportStrategy::policy() const { return m_impl->policy; }

} // namespace StreamSvr
} // namespace Orvane
