#ifndef ORVANE_INFRA_FILESYSTEM_H
#define ORVANE_INFRA_FILESYSTEM_H

#include <cstdint>
#include <cstdio>

namespace Orvane {
namespace Infra {

// What the find and status operations report of a file.
struct FileInfo
{
    char name[260];  // at most 259 characters
    std::uint32_t attrib;  // the st_mode bits
    std::uint64_t size;
    std::int64_t timeCreate;  // seconds since 1970 (status change time here)
    std::int64_t timeAccess;
    std::int64_t timeWrite;
};

// The file-system operations every CFile goes through. Handles are runtime
// streams; int results are 0 for success and -1 for failure unless stated.
class IFileSystem
{
public:
    virtual ~IFileSystem() {}

    virtual FILE* fopen(const char* path, const char* mode) = 0;
    virtual int fclose(FILE* handle) = 0;
    virtual std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* handle) = 0;
    virtual std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count,
                               FILE* handle) = 0;
    virtual int fflush(FILE* handle) = 0;
    virtual int fseek(FILE* handle, long offset, int origin) = 0;
    virtual long ftell(FILE* handle) = 0;  // negative on failure
    virtual char* fgets(char* buffer, int size, FILE* handle) = 0;
    virtual int fputs(const char* text, FILE* handle) = 0;
    virtual int rename(const char* oldPath, const char* newPath) = 0;
    virtual int remove(const char* path) = 0;
    // A search handle, negative on failure; the pattern's last component
    // may hold wildcards.
    virtual long findFirst(const char* pattern, FileInfo* info) = 0;
    virtual int findNext(long handle, FileInfo* info) = 0;
    virtual int findClose(long handle) = 0;
    virtual int mkdir(const char* path) = 0;
    virtual int rmdir(const char* path) = 0;
    virtual int statfs(const char* path, std::uint64_t* available, std::uint64_t* total,
                       std::uint64_t* free) = 0;
    virtual int access(const char* path, int mode) = 0;
    virtual int stat(const char* path, FileInfo* info) = 0;
    // A handle operation no caller uses.
    virtual int fcontrol(FILE*, long, long) { return 0; }
    virtual int fseek64(FILE*, std::int64_t, int) { return -1; }
    virtual std::int64_t ftell64(FILE*) { return -1; }
};

// The default file system over the C library and POSIX (one call each).
class FileDefaultOpt : public IFileSystem
{
public:
    static FileDefaultOpt* instance();

    // Mode letters as fopen's plus 'e' (close on exec) and 'd' (direct
    // access, ignored); the stream gets a 16 KiB buffer. Files are created
    // with read and write permission under the umask.
    FILE* fopen(const char* path, const char* mode) override;
    int fclose(FILE* handle) override;
    std::size_t fread(void* buffer, std::size_t size, std::size_t count, FILE* handle) override;
    std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count,
                       FILE* handle) override;
    int fflush(FILE* handle) override;
    int fseek(FILE* handle, long offset, int origin) override;
    long ftell(FILE* handle) override;
    char* fgets(char* buffer, int size, FILE* handle) override;
    int fputs(const char* text, FILE* handle) override;
    int rename(const char* oldPath, const char* newPath) override;
    int remove(const char* path) override;
    long findFirst(const char* pattern, FileInfo* info) override;
    int findNext(long handle, FileInfo* info) override;
    int findClose(long handle) override;
    int mkdir(const char* path) override;
    int rmdir(const char* path) override;
    int statfs(const char* path, std::uint64_t* available, std::uint64_t* total,
               std::uint64_t* free) override;
    int access(const char* path, int mode) override;
    int stat(const char* path, FileInfo* info) override;
    int fcontrol(FILE* handle, long a, long b) override;
    int fseek64(FILE* handle, std::int64_t offset, int origin) override;
    std::int64_t ftell64(FILE* handle) override;

protected:
    FileDefaultOpt() {}
};

} // namespace Infra
} // namespace Orvane

#endif
