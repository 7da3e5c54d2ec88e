#ifndef ORVANE_NETFRAMEWORK_RATELIMITEDSTREAM_H
#define ORVANE_NETFRAMEWORK_RATELIMITEDSTREAM_H

#include <cstdint>

#include "netframework/SockStream.h"

namespace Orvane {
namespace NetFramework {

// A TCP stream (kind 4) that sends at most a byte budget per one-second
// window; beyond it a send reports would-block (0).
class CRateLimitedStream : public CSockStream
{
public:
    explicit CRateLimitedStream(std::uint64_t bytesPerSecond);
    ~CRateLimitedStream() override;

    void SetBudget(std::uint64_t bytesPerSecond);
    std::uint64_t GetBudget() const { return m_budget; }

    int Send(const char* buffer, int length);
    // Buffer after buffer until one is not sent whole; the total, or the
    // negative result of the failing send.
    int WriteV(const NetIoBuf* buffers, int count);

private:
    std::uint64_t m_budget;
    std::uint64_t m_sent;
    std::uint64_t m_windowStart;  // milliseconds of the monotonic clock
};

} // namespace NetFramework
} // namespace Orvane

#endif
