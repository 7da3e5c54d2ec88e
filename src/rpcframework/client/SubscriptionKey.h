#ifndef ORVANE_RPCFRAMEWORK_SUBSCRIPTIONKEY_H
#define ORVANE_RPCFRAMEWORK_SUBSCRIPTIONKEY_H

#include <cstdint>

namespace Orvane {
namespace RPCFramework {

// A subscription is known by the device's SID (low half) and the caller's
// proc, the "callback" of notifications (high half). Tables keyed by it are
// ordered by proc, then SID.
inline std::uint64_t makeSubscriptionKey(std::uint32_t sid, std::uint32_t proc)
{
    return (static_cast<std::uint64_t>(proc) << 32) | sid;
}

inline std::uint32_t subscriptionSid(std::uint64_t key)
{
    return static_cast<std::uint32_t>(key);
}

inline std::uint32_t subscriptionProc(std::uint64_t key)
{
    return static_cast<std::uint32_t>(key >> 32);
}

// The entry of the wanted key; failing that, the first entry in key order
// whose proc equals the wanted non-zero proc or whose SID equals the wanted
// non-zero SID. end() when none.
template <class Map>
typename Map::iterator findSubscription(Map& table, std::uint64_t key)
{
    typename Map::iterator it = table.find(key);
    if (it != table.end())
        return it;
    const std::uint32_t sid = subscriptionSid(key);
    const std::uint32_t proc = subscriptionProc(key);
    for (it = table.begin(); it != table.end(); ++it) {
        if ((proc != 0 && subscriptionProc(it->first) == proc)
            || (sid != 0 && subscriptionSid(it->first) == sid))
            return it;
    }
    return table.end();
}

} // namespace RPCFramework
} // namespace Orvane

#endif
