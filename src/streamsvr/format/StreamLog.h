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
// error (standard output is the application's). Levels: 0 CIRCUIT, 2 DEBUG, 3 NOTE, 4 INFO, 5 WARN, 6 ERR.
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

// Module tags of the callers that log with one: the media session and the
// RTSP client sessions. Everything else logs with no tag.
#define STREAMSVR_MODULE_SESSION "StreamSvr#559528"
#define STREAMSVR_MODULE_APP "StreamApp#559342"

// Log macros of the media library: the level test costs nothing else for a
// dropped entry. The _AT forms take the source name printed on the line (a
// fixed name where the line's text is part of the behaviour) and the module
// tag (null for none); the others print the caller's file name.
#define STREAMSVR_LOG_AT(source, module, level, ...)                                           \
    do {                                                                                       \
        ::Orvane::StreamSvr::CStreamLog* lg_ = ::Orvane::StreamSvr::CStreamLog::instance();    \
        if (lg_->passes((module), (level)))                                                    \
            lg_->print((source), __LINE__, (module), (level), __VA_ARGS__);                    \
    } while (0)

#define STREAMSVR_LOG_OBJ_AT(source, module, level, ...)                                       \
    do {                                                                                       \
        ::Orvane::StreamSvr::CStreamLog* lg_ = ::Orvane::StreamSvr::CStreamLog::instance();    \
        if (lg_->passes((module), (level)))                                                    \
            lg_->printObj(this, ::Orvane::Platform::currentThreadId(), (source), __LINE__,     \
                          (module), (level), __VA_ARGS__);                                     \
    } while (0)

#define STREAMSVR_LOG(level, ...) STREAMSVR_LOG_AT(__FILE__, nullptr, level, __VA_ARGS__)
#define STREAMSVR_LOG_OBJ(level, ...) STREAMSVR_LOG_OBJ_AT(__FILE__, nullptr, level, __VA_ARGS__)

// With a module tag, such as STREAMSVR_MODULE_SESSION.
#define STREAMSVR_LOG_MOD(module, level, ...) STREAMSVR_LOG_AT(__FILE__, module, level, __VA_ARGS__)
#define STREAMSVR_LOG_OBJ_MOD(module, level, ...)                                              \
    STREAMSVR_LOG_OBJ_AT(__FILE__, module, level, __VA_ARGS__)

#endif
