#ifndef ORVANE_NETAUTOADAPTOR_SHAREDOPTIONS_H
#define ORVANE_NETAUTOADAPTOR_SHAREDOPTIONS_H

#include <cstdint>
#include <string>

#include "netautoadaptor/NAATypes.h"

namespace Orvane {
namespace NetAutoAdaptor {

// Algorithm numbers of the options.
enum
{
    ALG_ESTBW_TCP = 3,
    ALG_PATH_MEMORY = 5,
    ALG_MIN_BITRATE_RATIO = 7,
    ALG_LINEADJUST = 16,
    ALG_LGOP_REFI = 32,
};

// The optional algorithms of one policy and their parameters. No lock of its
// own: the owning policy changes it under its lock.
class CSharedOptions
{
public:
    explicit CSharedOptions(const UserInfo& identity);

    bool setAlgorithm(int alg, int enable, const void* param, int length);

    bool hasAlgorithm(int alg) const
    {
        return alg >= 0 && alg < 64 && ((m_algorithms >> alg) & 1) != 0;
    }

    const UserInfo& identity() const { return m_identity; }
    std::uint64_t algorithms() const { return m_algorithms; }
    std::uint32_t estbwParam() const { return m_estbw; }
    std::uint32_t lineAdjustParam() const { return m_lineAdjust; }
    std::uint32_t pathMemoryParam() const { return m_pathMemory; }
    std::uint32_t lgopRefiParam() const { return m_lgopRefi; }
    std::uint32_t alg8Level() const { return m_alg8Level; }
    std::uint32_t minBitrateRatioParam() const { return m_minBitrateRatio; }

    // Algorithm 32 is on and the level is its parameter.
    bool isLgopLevel(int level) const
    {
        return hasAlgorithm(ALG_LGOP_REFI) && level == static_cast<int>(m_lgopRefi);
    }

    // 64 characters, '1' for an enabled algorithm, algorithm 0 first.
    std::string algorithmText() const;
    void dump() const;

private:
    void setBit(int alg, int enable);

    UserInfo m_identity;
    std::uint64_t m_algorithms;
    std::uint32_t m_estbw;
    std::uint32_t m_lineAdjust;
    std::uint32_t m_pathMemory;
    std::uint32_t m_lgopRefi;
    std::uint32_t m_alg8Level;
    std::uint32_t m_minBitrateRatio;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
