#ifndef ORVANE_STREAMSVR_FORMAT_STREAMLOG_H
#define ORVANE_STREAMSVR_FORMAT_STREAMLOG_H

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "infra/Time.h"
#include "platform/ThreadId.h"

#define STREAMSVR_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

namespace Orvane {
namespace StreamSvr {

// Receives each finished line of the media-library log.
typedef Infra::TFunction1<void, const char*> StreamLogProc;

// Logger of the media library and the RTSP client: a level per module tag,
// one "|hh:mm:ss|[module][file:line]|LEVEL " line per entry. Sinks: standard
// error (standard output is the application's), on by default; a daily log
// file "<base>-yyyy-mm-dd.log" that moves to "<base>-yyyy-mm-dd_bak.log" when it
// outgrows the maximum size (512000 bytes; with 0 a new file starts each day
// instead); a line callback. The library turns the file and the callback on
// nowhere: an application or a test can. Levels: 0 CIRCUIT, 2 DEBUG, 3 NOTE,
// 4 INFO, 5 WARN, 6 ERR.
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
    enum { maxModules = 64, moduleTagSize = 32, lineSize = 4096, maxLineLength = 4093 };
    enum : std::uint32_t { defaultMaxFileSize = 512000 };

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

    // Builds the line into out (lineSize bytes) with the current time;
    // returns its length.
    int formatLine(char* out, const void* object, int threadId, const char* file, int line,
                   const char* module, int level, const char* format, va_list args) const;

    // Settings; any thread, at any time.
    void setConsole(bool on);
    void setDefaultLevel(int level);
    // The first entry of the tag decides for it alone; false when the tag is
    // empty, longer than 31 characters or the table is full.
    bool setModuleLevel(const char* module, int level);
    // An empty base closes the file and ends file output.
    void setFileName(const char* base);
    void setMaxFileSize(std::uint32_t bytes);
    // An empty delegate turns the callback off; once this returns, a delegate
    // it replaced is not called any more.
    void setCallback(StreamLogProc proc);

    // The calendar clock the lines and the file dates are read from (null:
    // the real one). For tests of the day change.
    typedef Infra::CTime (*Clock)();
    void setClock(Clock clock);

private:
    CStreamLog();
    ~CStreamLog();

    struct ModuleLevel
    {
        char tag[moduleTagSize];
        std::atomic<int> level;
    };

    Infra::CTime now() const;
    int formatAt(char* out, const Infra::CTime& time, const void* object, int threadId,
                 const char* file, int line, const char* module, int level, const char* format,
                 va_list args) const;
    std::string fileName(int year, int month, int day, bool backup) const;
    // Under the file lock.
    void openFileOf(const Infra::CTime& date);
    void closeFile();
    void rotate(const Infra::CTime& date);
    void fileHousekeeping(const Infra::CTime& date);
    void appendToFile(const char* text, int length, const Infra::CTime& date);

    std::atomic<bool> m_console;
    std::atomic<int> m_defaultLevel;
    std::atomic<int> m_moduleCount;
    ModuleLevel m_modules[maxModules];
    Infra::CMutex m_moduleLock;  // writers of the table

    std::atomic<std::uint32_t> m_maxFileSize;
    std::atomic<bool> m_fileWanted;  // the base is not empty
    std::atomic<bool> m_fileOpen;
    Infra::CMutex m_fileLock;
    std::string m_fileBase;
    int m_fd;
    std::uint64_t m_fileSize;
    int m_year, m_month, m_day;  // of the open file; 0 until one is opened

    std::atomic<bool> m_callbackOn;
    Infra::CMutex m_callbackLock;
    StreamLogProc m_callback;

    std::atomic<Clock> m_clock;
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
