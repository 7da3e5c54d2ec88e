/*
 * Cuts each send to the bytes left in the current window and counts what the base class accepted.
 * Send itself opens the next window once more than 1000 ms have passed, so no timer runs. WriteV
 * draws on the same budget through Send.
 */
#include "netframework/RateLimitedStream.h"

#include "infra/Time.h"

namespace Orvane {
namespace NetFramework {

CRateLimitedStream::CRateLimitedStream(std::uint64_t bytesPerSecond)
    : CSockStream(SOCK_TYPE_RATE_STREAM),
      m_budget(bytesPerSecond),
      m_sent(0),
      m_windowStart(Infra::CTime::getCurrentMilliSecond())
{
}

CRateLimitedStream::~CRateLimitedStream() = default;

void CRateLimitedStream::SetBudget(std::uint64_t bytesPerSecond)
{
    // Applies to the running window: a budget below what was already sent makes Send return 0
    // until the next.
    m_budget = bytesPerSecond;
}

int CRateLimitedStream::Send(const char* buffer, int length)
{
    if (buffer == nullptr || length < 0)
        return -1;
    std::uint64_t now = Infra::CTime::getCurrentMilliSecond();
    if (now - m_windowStart > 1000)
    {
        m_windowStart = now;
        m_sent = 0;
    }
    if (m_sent >= m_budget)
        return 0;
    // Budget 1000 with 900 sent: a length of 300 becomes 100.
    std::uint64_t left = m_budget - m_sent;
    if (static_cast<std::uint64_t>(length) > left)
        length = static_cast<int>(left);
    int n = CSockStream::Send(buffer, length);
    if (n > 0)
        m_sent += static_cast<std::uint64_t>(n);
    return n;
}

int CRateLimitedStream::WriteV(const NetIoBuf* buffers, int count)
{
    if (buffers == nullptr)
        return -1;
    int total = 0;
    for (int i = 0; i < count; ++i)
    {
        int len = static_cast<int>(buffers[i].iov_len);
        int n = Send(static_cast<const char*>(buffers[i].iov_base), len);
        if (n < 0)
            return n;
        total += n;
        // Going on after a short send would leave a gap in the stream.
        if (n < len)
            break;
    }
    return total;
}

} // namespace NetFramework
} // namespace Orvane
