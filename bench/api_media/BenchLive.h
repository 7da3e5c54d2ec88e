#ifndef LUMA_BENCH_API_MEDIA_BENCHLIVE_H
#define LUMA_BENCH_API_MEDIA_BENCHLIVE_H

// Shared by the media benchmarks: a data callback that counts and takes
// every frame, and the login to devsim with a given media port.
#include <atomic>
#include <cstdint>

#include "lumastrel/Lumastrel.h"

namespace BenchLive {

struct Sink
{
    std::atomic<long> frames{0};
    int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER)
    {
        frames.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
};

inline QVIX_HANDLE login(int devPort, int mediaPort)
{
    int error = 0;
    return QVIX_LoginEx("127.0.0.1", devPort, "admin", "admin123", 0, 0, 0,
                        static_cast<std::uint32_t>(mediaPort), &error);
}

} // namespace BenchLive

#endif
