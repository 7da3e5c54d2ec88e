/*
 * Turns a recorded failure into text for a log line: reason gives the cause alone, and describe
 * puts the host around it, with the port unless the name itself did not resolve.
 */
#include "rpcframework/common/ConnectFailure.h"

#include <netdb.h>

#include <cstdio>

#include "netframework/NetError.h"

namespace Orvane {
namespace RPCFramework {

std::string ConnectFailure::reason() const
{
    char text[128];
    switch (cause) {
    case none:
        return std::string();
    case resolve:
        // The code is getaddrinfo's here but an errno in the connect and closed cases, so each
        // needs its own lookup; 0 selects a fixed text.
        return error != 0 ? gai_strerror(error) : "no address";
    case connect:
        return error != 0 ? NetFramework::errnoText(error, text, sizeof text) : "failed";
    case timeout:
        return "timed out";
    case closed:
        return error != 0 ? NetFramework::errnoText(error, text, sizeof text) : "closed by the peer";
    case invalid:
        return "the peer sent no RPC frame";
    case keepAlive:
        return "no answer to the keep-alive";
    }
    return std::string();
}

std::string ConnectFailure::describe() const
{
    if (empty())
        return std::string();
    // snprintf cuts the line at 255 characters, so a very long host name can push the reason off
    // the end.
    char text[256];
    const std::string why = reason();
    if (cause == resolve)
        std::snprintf(text, sizeof text, "cannot resolve host name \"%s\": %s", host.c_str(), why.c_str());
    else if (lost())
        std::snprintf(text, sizeof text, "connection to %s:%u lost: %s", host.c_str(), static_cast<unsigned>(port),
                      why.c_str());
    else
        std::snprintf(text, sizeof text, "connect to %s:%u: %s", host.c_str(), static_cast<unsigned>(port),
                      why.c_str());
    return text;
}

} // namespace RPCFramework
} // namespace Orvane
