// The send-side front of a transport channel: frames pushed here queue in an
// adaptation policy, whose stream channel hands them back, paced and
// possibly thinned, through the channel's frame callback.
#ifndef ORVANE_STREAMSVR_SESSION_TRANSPORTSTRATEGY_H
#define ORVANE_STREAMSVR_SESSION_TRANSPORTSTRATEGY_H

#include <cstdint>

#include "netautoadaptor/MediaFrame.h"
#include "netautoadaptor/NAAPolicy.h"
#include "netautoadaptor/NAATypes.h"
#include "netautoadaptor/streamchannel/StreamChannel.h"

namespace Orvane {
namespace StreamSvr {

// Strategy configuration: word 0 the preset (1..5), 1 extra policy flags
// (presets 1..4) or the policy flags (preset 5), 2 maximum queue delay
// (preset 5), 3 maximum data length, 4 threshold (preset 5).
struct TransStrategyConfig
{
    std::int32_t words[25];
};

class CTransportStrategyImpl;

class CTransportStrategy
{
public:
    // (frame at its read offset, byte budget, last slice, identity) -> bytes taken.
    typedef NetAutoAdaptor::ConsumeProc FrameProc;

    CTransportStrategy();
    ~CTransportStrategy();

    CTransportStrategy(const CTransportStrategy&) = delete;
    CTransportStrategy& operator=(const CTransportStrategy&) = delete;

    // srcMode is word 1 of the channel information. A null identity takes a
    // fresh one; a given encoder configuration is taken over.
    int init(std::uint32_t srcMode, std::uint32_t hdlPolicy, std::uint32_t sendMode, TransStrategyConfig config,
             const NetAutoAdaptor::UserInfo* identity, NetAutoAdaptor::IEncodeConfig* encodeConfig);
    int pushFrame(NetAutoAdaptor::MediaFramePtr& frame);
    int setFrameCallback(const FrameProc& proc);
    int setChannelStrategy(const NetAutoAdaptor::ChannelInfo* info);
    // A preset outside 1..5 is written back as 1.
    int setTransStrategy(TransStrategyConfig* config);
    int configTransStrategy(const NetAutoAdaptor::NAAConfig* config);
    int setAlgorithm(int alg);
    int Start();
    int Pause();
    int close();
    int resetbuffer();
    // Frames queued at the level, 0 for all.
    int frameSize(int level);
    int setBufferStrategy(int strategy);

    // Read-outs.
    int currentStrategy() const;
    bool started() const;
    bool paused() const;
    NetAutoAdaptor::NAAPolicyPtr policy() const;

private:
    bool initialised(const char* text) const;

    CTransportStrategyImpl* m_impl;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
