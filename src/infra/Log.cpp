#include "infra/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

#include "infra/CallGate.h"
#include "infra/Mutex.h"
#include "infra/Time.h"
#include "platform/ThreadId.h"

namespace Orvane {
namespace Infra {
namespace Detail {

std::atomic<int> g_logThreshold{logLevelWarn};

} // namespace Detail

namespace {

// A line holds at most this many characters (plus the terminating NUL).
const int lineCapacity = 8191;

struct LevelInfo
{
    const char* word;      // as in logLibName's prefix
    const char* fixedWord; // six characters, as in the fixed-level printers
    const char* colour;    // ANSI SGR sequence, null for none
};

const LevelInfo levelTable[] = {
    {"", "", nullptr},
    {"fatal ", "fatal ", "\033[35m"},
    {"error ", "error ", "\033[31m"},
    {"warn ", "warn  ", "\033[33m"},
    {"info ", "info  ", "\033[32m"},
    {"trace ", "trace ", "\033[37m"},
    {"debug ", "debug ", "\033[36m"},
};

const LevelInfo& levelInfo(int level)
{
    if (level < 0 || level >= static_cast<int>(sizeof(levelTable) / sizeof(levelTable[0])))
        return levelTable[0];
    return levelTable[level];
}

// One flag for the whole process: did the last output end a line?
std::atomic<bool> s_atLineStart{true};
// Whether the current line switched the terminal colour.
std::atomic<bool> s_coloured{false};

struct PrintList
{
    CMutex mutex;
    std::vector<PrintProc> procs;
    std::atomic<int> size{0};
    // Deliveries in progress, entered under the mutex with their copy of
    // the list: a detached delegate is never called once detachPrint
    // returned, while newer lines go on.
    CCallGate deliveries;
};

// Never destroyed: threads may still log while statics are torn down.
PrintList& printList()
{
    static PrintList* s_list = new PrintList;
    return *s_list;
}

// Appends printf-style text to buf (holding len characters) within the line
// capacity; returns false when the text had to be cut.
bool appendV(char* buf, int& len, const char* format, va_list args)
{
    int room = lineCapacity - len;
    if (room <= 0)
        return false;
    int n = std::vsnprintf(buf + len, static_cast<std::size_t>(room) + 1, format, args);
    if (n < 0) {
        buf[len] = '\0';
        return true;
    }
    if (n > room) {
        len = lineCapacity;
        return false;
    }
    len += n;
    return true;
}

bool append(char* buf, int& len, const char* format, ...) LUMA_PRINTF_LIKE(3, 4);
bool append(char* buf, int& len, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool whole = appendV(buf, len, format, args);
    va_end(args);
    return whole;
}

const char* orEmpty(const char* text)
{
    return text ? text : "";
}

// The level's colour when standard error is a terminal, else null.
const char* colourFor(int level)
{
    const char* colour = levelInfo(level).colour;
    if (colour == nullptr || !::isatty(STDERR_FILENO))
        return nullptr;
    return colour;
}

// Standard error (standard output belongs to the application, which may be
// writing data there), colour switch and reset included, in one locked run so
// a line's pieces stay together; then every attached print delegate (on a copy
// of the list, so a delegate may attach or detach others; that takes effect
// with the next line). Delegates get the text without colour sequences.
void output(const char* text, int len, const char* colour, bool complete)
{
    ::flockfile(stderr);
    if (colour != nullptr) {
        ::fputs_unlocked(colour, stderr);
        s_coloured.store(true, std::memory_order_relaxed);
    }
    ::fwrite_unlocked(text, 1, static_cast<std::size_t>(len), stderr);
    if (complete) {
        if (s_coloured.exchange(false, std::memory_order_relaxed))
            ::fputs_unlocked("\033[0m", stderr);
        ::fflush_unlocked(stderr);
    }
    ::funlockfile(stderr);

    PrintList& list = printList();
    if (list.size.load(std::memory_order_acquire) == 0)
        return;
    std::vector<PrintProc> copy;
    std::optional<CCallGate::CCall> delivery;
    list.mutex.enter();
    copy = list.procs;
    delivery.emplace(list.deliveries);
    list.mutex.leave();
    for (const PrintProc& proc : copy)
        proc(text);
}

// The rest of a line once the prefix (if any) stands in buf: the caller's
// text, output, and the line-end bookkeeping. A line is complete when it
// ends in a newline or had to be cut.
int finishLine(char* buf, int len, bool whole, const char* colour, const char* lead,
               const char* format, va_list args)
{
    if (whole && lead != nullptr)
        whole = append(buf, len, "%s", lead);
    if (whole)
        whole = appendV(buf, len, format, args);
    bool complete = !whole || (len > 0 && buf[len - 1] == '\n');
    output(buf, len, colour, complete);
    s_atLineStart.store(complete, std::memory_order_relaxed);
    return len;
}

int logLineV(int level, const char* libName, const char* file, const char* function, int line,
             const char* version, const char* lead, const char* format, va_list args)
{
    if (!Detail::logEnabled(level))
        return 0;
    char buf[lineCapacity + 1];
    buf[0] = '\0';
    int len = 0;
    bool whole = true;
    const char* colour = nullptr;
    if (s_atLineStart.load(std::memory_order_relaxed)) {
        colour = colourFor(level);
        CTime now = CTime::getCurrentTime();
        const char* word = levelInfo(level).word;
        int tid = Platform::currentThreadId();
        // File base name and line number only for real line numbers.
        if (line >= 1)
            whole = append(buf, len, "%02d:%02d:%02d|[%s] [ver:%s] %s%s %s %d tid:%d ", now.hour,
                           now.minute, now.second, orEmpty(libName), orEmpty(version), word,
                           Detail::baseName(file), orEmpty(function), line, tid);
        else
            whole = append(buf, len, "%02d:%02d:%02d|[%s] [ver:%s] %s%s tid:%d ", now.hour,
                           now.minute, now.second, orEmpty(libName), orEmpty(version), word,
                           orEmpty(function), tid);
    }
    return finishLine(buf, len, whole, colour, lead, format, args);
}

int fixedLevelV(int level, const char* format, va_list args)
{
    if (!Detail::logEnabled(level))
        return 0;
    char buf[lineCapacity + 1];
    buf[0] = '\0';
    int len = 0;
    bool whole = true;
    const char* colour = nullptr;
    if (s_atLineStart.load(std::memory_order_relaxed)) {
        colour = colourFor(level);
        CTime now = CTime::getCurrentTime();
        // Empty library, version and function parts.
        whole = append(buf, len, "%02d:%02d:%02d|[%s] [ver:%s] %s%s tid:%d ", now.hour, now.minute,
                       now.second, "", "", levelInfo(level).fixedWord, "",
                       Platform::currentThreadId());
    }
    return finishLine(buf, len, whole, colour, nullptr, format, args);
}

} // namespace

int logLibName(int level, const char* libName, const char* file, const char* function, int line,
               const char* version, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = logLineV(level, libName, file, function, line, version, nullptr, format, args);
    va_end(args);
    return n;
}

void setPrintLogLevel(int level)
{
    Detail::g_logThreshold.store(level, std::memory_order_relaxed);
}

#define LUMA_FIXED_LEVEL_PRINTER(name, level)                                                     \
    int name(const char* format, ...)                                                             \
    {                                                                                             \
        va_list args;                                                                             \
        va_start(args, format);                                                                   \
        int n = fixedLevelV(level, format, args);                                                 \
        va_end(args);                                                                             \
        return n;                                                                                 \
    }

LUMA_FIXED_LEVEL_PRINTER(errorf, logLevelError)
LUMA_FIXED_LEVEL_PRINTER(warnf, logLevelWarn)
LUMA_FIXED_LEVEL_PRINTER(infof, logLevelInfo)
LUMA_FIXED_LEVEL_PRINTER(debugf, logLevelDebug)

#undef LUMA_FIXED_LEVEL_PRINTER

bool attachPrint(PrintProc proc)
{
    PrintList& list = printList();
    CGuard guard(list.mutex);
    for (const PrintProc& p : list.procs)
        if (p == proc)
            return false;
    list.procs.push_back(proc);
    list.size.store(static_cast<int>(list.procs.size()), std::memory_order_release);
    return true;
}

bool detachPrint(PrintProc proc)
{
    PrintList& list = printList();
    {
        CGuard guard(list.mutex);
        auto it = list.procs.begin();
        while (it != list.procs.end() && !(*it == proc))
            ++it;
        if (it == list.procs.end())
            return false;
        list.procs.erase(it);
        list.size.store(static_cast<int>(list.procs.size()), std::memory_order_release);
    }
    // Lines already handed a copy holding proc finish before we return; a
    // delegate detaching from inside a delivery waits for no other line.
    if (!list.deliveries.runningHere())
        list.deliveries.wait();
    return true;
}

void assertionFailed(const char* expression, const char* function, const char* file, long line)
{
    std::fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld)\n",
                 orEmpty(expression), orEmpty(function), orEmpty(file), line);
    infof("custom_abort, line : %d\n", 31);
    std::fflush(nullptr);
    std::abort();
}

void assertionFailedMsg(const char* expression, const char* function, const char* file, long line,
                        const char* message)
{
    std::fprintf(stderr,
                 "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld): %s\n",
                 orEmpty(expression), orEmpty(function), orEmpty(file), line, orEmpty(message));
    infof("custom_abort, line : %d\n", 31);
    std::fflush(nullptr);
    std::abort();
}

namespace Detail {

int logPretty(int level, const char* file, const char* prettyFunction, int line,
              const void* object, LogStyle style, const char* format, ...)
{
    if (!logEnabled(level))
        return 0;
    char function[512];
    functionNameFromPretty(prettyFunction, function, sizeof(function));
    char lead[512];
    const char* leadText = nullptr;
    if (style == logStyleObject) {
        std::snprintf(lead, sizeof(lead), "[%s:%d] this:%p tid:%d, ", baseName(file), line, object,
                      Platform::currentThreadId());
        leadText = lead;
    } else if (style == logStyleStatic) {
        std::snprintf(lead, sizeof(lead), "[%s:%d] tid:%d, ", baseName(file), line,
                      Platform::currentThreadId());
        leadText = lead;
    }
    va_list args;
    va_start(args, format);
    int n = logLineV(level, "Unknown", file, function, line, "Unknown", leadText, format, args);
    va_end(args);
    return n;
}

const char* baseName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

namespace {

bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Start of the last "operator" keyword in [text, text + end), or -1.
long findOperator(const char* text, long end)
{
    static const char keyword[] = "operator";
    const long klen = sizeof(keyword) - 1;
    for (long i = end - klen; i >= 0; --i) {
        if (std::strncmp(text + i, keyword, klen) != 0)
            continue;
        bool startOk = i == 0 || !isIdentifierChar(text[i - 1]);
        bool endOk = i + klen >= end || !isIdentifierChar(text[i + klen]);
        if (startOk && endOk)
            return i;
    }
    return -1;
}

} // namespace

std::size_t functionNameFromPretty(const char* pretty, char* out, std::size_t size)
{
    if (size == 0)
        return 0;
    out[0] = '\0';
    if (pretty == nullptr)
        return 0;
    long end = static_cast<long>(std::strlen(pretty));
    if (const char* with = std::strstr(pretty, " [with "))
        end = with - pretty;

    // Skip trailing qualifiers (const, volatile, &, &&, noexcept) to the
    // parameter list's closing parenthesis.
    long close = end - 1;
    while (close >= 0 && (isIdentifierChar(pretty[close]) || pretty[close] == ' '
                          || pretty[close] == '&'))
        --close;
    long nameEnd = end;
    if (close >= 0 && pretty[close] == ')') {
        int depth = 0;
        for (long i = close; i >= 0; --i) {
            if (pretty[i] == ')')
                ++depth;
            else if (pretty[i] == '(' && --depth == 0) {
                nameEnd = i;
                break;
            }
        }
    }

    // The name starts after the last blank outside brackets; operator names
    // (operator<, operator new, operator bool) are taken whole.
    long scanFrom = nameEnd;
    long op = findOperator(pretty, nameEnd);
    if (op >= 0)
        scanFrom = op;
    long start = 0;
    int depth = 0;
    for (long i = scanFrom - 1; i >= 0; --i) {
        char c = pretty[i];
        if (c == '>' || c == ')')
            ++depth;
        else if (c == '<' || c == '(')
            --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    // A space just before '*' or '&' belongs to a result type like "char *".
    while (start < nameEnd && (pretty[start] == '*' || pretty[start] == '&'))
        ++start;

    std::size_t len = static_cast<std::size_t>(nameEnd > start ? nameEnd - start : 0);
    if (len > size - 1)
        len = size - 1;
    std::memcpy(out, pretty + start, len);
    out[len] = '\0';
    return len;
}

} // namespace Detail
} // namespace Infra
} // namespace Orvane
