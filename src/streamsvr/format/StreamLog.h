#ifndef ORVANE_STREAMSVR_FORMAT_STREAMLOG_H
#define ORVANE_STREAMSVR_FORMAT_STREAMLOG_H

#include <cstdarg>
#include <cstdint>

#include "platform/ThreadId.h"

#define STREAMSVR_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

namespace Orvane {
namespace StreamSvr {

// Logger of the media library and the RTSP client: a level per module tag,
// one "|hh:mm:ss|[module][file:line]|LEVEL " line per entry, to standard
// output. Levels: 0 CIRCUIT, 2 DEBUG, 3 NOTE, 4 INFO, 5 WARN, 6 ERR.
class CStreamLog
{
public:
    enum
    {
        levelCircuit = 0,
        levelDebug = 2,
        levelNote = 3,
        levelInfo = 4,
        levelWarn = 5,
        levelError = 6
    };
    enum { maxModules = 64, lineSize = 4096, maxLineLength = 4093 };

    static CStreamLog* instance();
    static void destroy();

    int print(const char* file, int line, const char* module, int level, const char* format, ...)
        STREAMSVR_PRINTF_LIKE(6, 7);
    int printObj(const void* object, int threadId, const char* file, int line, const char* module,
                 int level, const char* format, ...) STREAMSVR_PRINTF_LIKE(8, 9);
    int vprint(const void* object, int threadId, const char* file, int line, const char* module,
               int level, const char* format, va_list args);

    // The filter alone: callers test it before formatting anything.
    bool passes(const char* module, int level) const;

    // Builds the line into out (lineSize bytes); returns its length. Exposed
    // so that the line format can be checked without capturing stdout.
    int formatLine(char* out, const void* object, int threadId, const char* file, int line,
                   const char* module, int level, const char* format, va_list args) const;

private:
    CStreamLog();

    struct ModuleLevel
    {
        char tag[32];
        int level;
    };

    // The debugger, file and callback sinks stay off in this library and
    // nothing can turn them on, so only the console sink exists.
    bool m_console;
    int m_defaultLevel;
    ModuleLevel m_modules[maxModules];
};

} // namespace StreamSvr
} // namespace Orvane

// Log macros of the media library: the level test costs nothing else for a
// dropped entry.
#define STREAMSVR_LOG(level, ...)                                                              \
    do {                                                                                       \
        ::Orvane::StreamSvr::CStreamLog* lg_ = ::Orvane::StreamSvr::CStreamLog::instance();    \
        if (lg_->passes(nullptr, (level)))                                                     \
            lg_->print(__FILE__, __LINE__, nullptr, (level), __VA_ARGS__);                     \
    } while (0)

#define STREAMSVR_LOG_OBJ(level, ...)                                                          \
    do {                                                                                       \
        ::Orvane::StreamSvr::CStreamLog* lg_ = ::Orvane::StreamSvr::CStreamLog::instance();    \
        if (lg_->passes(nullptr, (level)))                                                     \
            lg_->printObj(this, ::Orvane::Platform::currentThreadId(), __FILE__, __LINE__,     \
                          nullptr, (level), __VA_ARGS__);                                      \
    } while (0)

#endif
