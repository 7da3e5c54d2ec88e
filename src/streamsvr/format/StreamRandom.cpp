/*
 * Draws uniform values from a single Mersenne Twister that is built on the first call and shared
 * by all threads; the mutex is held because each draw changes its state.
 */
#include "streamsvr/format/StreamRandom.h"

#include <chrono>
#include <mutex>
#include <random>

namespace Orvane {
namespace StreamSvr {

std::uint32_t streamRandom(std::uint32_t max)
{
    static std::mutex lock;
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count() ^
        std::chrono::steady_clock::now().time_since_epoch().count()));
    std::lock_guard<std::mutex> guard(lock);
    return std::uniform_int_distribution<std::uint32_t>(0, max)(generator);
}

} // namespace StreamSvr
} // namespace Orvane
