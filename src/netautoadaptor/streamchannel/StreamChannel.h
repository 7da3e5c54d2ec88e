#ifndef ORVANE_NETAUTOADAPTOR_STREAMCHANNEL_STREAMCHANNEL_H
#define ORVANE_NETAUTOADAPTOR_STREAMCHANNEL_STREAMCHANNEL_H

#include <cstdint>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "memory/SharedPtr.h"
#include "netautoadaptor/MediaFrame.h"
#include "netautoadaptor/NAAPolicy.h"
#include "netautoadaptor/NAATypes.h"

namespace Orvane {
namespace NetAutoAdaptor {

class CConstrain;
class CUniform;

enum { HdlNone = 0, HdlUniform = 1, HdlConstrain = 2 };
enum { SrcModeRT = 0, SrcModeFL = 1, SrcModeNT = 2 };
enum { SendModeNormal = 0, SendModeFast = 1, SendModeSync = 2 };

// Channel configuration (16 words).
struct ChannelInfo
{
    std::uint32_t hdlPolicy;  // HdlUniform / HdlConstrain bits
    std::uint32_t srcMode;
    std::uint32_t bandwidth;  // kbit/s, the CConstrain limit
    std::uint32_t keyLevel;   // level CUniform treats as key frames
    std::uint32_t sendMode;   // SendModeFast / SendModeSync bits
    std::uint32_t reserved[11];
};
static_assert(sizeof(ChannelInfo) == 64, "ChannelInfo is 16 words");

// (frame at its read offset, most bytes to take, last slice, identity) ->
// bytes taken 0..len, or -1 to give up the rest of the budget.
typedef Infra::TFunction4<int, MediaFramePtr&, int, bool, const UserInfo&> ConsumeProc;

// Drains one policy into a consume procedure, paced or at push time.
class CStreamChannel
{
public:
    enum { stateClosed = 0, stateCreated = 1, stateRunning = 2, statePaused = 3 };

    class Internal
    {
    public:
        explicit Internal(const NAAPolicyPtr& policy);
        ~Internal();

        int config(const ChannelInfo& info, ConsumeProc proc);
        int start(const Memory::TSharedPtr<CStreamChannel>& self);
        int pause();
        int close();

        int handlerProc(int& state);
        int syncProc(MediaFramePtr& frame, INAAPolicy::ILockHelper& lock, const UserInfo& identity);
        void dumpConfigInformation();

        // Read-outs for diagnostics.
        int state();
        int left();
        const UserInfo& identity() const { return m_identity; }
        CUniform* uniform() { return m_uniform; }
        CConstrain* constrain() { return m_constrain; }

    private:
        int filterHandler();

        MediaFramePtr m_frame;
        NAAPolicyPtr m_policy;
        ChannelInfo m_info;
        UserInfo m_identity;
        ConsumeProc m_proc;
        Infra::CMutex m_mutex;
        CUniform* m_uniform;
        CConstrain* m_constrain;
        int m_state;
        int m_left;
        int m_frameCount;
    };

    // Empty when the policy is empty or memory runs out.
    static Memory::TSharedPtr<CStreamChannel> create(NAAPolicyPtr& policy);
    ~CStreamChannel();

    CStreamChannel(const CStreamChannel&) = delete;
    CStreamChannel& operator=(const CStreamChannel&) = delete;

    int config(const ChannelInfo& info, ConsumeProc proc);
    int start(const Memory::TSharedPtr<CStreamChannel>& self);
    int pause();
    int close();

    Internal* internal() { return m_internal; }

private:
    CStreamChannel();
    Internal* m_internal;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
