#include "rpcframework/common/ConnectFailure.h"

#include <netdb.h>

#include <cstdio>

#include "netframework/NetError.h"

namespace Orvane {
namespace RPCFramework {

std::string ConnectFailure::describe() const
{
    char text[160];
    char reason[128];
    const char* why = "";
    switch (cause) {
    case none:
        return std::string();
    case resolve:
        std::snprintf(text, sizeof text, "cannot resolve host name \"%s\": %s", host.c_str(),
                      error != 0 ? gai_strerror(error) : "no address");
        return text;
    case connect:
        why = error != 0 ? NetFramework::errnoText(error, reason, sizeof reason) : "failed";
        std::snprintf(text, sizeof text, "connect to %s:%u: %s", host.c_str(), static_cast<unsigned>(port), why);
        return text;
    case timeout:
        std::snprintf(text, sizeof text, "connect to %s:%u: timed out", host.c_str(), static_cast<unsigned>(port));
        return text;
    case closed:
        why = error != 0 ? NetFramework::errnoText(error, reason, sizeof reason) : "closed by the peer";
        std::snprintf(text, sizeof text, "connection to %s:%u lost: %s", host.c_str(), static_cast<unsigned>(port),
                      why);
        return text;
    }
    return std::string();
}

} // namespace RPCFramework
} // namespace Orvane
