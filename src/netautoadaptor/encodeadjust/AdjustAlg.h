#ifndef ORVANE_NETAUTOADAPTOR_ENCODEADJUST_ADJUSTALG_H
#define ORVANE_NETAUTOADAPTOR_ENCODEADJUST_ADJUSTALG_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "netautoadaptor/encodeadjust/NAAVideoEnc.h"

namespace Orvane {
namespace NetAutoAdaptor {

class CSharedOptions;

// Results of increase, decrease and restore.
enum { adjustWritten = 0, adjustNoChange = 1, adjustAtBound = 2 };

// Next encoder rate within [min, max]. Reads the policy's algorithm set live.
class CAdjustAlg
{
public:
    explicit CAdjustAlg(const CSharedOptions* options) : m_options(options), m_min(0), m_max(0), m_cur(0) {}
    virtual ~CAdjustAlg();

    virtual bool init(const VideoFormat& lowest, const VideoFormat& highest) = 0;
    virtual int increase(std::uint32_t estimate, VideoFormat& format) = 0;
    virtual int decrease(std::uint32_t estimate, VideoFormat& format) = 0;
    virtual int restore(VideoFormat& format) = 0;
    virtual bool update(const VideoFormat& lowest, const VideoFormat& highest) = 0;
    // Position of cur in the range, 0..100.
    virtual std::uint32_t fidelity();

    std::uint32_t minRate() const { return m_min; }
    std::uint32_t maxRate() const { return m_max; }
    std::uint32_t curRate() const { return m_cur; }

protected:
    const CSharedOptions* m_options;
    // Atomic: the group rules read other members' positions while their
    // own thread moves them.
    std::atomic<std::uint32_t> m_min;
    std::atomic<std::uint32_t> m_max;
    std::atomic<std::uint32_t> m_cur;
};

// Steps the bit rate.
class CBPSAdjustAlg : public CAdjustAlg
{
public:
    explicit CBPSAdjustAlg(const CSharedOptions* options);
    ~CBPSAdjustAlg() override;

    bool init(const VideoFormat& lowest, const VideoFormat& highest) override;
    int increase(std::uint32_t estimate, VideoFormat& format) override;
    int decrease(std::uint32_t estimate, VideoFormat& format) override;
    int restore(VideoFormat& format) override;
    bool update(const VideoFormat& lowest, const VideoFormat& highest) override;

    std::uint32_t step() const { return m_step; }
    std::uint32_t base() const { return m_base; }
    std::uint32_t count() const { return m_count; }
    const std::vector<std::uint32_t>& path() const { return m_path; }
    // Test and console hooks: put the algorithm in a known state.
    void setState(std::uint32_t cur, std::uint32_t count) { m_cur = cur; m_count = count; }

private:
    std::uint32_t lineDivisor() const;

    std::uint32_t m_step;
    std::uint32_t m_base;
    std::uint32_t m_count;
    std::vector<std::uint32_t> m_path;
};

// Lets its brother step the bit rate, then puts the frame rate at the same
// relative place between its own bounds.
class CFPSAdjustAlg : public CAdjustAlg
{
public:
    // Takes ownership of the brother.
    CFPSAdjustAlg(const CSharedOptions* options, CBPSAdjustAlg* brother);
    ~CFPSAdjustAlg() override;

    bool init(const VideoFormat& lowest, const VideoFormat& highest) override;
    int increase(std::uint32_t estimate, VideoFormat& format) override;
    int decrease(std::uint32_t estimate, VideoFormat& format) override;
    int restore(VideoFormat& format) override;
    bool update(const VideoFormat& lowest, const VideoFormat& highest) override;
    std::uint32_t fidelity() override;

    CBPSAdjustAlg* brother() { return m_brother; }

private:
    bool brotherMissing() const;
    int followBrother(int result, VideoFormat& format, bool raising);
    CBPSAdjustAlg* m_brother;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
