/*
 * Computes the next bit rate, and with CFPSAdjustAlg a matching frame rate. decrease follows the
 * bandwidth estimate and records what a later increase may need: a path of earlier rates, a step,
 * or the rate it left. increase picks one rule from the enabled algorithms in a fixed order of
 * precedence. The caller's format is changed only when adjustWritten is returned.
 */
#include "netautoadaptor/encodeadjust/AdjustAlg.h"

#include "netautoadaptor/NAALog.h"
#include "netautoadaptor/SharedOptions.h"

namespace Orvane {
namespace NetAutoAdaptor {

#define UI_ARGS NAA_UI_ARGS(m_options->identity())

namespace {
// The upper bound is applied last, so it wins if lo exceeds hi.
std::uint32_t clampRate(std::uint32_t v, std::uint32_t lo, std::uint32_t hi)
{
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return v;
}
} // namespace

CAdjustAlg::~CAdjustAlg() {}

std::uint32_t CAdjustAlg::fidelity()
{
    // Each atomic is read once, so the check and the division use the same values even if another
    // thread changes them.
    std::uint32_t lo = m_min, hi = m_max, cur = m_cur;
    if (cur > lo && hi - lo != 0)
        return (cur - lo) * 100 / (hi - lo);
    return 0;
}

CBPSAdjustAlg::CBPSAdjustAlg(const CSharedOptions* options) : CAdjustAlg(options), m_step(0), m_base(0), m_count(0) {}

CBPSAdjustAlg::~CBPSAdjustAlg() {}

std::uint32_t CBPSAdjustAlg::lineDivisor() const
{
    std::uint32_t n = m_options->lineAdjustParam();
    // The options store this parameter unchecked, so the range 1..10 is enforced here, which also
    // rules out a division by zero.
    return n < 1 ? 1 : n > 10 ? 10 : n;
}

bool CBPSAdjustAlg::init(const VideoFormat& lowest, const VideoFormat& highest)
{
    m_min = lowest.bitRate;
    m_max = highest.bitRate;
    m_cur = m_max.load();
    return true;
}

bool CBPSAdjustAlg::update(const VideoFormat& lowest, const VideoFormat& highest)
{
    // Unlike init, this leaves m_cur alone, so refreshing the bounds does not undo an adjustment.
    m_min = lowest.bitRate;
    m_max = highest.bitRate;
    return true;
}

int CBPSAdjustAlg::restore(VideoFormat& format)
{
    m_cur = m_max.load();
    if (format.bitRate == m_max)
        return adjustNoChange;
    format.bitRate = m_max;
    return adjustWritten;
}

int CBPSAdjustAlg::increase(std::uint32_t estimate, VideoFormat& format)
{
    std::uint32_t rate = format.bitRate;
    // Both must have reached the maximum. If the encoder still runs below it, the step goes on so
    // that the format can be written.
    if (m_cur >= m_max && rate >= m_max) {
        NAA_LOGM(logEncodeAdjust, 4, NAA_UI_FMT "increase failed, original:%u, cur:%u, max:%u\n", UI_ARGS, rate, m_cur.load(),
                 m_max.load());
        return adjustAtBound;
    }
    m_count += 1;
    std::uint32_t target;
    if (m_options->hasAlgorithm(ALG_PATH_MEMORY)) {
        // Retraces the drops, latest first: after 5000, 4000, 3000 the path holds 5000 and 4000,
        // so raises go to 4000, then 5000, then the maximum.
        if (m_path.empty()) {
            target = m_max;
        } else {
            target = m_path.back();
            m_path.pop_back();
        }
    } else if (m_options->hasAlgorithm(6)) {
        // m_base is the rate before the last written decrease. Once the encoder is back there, the
        // rest of the way is divided: base 3000, maximum 5000 and divisor 2 give a step of 1001.
        if (rate >= m_base)
            m_step = (m_max - m_base) / lineDivisor() + 1;
        target = m_cur + m_step;
    } else if (m_options->hasAlgorithm(ALG_LINEADJUST)) {
        target = m_cur + m_step;
    } else if (m_options->hasAlgorithm(ALG_ESTBW_TCP)) {
        target = estimate;
    } else {
        // The unit shrinks towards the maximum: for 1000 to 5000 and cur 2000 it is 80 + 600 =
        // 680. Without algorithm 1 it is multiplied by m_count, so successive raises speed up,
        // held to twice cur.
        std::uint32_t unit = (m_max - m_min) / 50 + (m_max - m_cur) / 5;
        if (m_options->hasAlgorithm(1)) {
            target = m_cur + unit;
        } else {
            target = m_cur + m_count * unit;
            if (target > 2 * m_cur)
                target = 2 * m_cur;
        }
    }
    target = clampRate(target, m_min, m_max);
    if (target <= rate) {
        NAA_LOGM(logEncodeAdjust, 4, NAA_UI_FMT "increase failed, original:%u, target:%u\n", UI_ARGS, rate, target);
        // m_cur moves even without a write, so repeated raises can catch up with an encoder that
        // already runs faster.
        m_cur = target;
        return adjustNoChange;
    }
    m_cur = target;
    format.bitRate = target;
    return adjustWritten;
}

int CBPSAdjustAlg::decrease(std::uint32_t estimate, VideoFormat& format)
{
    std::uint32_t rate = format.bitRate;
    std::uint32_t target = estimate * 31 / 32;
    if (m_cur <= m_min && rate <= m_min) {
        NAA_LOGM(logEncodeAdjust, 4, NAA_UI_FMT "decrease failed, original:%u, cur:%u, min:%u\n", UI_ARGS, rate, m_cur.load(),
                 m_min.load());
        return adjustAtBound;
    }
    target = clampRate(target, m_min, m_max);
    if (target >= rate) {
        NAA_LOGM(logEncodeAdjust, 4, NAA_UI_FMT "decrease failed, original:%u, target:%u\n", UI_ARGS, rate, target);
        m_cur = target;
        return adjustNoChange;
    }
    if (m_options->hasAlgorithm(ALG_PATH_MEMORY)) {
        // A rate is pushed only if it is below the last entry, which keeps the path descending. A
        // full path gives up its last entry, so the older, higher rates survive.
        if (!(!m_path.empty() && m_cur >= m_path.back())) {
            if (m_path.size() >= m_options->pathMemoryParam() && !m_path.empty())
                m_path.pop_back();
            m_path.push_back(m_cur);
        }
    } else if (m_options->hasAlgorithm(6)) {
        // With cur 3250, estimate 3200 and target 3100 the gap is small (50 < 100), so a single
        // step of 150 undoes the drop. From cur 4000 the gap is 800, and divisor 2 gives 900 / 2 +
        // 1 = 451.
        if (m_cur - estimate < estimate - target)
            m_step = m_cur - target;
        else
            m_step = (m_cur - target) / lineDivisor() + 1;
    } else if (m_options->hasAlgorithm(ALG_LINEADJUST)) {
        m_step = (m_max - target) / lineDivisor() + 1;
    }
    m_base = m_cur;
    m_count = 0;
    m_cur = target;
    format.bitRate = target;
    return adjustWritten;
}

CFPSAdjustAlg::CFPSAdjustAlg(const CSharedOptions* options, CBPSAdjustAlg* brother)
    : CAdjustAlg(options), m_brother(brother)
{
}

CFPSAdjustAlg::~CFPSAdjustAlg() { delete m_brother; }

bool CFPSAdjustAlg::brotherMissing() const
{
    if (m_brother != nullptr)
        return false;
    NAA_LOG(2, "%s field.\n", "m_brother != NULL");
    return true;
}

// After the brother wrote a bit rate: the frame rate at the brother's relative
// place, kept from passing the bound it moves towards.
int CFPSAdjustAlg::followBrother(int result, VideoFormat& format, bool raising)
{
    if (result != adjustWritten)
        return result;
    std::uint32_t f = m_brother->fidelity();
    if (f >= 1 && f <= 100) {
        // For bounds of 5 and 25 and a fidelity of 50 this gives 5 + 20 * 50 / 100 = 15.
        std::uint32_t fps = m_min + (m_max - m_min) * f / 100;
        if (raising ? fps > m_max : fps < m_min)
            fps = raising ? m_max : m_min;
        format.fps = fps;
        m_cur = fps;
    }
    return adjustWritten;
}

bool CFPSAdjustAlg::init(const VideoFormat& lowest, const VideoFormat& highest)
{
    if (brotherMissing())
        return false;
    m_min = lowest.fps;
    m_max = highest.fps;
    m_cur = m_max.load();
    return m_brother->init(lowest, highest);
}

bool CFPSAdjustAlg::update(const VideoFormat& lowest, const VideoFormat& highest)
{
    if (brotherMissing())
        return false;
    m_min = lowest.fps;
    m_max = highest.fps;
    return m_brother->update(lowest, highest);
}

int CFPSAdjustAlg::increase(std::uint32_t estimate, VideoFormat& format)
{
    if (brotherMissing())
        return adjustAtBound;
    return followBrother(m_brother->increase(estimate, format), format, true);
}

int CFPSAdjustAlg::decrease(std::uint32_t estimate, VideoFormat& format)
{
    if (brotherMissing())
        return adjustAtBound;
    return followBrother(m_brother->decrease(estimate, format), format, false);
}

int CFPSAdjustAlg::restore(VideoFormat& format)
{
    if (brotherMissing())
        return adjustAtBound;
    int result = m_brother->restore(format);
    m_cur = m_max.load();
    return result;
}

std::uint32_t CFPSAdjustAlg::fidelity()
{
    if (brotherMissing())
        return 100;
    return m_brother->fidelity();
}

} // namespace NetAutoAdaptor
} // namespace Orvane
