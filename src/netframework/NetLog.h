#ifndef ORVANE_NETFRAMEWORK_NETLOG_H
#define ORVANE_NETFRAMEWORK_NETLOG_H

// Log helpers of the network framework's sources.

#include "infra/Log.h"

namespace Orvane {
namespace NetFramework {
namespace Detail {

// The qualified name of the calling function, held until the end of the
// full expression that logs it.
struct FuncName
{
    explicit FuncName(const char* pretty)
    {
        ::Orvane::Infra::Detail::functionNameFromPretty(pretty, text, sizeof(text));
    }
    const char* c_str() const { return text; }
    char text[160];
};

} // namespace Detail
} // namespace NetFramework
} // namespace Orvane

#define NET_FN ::Orvane::NetFramework::Detail::FuncName(__PRETTY_FUNCTION__).c_str()

// "[file:line] this:%p tid:%d, <function> : <text>"
#define NET_LOG_OBJF(level, fmt, ...) LUMA_LOG_THIS(level, "%s : " fmt, NET_FN, ##__VA_ARGS__)
// "[file:line] this:%p tid:%d, <text>"
#define NET_LOG_OBJ(level, ...) LUMA_LOG_THIS(level, __VA_ARGS__)
// "[file:line] tid:%d, <function> : <text>" (static and free functions)
#define NET_LOG_STATF(level, fmt, ...) LUMA_LOG_STATIC(level, "%s : " fmt, NET_FN, ##__VA_ARGS__)
// "[file:line] tid:%d, <text>"
#define NET_LOG_STAT(level, ...) LUMA_LOG_STATIC(level, __VA_ARGS__)
// The text alone.
#define NET_LOG(level, ...) LUMA_LOG(level, __VA_ARGS__)

#endif
