/*
 * Runs stdio-style file access through a replaceable IFileSystem while keeping its own position
 * and length beside the stream. open turns the flag bits into a stream mode and sets up that
 * state; reading, writing and seeking then update it, so getPosition needs no stream call. A
 * length of 0 means not yet measured, and getLength measures it on demand. load combines these
 * steps to read a whole file into a buffer that lives no longer than the open stream. Stream
 * operations check for an open handle first and give up without one.
 */
#include "infra/File.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "infra/FileSystem.h"
#include "infra/Log.h"

namespace Orvane {
namespace Infra {

struct FileInternal
{
    FILE* m_handle = nullptr;
    std::uint8_t* m_buffer = nullptr;  // loaded bytes
    std::int64_t m_length = 0;         // 0 until known
    // Tracked copy of the stream's offset; seek compares against it to skip needless calls.
    std::int64_t m_position = 0;
    // Borrowed: the destructor does not delete it.
    IFileSystem* m_opt = nullptr;
};

namespace {

// The stream mode of the open flags; empty for an unknown access value.
std::string modeOf(unsigned flags)
{
    std::string mode;
    bool create = flags & CFile::modeCreate;
    bool append = flags & CFile::modeAppend;
    switch (flags & CFile::modeAccessMask) {
    case CFile::modeRead:
        mode = "rb";
        break;
    case CFile::modeWrite:
        mode = append ? "ab" : "wb";
        break;
    case CFile::modeReadWrite:
        // Append counts here only together with create: 0x3002 gives "ab+" and 0x1002 "wb+", but
        // 0x2002 stays "rb+".
        mode = !create ? "rb+" : (append ? "ab+" : "wb+");
        break;
    default:
        return mode;
    }
    if (flags & CFile::modeNoInherit) mode += 'e';
    if (flags & CFile::modeDirect) mode += 'd';
    return mode;
}

} // namespace

CFile::CFile() : CFile(FileDefaultOpt::instance()) {}

CFile::CFile(IFileSystem* fileSystem) : m_internal(new FileInternal)
{
    m_internal->m_opt = fileSystem;
}

CFile::~CFile()
{
    // Inside a destructor these virtual calls reach CFile's own versions, and both need m_internal
    // still alive.
    close();
    unload();
    delete m_internal;
}

std::int64_t CFile::tellOrZero()
{
    long at = m_internal->m_opt->ftell(m_internal->m_handle);
    return at < 0 ? 0 : at;
}

bool CFile::open(const char* path, unsigned flags)
{
    LUMA_ASSERT(m_internal->m_opt);
    // Closing first means a refused or failed open leaves the object closed, and a buffer from an
    // earlier load is freed.
    close();
    std::string mode = modeOf(flags);
    // An unknown access value gives no mode: refused here rather than by
    // the file system's assertion.
    if (mode.empty() || !path) return false;
    FILE* handle = m_internal->m_opt->fopen(path, mode.c_str());
    if (!handle) return false;
    m_internal->m_handle = handle;
    m_internal->m_position = tellOrZero();
    m_internal->m_length = 0;
    bool fresh = (flags & modeCreate) && !(flags & modeAppend);
    // The size is asked after fopen, so a file that "wb" has just truncated reports 0, not its old
    // size. If stat fails, 0 stays and getLength measures later.
    if (!fresh) {
        FileInfo info;
        if (m_internal->m_opt->stat(path, &info) == 0) m_internal->m_length = (std::int64_t)info.size;
    }
    return true;
}

void CFile::close()
{
    if (!m_internal->m_handle) return;
    m_internal->m_opt->fclose(m_internal->m_handle);
    m_internal->m_handle = nullptr;
    m_internal->m_length = 0;
    m_internal->m_position = 0;
    unload();
}

std::uint8_t* CFile::load(const char* path)
{
    LUMA_ASSERT(!m_internal->m_buffer);
    if (!open(path, modeRead)) return nullptr;
    // getLength also stores what it measures; load goes on with the 64-bit field because the
    // return value is cut to 32 bits.
    if (m_internal->m_length == 0) getLength();
    std::int64_t length = m_internal->m_length;
    if (length <= 0) return nullptr;
    m_internal->m_buffer = new (std::nothrow) std::uint8_t[(std::size_t)length];
    if (!m_internal->m_buffer) return nullptr;
    seek(0, 0);
    long got = read(m_internal->m_buffer, (unsigned long)length);
    if (got != length) {
        // Saved before logging can change errno.
        int error = errno;
        LUMA_LOG_THIS(logLevelError, "CFile::load(): filename(%s), length(%d), ret(%d), %s\n", path,
                      (int)length, (int)got, std::strerror(error));
        unload();
        return nullptr;
    }
    return m_internal->m_buffer;
}

void CFile::unload()
{
    delete[] m_internal->m_buffer;
    m_internal->m_buffer = nullptr;
}

long CFile::read(void* buffer, unsigned long n)
{
    if (!m_internal->m_handle) return -1;
    std::size_t got = m_internal->m_opt->fread(buffer, 1, n, m_internal->m_handle);
    m_internal->m_position += (std::int64_t)got;
    return (long)got;
}

long CFile::write(const void* buffer, unsigned long n)
{
    if (!m_internal->m_handle) return -1;
    std::size_t put = m_internal->m_opt->fwrite(buffer, 1, n, m_internal->m_handle);
    if (put < n) {
        int error = errno;
        LUMA_LOG(logLevelError, "fwrite failed, expected:%lu, actual:%lu,errno=%d, errmsg:%s\n", n,
                 (unsigned long)put, error, std::strerror(error));
    }
    // The stream is asked instead of adding put, because in append mode the bytes land at the
    // file's end, wherever the position was before.
    m_internal->m_position = tellOrZero();
    if (m_internal->m_position > m_internal->m_length) m_internal->m_length = m_internal->m_position;
    return (long)put;
}

void CFile::flush()
{
    if (!m_internal->m_handle) return;
    m_internal->m_opt->fflush(m_internal->m_handle);
    m_internal->m_position = tellOrZero();
    if (m_internal->m_position > m_internal->m_length) m_internal->m_length = m_internal->m_position;
}

std::uint32_t CFile::seek(long offset, int origin)
{
    if (!m_internal->m_handle) return 0;
    std::int64_t target = offset;
    if (origin == 1) target = m_internal->m_position + offset;
    if (origin == 2) target = m_internal->m_length + offset;
    // With position 10, offset -4 from origin 1 gives target 6 and goes to the stream, while
    // offset 0 returns 10 at once. Seeks from the end skip this shortcut, since the stored length
    // may still be unmeasured.
    if ((origin == 0 || origin == 1) && target == m_internal->m_position)
        return (std::uint32_t)m_internal->m_position;
    if (m_internal->m_opt->fseek(m_internal->m_handle, offset, origin) != 0) return 0;
    m_internal->m_position = tellOrZero();
    return (std::uint32_t)m_internal->m_position;
}

std::uint32_t CFile::getPosition()
{
    return m_internal->m_handle ? (std::uint32_t)m_internal->m_position : 0;
}

std::uint32_t CFile::getLength()
{
    if (!m_internal->m_handle) return 0;
    // Measures by seeking to the end and back, so the caller's position survives. An empty file
    // keeps length 0 and is measured again on the next call.
    if (m_internal->m_length == 0) {
        std::int64_t at = m_internal->m_position;
        seek(0, 2);
        m_internal->m_length = m_internal->m_position;
        seek((long)at, 0);
    }
    return (std::uint32_t)m_internal->m_length;
}

char* CFile::gets(char* buffer, int n)
{
    if (!m_internal->m_handle) return nullptr;
    char* line = m_internal->m_opt->fgets(buffer, n, m_internal->m_handle);
    // The newline that fgets keeps counts too: "ab\n" advances the position by 3.
    if (line) m_internal->m_position += (std::int64_t)std::strlen(line);
    return line;
}

int CFile::puts(const char* text)
{
    if (!m_internal->m_handle) return -1;
    int result = m_internal->m_opt->fputs(text, m_internal->m_handle);
    // Relies on the IFileSystem rule that success is exactly 0; the C library's own fputs may
    // return any non-negative value.
    if (result == 0) {
        m_internal->m_position += (std::int64_t)std::strlen(text);
        if (m_internal->m_position > m_internal->m_length)
            m_internal->m_length = m_internal->m_position;
    }
    return result;
}

bool CFile::isOpen()
{
    return m_internal->m_handle != nullptr;
}

int CFile::control(long a, long b)
{
    if (!m_internal->m_handle) return -1;
    // The default file system answers -1 here even for an open file.
    return m_internal->m_opt->fcontrol(m_internal->m_handle, a, b);
}

bool CFile::setvbuf(char* buffer, int mode, std::size_t size)
{
    if (!m_internal->m_handle) {
        LUMA_LOG(logLevelError, "CFile::setvbuf failed, file has not been opened!\n");
        return false;
    }
    // Goes straight to the C library, not through m_opt, so the handle must be a real stdio
    // stream. A caller's buffer has to outlive that stream.
    if (::setvbuf(m_internal->m_handle, buffer, mode, size) != 0) {
        LUMA_LOG(logLevelError, "CFile::setvbuf failed\n");
        return false;
    }
    return true;
}

bool CFile::access(const char* path, int mode)
{
    return m_internal->m_opt->access(path, mode) == 0;
}

} // namespace Infra
} // namespace Orvane
