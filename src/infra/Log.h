#ifndef ORVANE_INFRA_LOG_H
#define ORVANE_INFRA_LOG_H

#include <atomic>
#include <cstddef>

#include "infra/Function.h"

#define LUMA_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

namespace Orvane {
namespace Infra {

// Log levels; a message is printed when its level is at or below the
// threshold (default 3, warnings and worse).
enum
{
    logLevelFatal = 1,
    logLevelError = 2,
    logLevelWarn = 3,
    logLevelInfo = 4,
    logLevelTrace = 5,
    logLevelDebug = 6
};

// Receives every printed line (or line part) after standard error.
typedef TFunction1<void, const char*> PrintProc;

// Formats and prints one message with the full prefix; returns the number
// of characters written for it (prefix and text, at most 8191), 0 when the
// level is above the threshold. A text without a final newline is continued
// by the next call (from any thread) without a prefix.
int logLibName(int level, const char* libName, const char* file, const char* function, int line,
               const char* version, const char* format, ...) LUMA_PRINTF_LIKE(7, 8);

void setPrintLogLevel(int level);

// Fixed-level printers with the short prefix (no library, file or function).
int errorf(const char* format, ...) LUMA_PRINTF_LIKE(1, 2);
int warnf(const char* format, ...) LUMA_PRINTF_LIKE(1, 2);
int infof(const char* format, ...) LUMA_PRINTF_LIKE(1, 2);
int debugf(const char* format, ...) LUMA_PRINTF_LIKE(1, 2);

// false when an equal delegate is already attached / none is attached.
bool attachPrint(PrintProc proc);
bool detachPrint(PrintProc proc);

// Print the failure to standard error and abort the process.
[[noreturn]] void assertionFailed(const char* expression, const char* function, const char* file,
                                  long line);
[[noreturn]] void assertionFailedMsg(const char* expression, const char* function,
                                     const char* file, long line, const char* message);

namespace Detail {

extern std::atomic<int> g_logThreshold;

inline bool logEnabled(int level)
{
    return level <= g_logThreshold.load(std::memory_order_relaxed);
}

// How the macros lead the message text.
enum LogStyle
{
    logStylePlain,   // the text alone
    logStyleObject,  // "[file:line] this:%p tid:%d, " then the text
    logStyleStatic   // "[file:line] tid:%d, " then the text
};

// The macros' entry: derives the function name from __PRETTY_FUNCTION__ only
// when the line is printed. Library name and version are "Unknown".
int logPretty(int level, const char* file, const char* prettyFunction, int line,
              const void* object, LogStyle style, const char* format, ...) LUMA_PRINTF_LIKE(7, 8);

// The qualified function name of a __PRETTY_FUNCTION__ text, without result
// type, parameter list, qualifiers and "[with ...]"; at most size - 1
// characters. Returns the length written.
std::size_t functionNameFromPretty(const char* pretty, char* out, std::size_t size);

// The part of a path after its last '/' or '\\'.
const char* baseName(const char* path);

} // namespace Detail
} // namespace Infra
} // namespace Orvane

// Logging with the caller's file, line and function:
//   LUMA_LOG(level, "fmt", ...)         the text as given
//   LUMA_LOG_THIS(level, "fmt", ...)    "[file:line] this:%p tid:%d, " + text (member functions)
//   LUMA_LOG_STATIC(level, "fmt", ...)  "[file:line] tid:%d, " + text (static and free functions)
// Each yields logLibName's result; arguments are not evaluated when the level
// is above the threshold.
#define LUMA_LOG_AT(level, object, style, ...)                                                    \
    (::Orvane::Infra::Detail::logEnabled(level)                                                   \
         ? ::Orvane::Infra::Detail::logPretty((level), __FILE__, __PRETTY_FUNCTION__, __LINE__,   \
                                              (object), (style), __VA_ARGS__)                     \
         : 0)
#define LUMA_LOG(level, ...) LUMA_LOG_AT(level, nullptr, ::Orvane::Infra::Detail::logStylePlain, __VA_ARGS__)
#define LUMA_LOG_THIS(level, ...) LUMA_LOG_AT(level, this, ::Orvane::Infra::Detail::logStyleObject, __VA_ARGS__)
#define LUMA_LOG_STATIC(level, ...) LUMA_LOG_AT(level, nullptr, ::Orvane::Infra::Detail::logStyleStatic, __VA_ARGS__)

// Always checked, in every build.
#define LUMA_ASSERT(expr)                                                                         \
    ((expr) ? (void)0                                                                             \
            : ::Orvane::Infra::assertionFailed(#expr, __PRETTY_FUNCTION__, __FILE__, __LINE__))
#define LUMA_ASSERT_MSG(expr, message)                                                            \
    ((expr) ? (void)0                                                                             \
            : ::Orvane::Infra::assertionFailedMsg(#expr, __PRETTY_FUNCTION__, __FILE__, __LINE__, \
                                                  (message)))

#endif
