/*
 * Keeps a per-thread pair for the last socket error: the framework's stored code and the system
 * errno behind it. Either setter writes both halves, so the code that callers compare and the text
 * that socketErrorText produces describe the same failure.
 */
#include "netframework/NetError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Orvane {
namespace NetFramework {

namespace {

thread_local int t_sockError = 0;
thread_local int t_sockErrno = 0;

int unmap(int code)
{
    switch (code)
    {
    case ORVANE_EINTR: return EINTR;
    case ORVANE_EWOULDBLOCK: return EWOULDBLOCK;
    case ORVANE_EINPROGRESS: return EINPROGRESS;
    // The way back is not exact: 10054 yields ECONNRESET here, even when it was an EPIPE that had
    // been mapped to it.
    case ORVANE_ECONNRESET: return ECONNRESET;
    default: return code;
    }
}

} // namespace

int mapSocketErrno(int err)
{
    switch (err)
    {
    case EINTR: return ORVANE_EINTR;
#if EAGAIN != EWOULDBLOCK
    // Where EAGAIN and EWOULDBLOCK share a value, a second case label would not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return ORVANE_EWOULDBLOCK;
    case EINPROGRESS: return ORVANE_EINPROGRESS;
    case ECONNRESET:
    case EPIPE: return ORVANE_ECONNRESET;
    default: return err;
    }
}

void setSocketErrno(int err)
{
    t_sockErrno = err;
    t_sockError = mapSocketErrno(err);
}

void setSocketError(int code)
{
    t_sockError = code;
    t_sockErrno = unmap(code);
}

int getSocketError()
{
    return t_sockError;
}

int getSocketErrno()
{
    return t_sockErrno;
}

bool socketCallWouldBlock()
{
    // errno is read before any other call can change it.
    setSocketErrno(errno);
    return t_sockError == ORVANE_EWOULDBLOCK || t_sockError == ORVANE_EINTR;
}

const char* errnoText(int err, char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return "";
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(err, buffer, size);
    if (text != buffer)
        std::snprintf(buffer, size, "%s", text);
    return buffer;
}

const char* socketErrorText(char* buffer, std::size_t size)
{
    return errnoText(t_sockErrno, buffer, size);
}

} // namespace NetFramework
} // namespace Orvane
