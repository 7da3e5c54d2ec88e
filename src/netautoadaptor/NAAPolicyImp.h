/*
 * Declares the policy that INAAPolicy::create builds: one stream's frame queue together with the
 * numbers that decide when to drop frames and when to ask the encoder for another rate. Delays in
 * ms are sorted by the bounds from m_floor to m_top, rates come from two RateRecords, and the
 * buffer strategy picks the drop routine. Frames are pushed and popped under m_mutex, which a sync
 * procedure may give up through m_lockHelper.
 */
#ifndef ORVANE_NETAUTOADAPTOR_NAAPOLICYIMP_H
#define ORVANE_NETAUTOADAPTOR_NAAPOLICYIMP_H

#include <atomic>
#include <cstdint>

#include "infra/Mutex.h"
#include "infra/Signal.h"
#include "netautoadaptor/ArrayItem.h"
#include "netautoadaptor/FrameQueue.h"
#include "netautoadaptor/NAAPolicy.h"
#include "netautoadaptor/SharedOptions.h"

namespace Orvane {
namespace NetAutoAdaptor {

class CEncodeAdjust;

enum { bufferStrategyDefault = 0, bufferStrategyFluency = 1, bufferStrategyRealtime = 2 };

// Byte and frame counts of one direction over a statistics period.
struct RateRecord
{
    std::uint64_t bytes;
    // 0 until the first add or close, then the time in ms at which the running period began.
    std::uint64_t start;
    std::uint32_t count;
    std::uint32_t rate;  // kbit/s
    std::uint32_t fps;

    RateRecord() { reset(); }
    void reset();
    void add(std::uint32_t size, std::uint64_t now);
    void close(std::uint64_t now);
};

// The policy: a frame queue with lateness statistics, drop rules and
// encoder feedback.
class CNAAPolicyImp : public INAAPolicy, public CArrayItem<0>
{
public:
    explicit CNAAPolicyImp(const UserInfo& identity);
    ~CNAAPolicyImp() override;

    int config(const NAAConfig& config) override;
    int pushFrame(MediaFramePtr& frame) override;
    int popFrame(MediaFramePtr& frame) override;
    int getFrame(MediaFramePtr& frame) override;
    void setPopProc(PopProc proc) override;
    int frameSize(int level) override;
    int dataLength(int level) override;
    std::uint64_t frameDelay() override;
    void reset() override;
    void ignoredOperation(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) override;
    void setAttribute(std::uint32_t value) override;
    std::uint32_t getAttribute() override;
    void setShieldLevel(int level) override;
    void dump(int arg) override;
    int setAlgorithm(int alg, int enable, const void* param, int length) override;
    void enableAlgorithm(int alg) override;
    void getRates(std::uint32_t* in, std::uint32_t* out) override;
    void getIdentity(UserInfo* identity) override;
    void getConfig(NAAConfig* config) override;
    int getFps() override;
    int setSyncProc(const SyncProc& proc) override;
    int setBufferStrategy(int strategy) override;
    int setNetInfoProc(const NetInfoProc& proc, bool attach) override;

    // Called by the manager with its share of the byte budget.
    int adjustBufferSize(std::uint32_t bytes);

    // Read-outs for diagnostics and tests (under the lock).
    struct State
    {
        bool late;
        int netLevel;
        std::uint32_t floor, bottom, middle, top;
        std::uint32_t dropCount, dropCountLimit, resumeCount;
        std::uint64_t lastActionTime;
        int lastMethod;
        int bufferStrategy;
        std::uint32_t capacity;
        int tailDrop;
    };
    State state();

private:
    // Returns what clearGTLevel removed; pushFrame treats more than 0 as an action. method is 0
    // for ordinary frames, 1 for key or LGOP frames, and 2 when such a frame also closed a period.
    typedef std::uint32_t (CNAAPolicyImp::*DropRoutine)(std::uint64_t d, int level, int method);

    // The private helpers expect the caller to hold m_mutex; only the constructor runs them
    // without it.
    bool queueMissing(const char* what);
    void computeThresholds();
    void pickDropRoutine(int strategy);
    int netLevelOf(std::uint64_t d) const;
    void closePeriod(std::uint64_t pt, std::uint64_t d);
    void adjustEncode(std::uint64_t pt, std::uint64_t d);

    std::uint32_t dropDefault(std::uint64_t d, int level, int method);
    std::uint32_t dropFluency(std::uint64_t d, int level, int method);
    std::uint32_t dropRealtime(std::uint64_t d, int level, int method);

    // The queue and the adjuster are built with its address, so it has to outlive them; the
    // destructor deletes both before the members go.
    CSharedOptions m_options;
    DropRoutine m_dropRoutine;
    CEncodeAdjust* m_encodeAdjust;
    RateRecord m_inRecord;
    RateRecord m_outRecord;
    PopProc m_popProc;
    SyncProc m_syncProc;
    Infra::TSignal2<const UserInfo&, const AdjustRequest&> m_netInfo;
    // Built before m_mutex, of which it stores only the address.
    CLockHelper m_lockHelper;
    // Atomic because getAttribute reads it without m_mutex.
    std::atomic<std::uint32_t> m_attribute;
    NAAConfig m_config;
    // Owned and set once in the constructor, null if that allocation failed, so pushFrame can test
    // it before locking.
    CFrameQueue* m_frameQueue;
    int m_bufferStrategy;
    int m_fps;
    bool m_late;
    int m_lastNetLevel;
    std::uint32_t m_inRate;
    std::uint32_t m_outRate;
    std::uint32_t m_estimate;
    // The bounds keep the order m_floor <= m_bottom <= m_middle < m_top; computeThresholds can
    // lower the floor but never raises it.
    std::uint32_t m_floor;
    std::uint32_t m_bottom;
    std::uint32_t m_middle;
    std::uint32_t m_top;
    std::uint32_t m_dropCount;
    std::uint32_t m_dropCountLimit;
    // Multiplies resumeSlot in the wait for a raise and stays within 1 to 10.
    std::uint32_t m_resumeCount;
    std::uint32_t m_lastLowerOut;
    int m_lastMethod;
    // Push time of the last drop, request or ignored decrease, from which the wait for a raise is
    // counted.
    std::uint64_t m_lastActionTime;
    std::uint64_t m_periodStart;
    Infra::CMutex m_mutex;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
