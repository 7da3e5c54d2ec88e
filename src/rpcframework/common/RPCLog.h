#ifndef ORVANE_RPCFRAMEWORK_COMMON_RPCLOG_H
#define ORVANE_RPCFRAMEWORK_COMMON_RPCLOG_H

#include <string>

#include "infra/Log.h"
#include "json/LogMask.h"

// Logs a line whose last argument is the indented text of a JSON message,
// secrets masked; the text is only built when the line is printed.
#define RPC_LOG_MESSAGE(level, message, ...)                                                      \
    do {                                                                                          \
        if (::Orvane::Infra::Detail::logEnabled(level)) {                                         \
            const std::string rpcLogText_ = ::Orvane::JsonUtil::styledForLog(message);           \
            LUMA_LOG(level, __VA_ARGS__, rpcLogText_.c_str());                                    \
        }                                                                                         \
    } while (0)

#endif
