/*
 * Creates a connected socket pair and moves bytes through it, turning socket results into a count,
 * 0 for "try again later" or -1. Failures other than would-block and reset are logged with their
 * error text.
 */
#include "netframework/WINPipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "netframework/NetError.h"
#include "netframework/NetLog.h"

namespace Orvane {
namespace NetFramework {

namespace {

bool applyBlocking(int fd, bool blocking)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

} // namespace

bool CWINPipe::CreatePipe(int pair[2], bool blocking)
{
    if (pair == nullptr)
        return false;
    // Filled locally, so the caller's array stays untouched on failure.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        setSocketErrno(errno);
        return false;
    }
    if (!applyBlocking(fds[0], blocking) || !applyBlocking(fds[1], blocking))
    {
        // Saved before the close calls, which may overwrite errno.
        setSocketErrno(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    pair[0] = fds[0];
    pair[1] = fds[1];
    return true;
}

int CWINPipe::Read(int handle, char* buffer, int length)
{
    // A length of 0 is refused here, though Write accepts it: recv would return 0, which is read
    // below as a close by the peer.
    if (buffer == nullptr || length <= 0)
        return -1;
    ssize_t n = ::recv(handle, buffer, static_cast<size_t>(length), 0);
    if (n > 0)
        return static_cast<int>(n);
    char text[128];
    if (n == 0)
    {
        // An orderly close leaves no errno, so a reset is recorded for callers that look up the
        // error.
        setSocketError(ORVANE_ECONNRESET);
        NET_LOG_STATF(2, "socket disconnected\n");
        return -1;
    }
    if (socketCallWouldBlock())
        return 0;
    if (getSocketError() == ORVANE_ECONNRESET)
        return -1;
    NET_LOG_STATF(2, "recv failed, %s\n", socketErrorText(text, sizeof(text)));
    return -1;
}

int CWINPipe::Write(int handle, const char* buffer, int length)
{
    if (buffer == nullptr || length < 0)
        return -1;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE, which
    // would end the process by default.
    ssize_t n = ::send(handle, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    if (socketCallWouldBlock())
        return 0;
    char text[128];
    NET_LOG_STATF(2, "send failed! %s\n", socketErrorText(text, sizeof(text)));
    return -1;
}

} // namespace NetFramework
} // namespace Orvane
