#ifndef ORVANE_NETFRAMEWORK_NETERROR_H
#define ORVANE_NETFRAMEWORK_NETERROR_H

#include <cstddef>

namespace Orvane {
namespace NetFramework {

// Socket error numbers as the framework logs and stores them. Callers compare
// against these; any errno without an entry here is stored unchanged.
enum
{
    ORVANE_EINTR = 10004,
    ORVANE_EWOULDBLOCK = 10035,
    ORVANE_EINPROGRESS = 10036,
    ORVANE_ECONNRESET = 10054,
};

// Maps an errno value: EAGAIN/EWOULDBLOCK -> 10035, EINPROGRESS -> 10036,
// EINTR -> 10004, ECONNRESET/EPIPE -> 10054; anything else unchanged.
int mapSocketErrno(int err);

// The calling thread's socket error (0 when none was set). setSocketErrno
// stores the mapped code and keeps the errno for the error text.
void setSocketErrno(int err);
void setSocketError(int code);
int getSocketError();
// The errno behind the thread's last socket error (0 when none was set).
int getSocketErrno();

// After a failed socket call: stores errno as the thread's socket error and
// tells whether it was would-block or an interruption (reported as 0).
bool socketCallWouldBlock();

// System text of the thread's last socket error (strerror_r), written into
// the caller's buffer and returned.
const char* socketErrorText(char* buffer, std::size_t size);

// Text of an errno value.
const char* errnoText(int err, char* buffer, std::size_t size);

} // namespace NetFramework
} // namespace Orvane

#endif
