#ifndef ORVANE_INFRA_FILE_H
#define ORVANE_INFRA_FILE_H

#include <cstdint>
#include <cstdio>

namespace Orvane {
namespace Infra {

class IFileSystem;
struct FileInternal;

// A file opened by path and flag bits, with its own position and length,
// going through a file-system object (the default one unless given).
class CFile
{
public:
    enum
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeAccessMask = 0x000F,
        modeNoInherit = 0x0080,  // not inherited by child processes
        modeCreate = 0x1000,
        modeAppend = 0x2000,
        modeDirect = 0x10000
    };

    CFile();
    explicit CFile(IFileSystem* fileSystem);
    virtual ~CFile();

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // access 0 "rb"; 1 "wb" (truncates), with modeAppend "ab"; 2 "rb+",
    // with modeCreate "wb+", with both "ab+". False for another access value.
    virtual bool open(const char* path, unsigned flags);
    virtual void close();
    // The whole file's bytes (exactly its length, no terminator), owned by
    // this object until unload, close or destruction; null on failure or for
    // an empty file.
    virtual std::uint8_t* load(const char* path);
    virtual void unload();
    // Bytes read or written, -1 when closed.
    virtual long read(void* buffer, unsigned long n);
    virtual long write(const void* buffer, unsigned long n);
    virtual void flush();
    // The new position; 0 when closed or the seek failed.
    virtual std::uint32_t seek(long offset, int origin);
    virtual std::uint32_t getPosition();
    virtual std::uint32_t getLength();
    virtual char* gets(char* buffer, int n);
    virtual int puts(const char* text);
    virtual bool isOpen();
    virtual int control(long a, long b);
    virtual bool setvbuf(char* buffer, int mode, std::size_t size);
    virtual bool reserved1() { return false; }
    virtual bool reserved2() { return false; }
    virtual bool reserved3() { return false; }
    virtual bool reserved4() { return false; }

    // The file system answers that path is accessible in mode (R_OK, W_OK ...).
    bool access(const char* path, int mode);

private:
    std::int64_t tellOrZero();

    FileInternal* m_internal;
};

} // namespace Infra
} // namespace Orvane

#endif
