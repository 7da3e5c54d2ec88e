/*
 * Carries out the file-system interface with C library and POSIX calls, turning most of their
 * outcomes into 0 or -1. fopen translates the mode letters into open flags itself, then wraps the
 * descriptor in a buffered stream. A directory search starts in findFirst, which allocates a
 * Search and returns its address as the handle. findNext continues from where that directory
 * stream stands, and findClose must end each successful search once to release it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "infra/FileSystem.h"
#include "infra/Log.h"

namespace Orvane {
namespace Infra {

namespace {

// An open directory search.
struct Search
{
    DIR* dir;
    // Put before each entry name for stat, because readdir gives bare names.
    std::string directory;
    std::string pattern;
};

void fillInfo(const struct ::stat& st, const char* name, FileInfo* info)
{
    // Zeroing first keeps the name terminated: strncpy writes at most 259 bytes, so the last one
    // stays NUL.
    std::memset(info, 0, sizeof(*info));
    std::strncpy(info->name, name, sizeof(info->name) - 1);
    info->attrib = st.st_mode;
    info->size = (std::uint64_t)st.st_size;
    info->timeCreate = st.st_ctime;
    info->timeAccess = st.st_atime;
    info->timeWrite = st.st_mtime;
}

int nextMatch(Search* search, FileInfo* info)
{
    while (dirent* entry = ::readdir(search->dir)) {
        // With no flags, a wildcard also matches a leading dot, so the pattern "*" reports "." and
        // ".." as well.
        if (::fnmatch(search->pattern.c_str(), entry->d_name, 0) != 0) continue;
        struct ::stat st;
        std::string path = search->directory + "/" + entry->d_name;
        // An entry that cannot be examined, such as a dangling symbolic link, is still reported,
        // with zero size, attributes and times.
        if (::stat(path.c_str(), &st) != 0) std::memset(&st, 0, sizeof(st));
        fillInfo(st, entry->d_name, info);
        return 0;
    }
    return -1;
}

} // namespace

FileDefaultOpt* FileDefaultOpt::instance()
{
    // Never destroyed: files may be closed while the process exits.
    static FileDefaultOpt* opt = new FileDefaultOpt;
    return opt;
}

FILE* FileDefaultOpt::fopen(const char* path, const char* mode)
{
    LUMA_ASSERT(mode != NULL);
    std::size_t len = std::strlen(mode);
    LUMA_ASSERT(len > 0);
    if (!path) return nullptr;

    bool append = std::strchr(mode, 'a') != nullptr;
    bool read = std::strchr(mode, 'r') != nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    bool truncate = std::strchr(mode, 'w') != nullptr;
    // Read-only access is the case where no access flag gets added. For example, "rb" leaves 0,
    // "ab" gives O_APPEND, O_CREAT and O_WRONLY, and "wb+" gives O_CREAT, O_RDWR and O_TRUNC.
    int flags = 0;
    if (append) flags |= O_APPEND;
    if (!read) flags |= O_CREAT;
    if (plus) flags |= O_RDWR;
    if (truncate) flags |= O_TRUNC;
    if (!plus && !read && (truncate || append)) flags |= O_WRONLY;
    if (std::strchr(mode, 'e')) flags |= O_CLOEXEC;

    // The stream's mode without the first 'e' and 'd'.
    std::string clean(mode);
    // Both letters have done their work by now: "wbed" becomes "wb" for fdopen.
    for (char letter : {'e', 'd'}) {
        std::string::size_type at = clean.find(letter);
        if (at != std::string::npos) clean.erase(at, 1);
    }
    if (clean.empty()) return nullptr;

    int fd = ::open(path, flags, 0666);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    FILE* stream = ::fdopen(fd, clean.c_str());
    if (!stream) {
        ::close(fd);
        return nullptr;
    }
    ::setvbuf(stream, nullptr, _IOFBF, 16384);
    return stream;
}

int FileDefaultOpt::fclose(FILE* handle)
{
    // The handle is unusable afterwards, even when the result is -1.
    return ::fclose(handle) == 0 ? 0 : -1;
}

std::size_t FileDefaultOpt::fread(void* buffer, std::size_t size, std::size_t count, FILE* handle)
{
    // Returns the count of whole elements, not 0 or -1; a short count means end of file or an
    // error.
    return ::fread(buffer, size, count, handle);
}

std::size_t FileDefaultOpt::fwrite(const void* buffer, std::size_t size, std::size_t count,
                                   FILE* handle)
{
    return ::fwrite(buffer, size, count, handle);
}

int FileDefaultOpt::fflush(FILE* handle)
{
    return ::fflush(handle) == 0 ? 0 : -1;
}

int FileDefaultOpt::fseek(FILE* handle, long offset, int origin)
{
    return ::fseeko(handle, (off_t)offset, origin) == 0 ? 0 : -1;
}

long FileDefaultOpt::ftell(FILE* handle)
{
    return (long)::ftello(handle);
}

char* FileDefaultOpt::fgets(char* buffer, int size, FILE* handle)
{
    return ::fgets(buffer, size, handle);
}

int FileDefaultOpt::fputs(const char* text, FILE* handle)
{
    // Folds any non-negative result into 0, which CFile::puts tests for.
    return ::fputs(text, handle) >= 0 ? 0 : -1;
}

int FileDefaultOpt::rename(const char* oldPath, const char* newPath)
{
    // An existing file at newPath is replaced.
    return ::rename(oldPath, newPath) == 0 ? 0 : -1;
}

int FileDefaultOpt::remove(const char* path)
{
    // The C library's remove also deletes an empty directory.
    return ::remove(path) == 0 ? 0 : -1;
}

long FileDefaultOpt::findFirst(const char* pattern, FileInfo* info)
{
    if (!pattern || !info) return -1;
    const char* slash = std::strrchr(pattern, '/');
    Search* search = new (std::nothrow) Search;
    if (!search) return -1;
    search->directory = slash ? std::string(pattern, slash == pattern ? 1 : slash - pattern) : ".";
    search->pattern = slash ? slash + 1 : pattern;
    search->dir = ::opendir(search->directory.c_str());
    // The first match is fetched here, so a search that finds nothing fails and leaves no handle
    // to close.
    if (!search->dir || nextMatch(search, info) != 0) {
        if (search->dir) ::closedir(search->dir);
        delete search;
        return -1;
    }
    // The handle is the object's address, so long must be wide enough for a pointer, and negative
    // values are left to mean failure.
    return (long)reinterpret_cast<std::intptr_t>(search);
}

int FileDefaultOpt::findNext(long handle, FileInfo* info)
{
    if (handle < 0 || !info) return -1;
    // A result of -1 at the end of the matches does not free the search; findClose is still
    // needed.
    return nextMatch(reinterpret_cast<Search*>((std::intptr_t)handle), info);
}

int FileDefaultOpt::findClose(long handle)
{
    if (handle < 0) return -1;
    Search* search = reinterpret_cast<Search*>((std::intptr_t)handle);
    ::closedir(search->dir);
    delete search;
    return 0;
}

int FileDefaultOpt::mkdir(const char* path)
{
    // Creates one level only; a missing parent or an existing path gives -1.
    return ::mkdir(path, 0777) == 0 ? 0 : -1;
}

int FileDefaultOpt::rmdir(const char* path)
{
    // Fails on a directory that is not empty.
    return ::rmdir(path) == 0 ? 0 : -1;
}

int FileDefaultOpt::statfs(const char* path, std::uint64_t* available, std::uint64_t* total,
                           std::uint64_t* free)
{
    struct ::statvfs st;
    if (::statvfs(path, &st) != 0) return -1;
    // Counts are in f_frsize units, widened before multiplying: 1000 blocks of 4096 bytes give
    // 4096000. f_bavail leaves out blocks reserved for privileged users, which f_bfree includes.
    // Null outputs are skipped.
    if (available) *available = (std::uint64_t)st.f_bavail * st.f_frsize;
    if (total) *total = (std::uint64_t)st.f_blocks * st.f_frsize;
    if (free) *free = (std::uint64_t)st.f_bfree * st.f_frsize;
    return 0;
}

int FileDefaultOpt::access(const char* path, int mode)
{
    return ::access(path, mode) == 0 ? 0 : -1;
}

int FileDefaultOpt::stat(const char* path, FileInfo* info)
{
    struct ::stat st;
    if (!path || !info || ::stat(path, &st) != 0) return -1;
    const char* slash = std::strrchr(path, '/');
    // Only the last component is stored: "a/b.txt" is reported as "b.txt".
    fillInfo(st, slash ? slash + 1 : path, info);
    return 0;
}

int FileDefaultOpt::fcontrol(FILE*, long, long)
{
    // Overrides the interface's default of 0, so callers see the operation as failed.
    return -1;
}

int FileDefaultOpt::fseek64(FILE* handle, std::int64_t offset, int origin)
{
    // Takes the offset as 64 bits whatever the width of long, replacing the interface's failing
    // default.
    return ::fseeko(handle, (off_t)offset, origin) == 0 ? 0 : -1;
}

std::int64_t FileDefaultOpt::ftell64(FILE* handle)
{
    return (std::int64_t)::ftello(handle);
}

} // namespace Infra
} // namespace Orvane
