#include "streamsvr/format/StreamLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "infra/Time.h"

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

} // namespace

CStreamLog::CStreamLog()
    : m_console(true), m_defaultLevel(4)
{
    std::memset(m_modules, 0, sizeof m_modules);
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

void CStreamLog::destroy()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    delete g_instance;
    __atomic_store_n(&g_instance, static_cast<CStreamLog*>(nullptr), __ATOMIC_RELEASE);
}

bool CStreamLog::passes(const char* module, int level) const
{
    if (module) {
        for (int i = 0; i < maxModules && m_modules[i].tag[0]; ++i)
            if (std::strcmp(m_modules[i].tag, module) == 0)
                return level >= m_modules[i].level;
    }
    return !(level < m_defaultLevel && level != 0);
}

int CStreamLog::formatLine(char* out, const void* object, int threadId, const char* file, int line,
                           const char* module, int level, const char* format, va_list args) const
{
    Infra::CTime now = Infra::CTime::getCurrentTime();
    const char* levelName = (level >= 0 && level < 8) ? g_levelNames[level] : "[]";
    int n = std::snprintf(out, lineSize, "|%02d:%02d:%02d|[%s][%s:%d]|%s ", now.hour, now.minute,
                          now.second, module ? module : "", baseName(file), line, levelName);
    if (n < 0)
        n = 0;
    if (n > maxLineLength)
        n = maxLineLength;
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

int CStreamLog::vprint(const void* object, int threadId, const char* file, int line,
                       const char* module, int level, const char* format, va_list args)
{
    if (!passes(module, level))
        return 0;
    if (!m_console)
        return 0;
    char buf[lineSize];
    formatLine(buf, object, threadId, file, line, module, level, format, args);
    std::fputs(buf, stderr);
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

} // namespace StreamSvr
} // namespace Orvane
