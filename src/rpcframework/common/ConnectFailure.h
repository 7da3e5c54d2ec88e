#ifndef ORVANE_RPCFRAMEWORK_COMMON_CONNECTFAILURE_H
#define ORVANE_RPCFRAMEWORK_COMMON_CONNECTFAILURE_H

#include <cstdint>
#include <string>

namespace Orvane {
namespace RPCFramework {

// Why an RPC connection could not be made or was lost, carried from the
// stream (or the proxy's keep-alive) that saw it through the proxy to the
// module and its login, so that the one line that reports a failure can
// name the cause.
struct ConnectFailure
{
    enum Cause
    {
        none = 0,
        resolve,    // the host name did not resolve; error: getaddrinfo's code
        connect,    // the connect failed; error: errno
        timeout,    // no connection within the time-out
        closed,     // an open connection ended; error: errno, 0 for an orderly close
        invalid,    // the peer sent what is no RPC frame
        keepAlive,  // the peer stopped answering the keep-alive
    };

    Cause cause = none;
    int error = 0;
    std::string host;
    std::uint16_t port = 0;

    bool empty() const { return cause == none; }
    // An open connection ended (rather than one that could not be made).
    bool lost() const { return cause == closed || cause == invalid || cause == keepAlive; }
    // "connect to 10.0.0.1:37777: Connection refused",
    // "cannot resolve host name \"cam\": Name or service not known",
    // "connection to 10.0.0.1:37777 lost: Connection reset by peer", ...;
    // empty when there is no cause.
    std::string describe() const;
    // The system's or the peer's part of it alone: "Connection refused",
    // "timed out", "no answer to the keep-alive", ...
    std::string reason() const;
    bool operator==(const ConnectFailure& other) const
    {
        return cause == other.cause && error == other.error && host == other.host && port == other.port;
    }
    bool operator!=(const ConnectFailure& other) const { return !(*this == other); }
};

} // namespace RPCFramework
} // namespace Orvane

#endif
