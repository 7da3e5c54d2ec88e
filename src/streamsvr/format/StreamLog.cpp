/*
 * Turns each log call into one text line and hands it to up to three sinks: standard error, a
 * dated file and a callback. print and printObj feed vprint, which filters by level, reads the
 * clock once, lets fileHousekeeping open the file, formats into a stack buffer and then serves the
 * sinks in turn. Switches and levels are atomics that vprint reads without a lock, while the file
 * state, the writers of the module table and the callback have a mutex each. The one instance is
 * built on first use and lasts until destroy.
 */
#include "streamsvr/format/StreamLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Orvane {
namespace StreamSvr {

namespace {

const char* const g_levelNames[8] = {"CIRCUIT", "[]", "DEBUG", "NOTE", "INFO", "WARN", "ERR", "[]"};

std::mutex g_instanceLock;
CStreamLog* g_instance = nullptr;

const char* baseName(const char* path)
{
    if (!path)
        return "";
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            b = p + 1;
    return b;
}

// write may take only part of the text, so the loop advances by what was taken: 100 bytes of which
// 60 go out leave 40 for the next turn. An interrupted call is repeated; a result of 0 ends the
// loop as a failure, since it makes no progress.
bool writeAll(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

CStreamLog::CStreamLog()
    : m_console(true), m_defaultLevel(levelInfo), m_moduleCount(0),
      m_maxFileSize(defaultMaxFileSize), m_fileWanted(false), m_fileOpen(false), m_fd(-1),
      m_fileSize(0), m_year(0), m_month(0), m_day(0), m_callbackOn(false), m_clock(nullptr)
{
    for (ModuleLevel& m : m_modules) {
        std::memset(m.tag, 0, sizeof m.tag);
        m.level.store(0, std::memory_order_relaxed);
    }
}

CStreamLog::~CStreamLog()
{
    Infra::CGuard g(m_fileLock);
    closeFile();
}

CStreamLog* CStreamLog::instance()
{
    // Fast path without the lock once built; the holder is written once
    // under the lock, and an aligned pointer load is atomic here.
    CStreamLog* p = __atomic_load_n(&g_instance, __ATOMIC_ACQUIRE);
    if (p)
        return p;
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance)
        __atomic_store_n(&g_instance, new CStreamLog(), __ATOMIC_RELEASE);
    return g_instance;
}

// Pointers got from instance() end here. A later instance() builds a new logger with default
// settings, so levels, file base and callback must be set again.
void CStreamLog::destroy()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    delete g_instance;
    __atomic_store_n(&g_instance, static_cast<CStreamLog*>(nullptr), __ATOMIC_RELEASE);
}

// A module with its own entry is judged by that entry alone; the others use the default level,
// which CIRCUIT always gets past. With the default at INFO (4), DEBUG (2) is dropped and CIRCUIT
// (0) passes, but a module entry of 4 drops both.
bool CStreamLog::passes(const char* module, int level) const
{
    if (module) {
        // Entries are complete before the count that publishes them.
        int n = m_moduleCount.load(std::memory_order_acquire);
        for (int i = 0; i < n; ++i)
            if (std::strcmp(m_modules[i].tag, module) == 0)
                return level >= m_modules[i].level.load(std::memory_order_relaxed);
    }
    return !(level < m_defaultLevel.load(std::memory_order_relaxed) && level != 0);
}

Infra::CTime CStreamLog::now() const
{
    Clock clock = m_clock.load(std::memory_order_acquire);
    return clock ? clock() : Infra::CTime::getCurrentTime();
}

int CStreamLog::formatLine(char* out, const void* object, int threadId, const char* file, int line,
                           const char* module, int level, const char* format, va_list args) const
{
    return formatAt(out, now(), object, threadId, file, line, module, level, format, args);
}

int CStreamLog::formatAt(char* out, const Infra::CTime& time, const void* object, int threadId,
                         const char* file, int line, const char* module, int level,
                         const char* format, va_list args) const
{
    const char* levelName = (level >= 0 && level < 8) ? g_levelNames[level] : "[]";
    int n = std::snprintf(out, lineSize, "|%02d:%02d:%02d|[%s][%s:%d]|%s ", time.hour, time.minute,
                          time.second, module ? module : "", baseName(file), line, levelName);
    if (n < 0)
        n = 0;
    // snprintf returns the length the text would have had, so a long header can yield more than
    // was stored. The clamp keeps out + n inside the buffer for the pieces that follow.
    if (n > maxLineLength)
        n = maxLineLength;
    // The size passed is the room left plus the terminator: after a 60-character header it is
    // 4034, so at most 4033 characters are added and n ends at 4093 or less.
    if (object && threadId > 0 && n < maxLineLength) {
        int m = std::snprintf(out + n, static_cast<std::size_t>(maxLineLength - n + 1), "[%p], tid:%d, ",
                              object, threadId);
        if (m > 0)
            n = n + m > maxLineLength ? maxLineLength : n + m;
    }
    if (n < maxLineLength && format) {
        int m = std::vsnprintf(out + n, static_cast<std::size_t>(maxLineLength - n + 1), format, args);
        if (m > 0)
            n = n + m > maxLineLength ? maxLineLength : n + m;
    }
    out[n] = '\0';
    return n;
}

std::string CStreamLog::fileName(int year, int month, int day, bool backup) const
{
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%04d-%02d-%02d%s.log", year, month, day, backup ? "_bak" : "");
    return m_fileBase + tail;
}

// Leaves the stored date alone, because rotate still needs it to name the file it has just closed.
// m_fileOpen mirrors m_fd for vprint, which looks at it without the lock.
void CStreamLog::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_fileSize = 0;
    m_fileOpen.store(false, std::memory_order_relaxed);
}

void CStreamLog::openFileOf(const Infra::CTime& date)
{
    if (m_fd >= 0 && m_year == date.year && m_month == date.month && m_day == date.day)
        return;
    closeFile();
    std::string name = fileName(date.year, date.month, date.day, false);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;  // no file; the stored date stays
    struct stat st;
    // An existing file of that day is continued, so its present size is the starting count; from 0
    // it could grow by a whole maximum again.
    m_fileSize = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    m_fd = fd;
    m_year = date.year;
    m_month = date.month;
    m_day = date.day;
    m_fileOpen.store(true, std::memory_order_relaxed);
}

// The grown file moves to the backup of its own date (replacing the last
// one); when its date is past, to the backup of today's.
void CStreamLog::rotate(const Infra::CTime& date)
{
    if (m_fd < 0 && m_year == 0)
        return;
    closeFile();
    std::string current = fileName(m_year, m_month, m_day, false);
    ::unlink(fileName(m_year, m_month, m_day, true).c_str());
    bool sameDay = m_year == date.year && m_month == date.month && m_day == date.day;
    std::string backup = sameDay ? fileName(m_year, m_month, m_day, true)
                                 : fileName(date.year, date.month, date.day, true);
    ::rename(current.c_str(), backup.c_str());
    // Removes the file when the move failed.
    ::unlink(current.c_str());
}

// Opens the file on the first entry after a base is set, and tries again on later entries while
// opening fails. With a nonzero maximum an open file is kept past midnight until it outgrows the
// limit; only with 0 does the date change it here.
void CStreamLog::fileHousekeeping(const Infra::CTime& date)
{
    Infra::CGuard g(m_fileLock);
    if (m_fileBase.empty())
        return;
    if (m_fd < 0)
        openFileOf(date);
    else if (m_maxFileSize.load(std::memory_order_relaxed) == 0)
        openFileOf(date);  // a new file each day
}

void CStreamLog::appendToFile(const char* text, int length, const Infra::CTime& date)
{
    Infra::CGuard g(m_fileLock);
    if (m_fd < 0)
        return;
    std::uint32_t max = m_maxFileSize.load(std::memory_order_relaxed);
    // The size is tested before the line is added, so a file can pass the limit by one line: at
    // 511990 of 512000 a 100-byte line still goes in, and the next one finds 512090 and rotates
    // first.
    if (max != 0 && m_fileSize > max) {
        rotate(date);
        openFileOf(date);
        if (m_fd < 0)
            return;
    }
    // A failed write is ignored: the other sinks still get the line.
    if (writeAll(m_fd, text, static_cast<std::size_t>(length)))
        m_fileSize += static_cast<std::uint64_t>(length);
}

int CStreamLog::vprint(const void* object, int threadId, const char* file, int line,
                       const char* module, int level, const char* format, va_list args)
{
    if (!passes(module, level))
        return 0;
    // One time serves the whole entry, so the line's stamp and the date that picks the file cannot
    // fall on different sides of midnight.
    Infra::CTime time = now();
    // Must come before the sink test below: this is what opens the file and sets m_fileOpen.
    if (m_fileWanted.load(std::memory_order_relaxed))
        fileHousekeeping(time);
    bool console = m_console.load(std::memory_order_relaxed);
    bool callback = m_callbackOn.load(std::memory_order_acquire);
    if (!console && !callback && !m_fileOpen.load(std::memory_order_relaxed))
        return 0;
    char buf[lineSize];
    int n = formatAt(buf, time, object, threadId, file, line, module, level, format, args);
    if (console)
        std::fputs(buf, stderr);
    if (m_fileOpen.load(std::memory_order_relaxed))
        appendToFile(buf, n, time);
    if (callback) {
        // The lock is held during the call, so setCallback waits for a running callback to return.
        // The delegate is tested again because it may have been emptied since the flag was read.
        Infra::CGuard g(m_callbackLock);
        if (!m_callback.empty())
            m_callback(buf);
    }
    return 0;
}

int CStreamLog::print(const char* file, int line, const char* module, int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprint(nullptr, 0, file, line, module, level, format, ap);
    va_end(ap);
    return 0;
}

int CStreamLog::printObj(const void* object, int threadId, const char* file, int line,
                         const char* module, int level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprint(object, threadId, file, line, module, level, format, ap);
    va_end(ap);
    return 0;
}

void CStreamLog::setConsole(bool on)
{
    m_console.store(on, std::memory_order_relaxed);
}

void CStreamLog::setDefaultLevel(int level)
{
    m_defaultLevel.store(level, std::memory_order_relaxed);
}

bool CStreamLog::setModuleLevel(const char* module, int level)
{
    if (!module || !module[0] || std::strlen(module) >= moduleTagSize)
        return false;
    Infra::CGuard g(m_moduleLock);
    int n = m_moduleCount.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(m_modules[i].tag, module) == 0) {
            m_modules[i].level.store(level, std::memory_order_relaxed);
            return true;
        }
    if (n == maxModules)
        return false;
    // The new slot is filled before the count covers it; the release store of the count then shows
    // it to passes. Entries are not removed, so a published tag stays unchanged.
    std::strcpy(m_modules[n].tag, module);
    m_modules[n].level.store(level, std::memory_order_relaxed);
    m_moduleCount.store(n + 1, std::memory_order_release);
    return true;
}

// The same base again leaves the open file alone. A different one closes it and clears the date;
// the next entry that passes the filter opens the new file.
void CStreamLog::setFileName(const char* base)
{
    Infra::CGuard g(m_fileLock);
    std::string wanted = base ? base : "";
    if (wanted != m_fileBase) {
        closeFile();
        m_year = m_month = m_day = 0;
    }
    m_fileBase = wanted;
    m_fileWanted.store(!m_fileBase.empty(), std::memory_order_relaxed);
}

void CStreamLog::setMaxFileSize(std::uint32_t bytes)
{
    m_maxFileSize.store(bytes, std::memory_order_relaxed);
}

void CStreamLog::setCallback(StreamLogProc proc)
{
    Infra::CGuard g(m_callbackLock);
    m_callback = proc;
    m_callbackOn.store(!proc.empty(), std::memory_order_release);
}

void CStreamLog::setClock(Clock clock)
{
    m_clock.store(clock, std::memory_order_release);
}

} // namespace StreamSvr
} // namespace Orvane
