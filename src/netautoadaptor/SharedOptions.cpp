/*
 * Keeps a 64-bit set of algorithm switches and a 32-bit parameter for some of them. setAlgorithm
 * is the way to change them: it checks the number and the parameter before touching state, so a
 * rejected call leaves the old switch and value in force. The rate algorithms read both through
 * the header's getters at each step, so a change takes effect at their next step.
 */
#include "netautoadaptor/SharedOptions.h"

#include <cstring>

#include "netautoadaptor/NAALog.h"

namespace Orvane {
namespace NetAutoAdaptor {

#define UI_ARGS NAA_UI_ARGS(m_identity)

// The parameters hold usable defaults before any call. m_alg8Level stays at 3, as no method here
// writes it.
CSharedOptions::CSharedOptions(const UserInfo& identity)
    : m_identity(identity),
      m_algorithms(0),
      m_estbw(0),
      m_lineAdjust(2),
      m_pathMemory(10),
      m_lgopRefi(2),
      m_alg8Level(3),
      m_minBitrateRatio(50)
{
}

void CSharedOptions::setBit(int alg, int enable)
{
    // Zero and negative values both clear the bit. The one is widened to 64 bits before the shift,
    // as algorithm 32 would not fit a plain int.
    if (enable > 0)
        m_algorithms |= std::uint64_t(1) << alg;
    else
        m_algorithms &= ~(std::uint64_t(1) << alg);
}

bool CSharedOptions::setAlgorithm(int alg, int enable, const void* param, int length)
{
    if (alg >= 64) {
        NAA_LOG(3, NAA_UI_FMT "Invalid alg:%d.\n", UI_ARGS, alg);
        return false;
    }
    bool hasParam = param != nullptr && length == 4;
    std::uint32_t value = 0;
    // Copying the four bytes puts no alignment demand on the caller's pointer.
    if (hasParam)
        std::memcpy(&value, param, 4);

    switch (alg) {
    case 1:
    case 2:
    case 4:
    case 6:
    case 8:
        setBit(alg, enable);
        break;
    case ALG_ESTBW_TCP:
    case ALG_PATH_MEMORY:
    case ALG_MIN_BITRATE_RATIO:
    case ALG_LINEADJUST:
    case ALG_LGOP_REFI:
        if (enable == 1) {
            const char* name = alg == ALG_ESTBW_TCP ? "ALG_ESTBW_TCP"
                : alg == ALG_PATH_MEMORY ? "ALG_PATH_MEMORY"
                : alg == ALG_MIN_BITRATE_RATIO ? "ALG_MIN_BITRATE_RATIO"
                : alg == ALG_LINEADJUST ? "ALG_LINEADJUST" : "ALG_LGOP_REFI";
            if (!hasParam) {
                NAA_LOG(3, NAA_UI_FMT "%s Param error.\n", UI_ARGS, name);
                return false;
            }
            // At 99 or less, the bit rate floor derived from this value cannot exceed the highest
            // rate.
            if (alg == ALG_MIN_BITRATE_RATIO && (value < 1 || value > 99)) {
                NAA_LOG(3, NAA_UI_FMT "ALG_MIN_BITRATE_RATIO Param error, arg:%u.\n", UI_ARGS, value);
                return false;
            }
            if (alg == ALG_LGOP_REFI && (value < 2 || value > 10)) {
                NAA_LOG(3, NAA_UI_FMT "ALG_LGOP_REFI Param error, arg:%u.\n", UI_ARGS, value);
                return false;
            }
            switch (alg) {
            case ALG_ESTBW_TCP: m_estbw = value; break;
            case ALG_PATH_MEMORY: m_pathMemory = value == 0 ? 10 : value; break;
            case ALG_MIN_BITRATE_RATIO: m_minBitrateRatio = value; break;
            case ALG_LINEADJUST: m_lineAdjust = value; break;
            default: m_lgopRefi = value; break;
            }
            setBit(alg, 1);
        } else {
            // Switching off resets m_estbw but keeps the other parameters. m_lineAdjust still
            // matters then: it is also the divisor for algorithm 6.
            if (alg == ALG_ESTBW_TCP)
                m_estbw = 0;
            setBit(alg, enable);
        }
        break;
    default:
        NAA_LOG(3, NAA_UI_FMT "Unsupported alg:%d.\n", UI_ARGS, alg);
        return false;
    }
    NAA_LOGM(logConfig, 4, NAA_UI_FMT "Alg:%d, State:%d, Algorithm:%s\n", UI_ARGS, alg, enable,
             algorithmText().c_str());
    return true;
}

std::string CSharedOptions::algorithmText() const
{
    std::string text(64, '0');
    for (int i = 0; i < 64; ++i)
        if ((m_algorithms >> i) & 1)
            text[i] = '1';
    return text;
}

void CSharedOptions::dump() const
{
    // With the constructor's values the numbers read 0:2:10:2:3:50.
    NAA_LOG(4, NAA_UI_FMT "Algorithm:%s, %u:%u:%u:%u:%u:%u\n", UI_ARGS, algorithmText().c_str(), m_estbw,
            m_lineAdjust, m_pathMemory, m_lgopRefi, m_alg8Level, m_minBitrateRatio);
}

} // namespace NetAutoAdaptor
} // namespace Orvane
