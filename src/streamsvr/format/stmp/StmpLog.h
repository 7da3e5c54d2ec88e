#ifndef ORVANE_STREAMSVR_FORMAT_STMP_STMPLOG_H
#define ORVANE_STREAMSVR_FORMAT_STMP_STMPLOG_H

// Diagnostics of the media-packet functions go through the media-library log,
// so its threshold governs them and standard output stays the application's.
#include "streamsvr/format/StreamLog.h"

#define STMP_WARN(...) STREAMSVR_LOG(::Orvane::StreamSvr::CStreamLog::levelWarn, __VA_ARGS__)
#define STMP_ERROR(...) STREAMSVR_LOG(::Orvane::StreamSvr::CStreamLog::levelError, __VA_ARGS__)

#endif
