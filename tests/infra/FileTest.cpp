/*
 * Checks `CFile` and the default file system below it on real files, in a new temporary directory
 * for each test. `CFile` passes its work to a file system object, and `CountingFileSystem` can
 * take that place to record the open modes and count the seeks before it forwards them to the
 * shared default instance. Contents are read back after the `CFile` has left its block and closed,
 * because written bytes may still be buffered before that. The tests also fix the position and
 * length that `CFile` reports and the results of calls that fail.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "infra/File.h"
#include "infra/FileSystem.h"
#include "infra/Log.h"

using namespace Orvane::Infra;

namespace {

// The default file system, counting and recording what CFile asks of it.
class CountingFileSystem : public FileDefaultOpt
{
public:
    // Borrows the shared default instance, which is not deleted here.
    CountingFileSystem() : m_base(FileDefaultOpt::instance()) {}
    FILE* fopen(const char* path, const char* mode) override
    {
        // Recorded before the call, so an open that fails leaves its mode too.
        modes.push_back(mode);
        return m_base->fopen(path, mode);
    }
    int fseek(FILE* handle, long offset, int origin) override
    {
        // Counts the seeks that reach the file system; those that `CFile` answers by itself do not
        // show up.
        ++seeks;
        return m_base->fseek(handle, offset, origin);
    }
    std::vector<std::string> modes;
    int seeks = 0;

private:
    FileDefaultOpt* m_base;
};

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/luma_file_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // The quotes keep the path a single argument for the shell.
        std::string command = "rm -rf '" + m_dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    // Uses plain stdio, so that preparing a file does not rely on the class being tested.
    void writeFile(const char* name, const std::string& bytes) const
    {
        FILE* f = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string readFile(const char* name) const
    {
        std::string bytes;
        FILE* f = std::fopen(path(name).c_str(), "rb");
        // ASSERT macros need a function returning void, so a file that cannot be opened is
        // reported by a marker text that fails the caller's comparison.
        if (!f) return "<missing>";
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
        return bytes;
    }

    std::string m_dir;
};

} // namespace

TEST_F(FileTest, ModeTextOfTheOpenFlags)
{
    // The file must exist beforehand, because modes "rb" and "rb+" do not create one.
    writeFile("f", "0123456789");
    // Reading ignores create and append. Writing truncates unless append is given. Read-write
    // keeps the file unless create is given, and append has an effect there just together with
    // create. The letter "e" stands for modeNoInherit and "d" for modeDirect, added in that order.
    struct Case
    {
        unsigned flags;
        const char* mode;
    } cases[] = {
        {CFile::modeRead, "rb"},
        {CFile::modeRead | CFile::modeCreate | CFile::modeAppend, "rb"},
        {CFile::modeWrite, "wb"},
        {CFile::modeWrite | CFile::modeCreate, "wb"},
        {CFile::modeWrite | CFile::modeAppend, "ab"},
        {CFile::modeReadWrite, "rb+"},
        {CFile::modeReadWrite | CFile::modeAppend, "rb+"},
        {CFile::modeReadWrite | CFile::modeCreate, "wb+"},
        {CFile::modeReadWrite | CFile::modeCreate | CFile::modeAppend, "ab+"},
        {CFile::modeRead | CFile::modeNoInherit, "rbe"},
        {CFile::modeWrite | CFile::modeAppend | CFile::modeNoInherit | CFile::modeDirect, "abed"},
    };
    for (const Case& c : cases) {
        // New for each row, so that modes[0] is this row's mode. It is declared before `file`,
        // which therefore closes while the file system still exists.
        CountingFileSystem fs;
        CFile file(&fs);
        EXPECT_TRUE(file.open(path("f").c_str(), c.flags)) << c.mode;
        ASSERT_EQ(fs.modes.size(), 1u);
        EXPECT_EQ(fs.modes[0], c.mode);
    }
    // Another access value gives no mode: refused without asking the file system.
    CountingFileSystem fs;
    CFile file(&fs);
    EXPECT_FALSE(file.open(path("f").c_str(), 3));
    EXPECT_TRUE(fs.modes.empty());
}

TEST_F(FileTest, WriteTruncatesAppendKeepsTheLength)
{
    writeFile("f", "0123456789");
    {
        CFile file;
        ASSERT_TRUE(file.open(path("f").c_str(), CFile::modeWrite | CFile::modeAppend));
        // The length of the existing content is known straight after opening, before anything is
        // written.
        EXPECT_EQ(file.getLength(), 10u);
        EXPECT_EQ(file.write("ab", 2), 2);
        EXPECT_EQ(file.getLength(), 12u);
        // Appending starts at the end: 10 old bytes plus 2 new ones.
        EXPECT_EQ(file.getPosition(), 12u);
    }
    EXPECT_EQ(readFile("f"), "0123456789ab");
    {
        CFile file;
        ASSERT_TRUE(file.open(path("f").c_str(), CFile::modeWrite));
        // Opening for writing empties the file even without modeCreate.
        EXPECT_EQ(file.getLength(), 0u);
        EXPECT_EQ(file.write("xyz", 3), 3);
    }
    EXPECT_EQ(readFile("f"), "xyz");
}

TEST_F(FileTest, ReadWriteWithoutCreateKeepsTheFile)
{
    writeFile("f", "0123456789");
    {
        CFile file;
        ASSERT_TRUE(file.open(path("f").c_str(), CFile::modeReadWrite));
        EXPECT_EQ(file.getLength(), 10u);
        // Zero-filled and one byte longer than the read, so the three bytes end up as a terminated
        // string.
        char buffer[4] = {};
        EXPECT_EQ(file.read(buffer, 3), 3);
        EXPECT_EQ(std::string(buffer), "012");
        // Besides moving from 3 to 5, this meets the C rule that a stream needs a positioning call
        // between a read and a following write.
        EXPECT_EQ(file.seek(5, 0), 5u);
        EXPECT_EQ(file.write("AB", 2), 2);
        // The write covers bytes 5 and 6, inside the old 10, so the length does not grow.
        EXPECT_EQ(file.getLength(), 10u);
    }
    EXPECT_EQ(readFile("f"), "01234AB789");
    CFile missing;
    EXPECT_FALSE(missing.open(path("none").c_str(), CFile::modeReadWrite));
    EXPECT_FALSE(missing.open(path("none").c_str(), CFile::modeRead));
    // The same object can be opened after failed attempts; with modeCreate the file is made.
    EXPECT_TRUE(missing.open(path("none").c_str(), CFile::modeReadWrite | CFile::modeCreate));
    EXPECT_EQ(missing.getLength(), 0u);
}

TEST_F(FileTest, SeekToTheCurrentPositionMakesNoCall)
{
    writeFile("f", "0123456789");
    CountingFileSystem fs;
    CFile file(&fs);
    ASSERT_TRUE(file.open(path("f").c_str(), CFile::modeRead));
    // The target equals the tracked position 0, so `CFile` can answer without a call. The next
    // line does the same relative to the current position.
    EXPECT_EQ(file.seek(0, 0), 0u);
    EXPECT_EQ(file.seek(0, 1), 0u);
    EXPECT_EQ(fs.seeks, 0);
    EXPECT_EQ(file.seek(4, 0), 4u);
    EXPECT_EQ(fs.seeks, 1);
    EXPECT_EQ(file.seek(4, 0), 4u);
    EXPECT_EQ(file.seek(0, 1), 4u);
    EXPECT_EQ(fs.seeks, 1);
    // 10 - 2 = 8.
    EXPECT_EQ(file.seek(-2, 2), 8u);  // from the end always seeks
    EXPECT_EQ(fs.seeks, 2);
    // 8 - 3 = 5, and the byte at offset 5 is '5'. Reading it moves the position to 6.
    EXPECT_EQ(file.seek(-3, 1), 5u);
    char c = 0;
    EXPECT_EQ(file.read(&c, 1), 1);
    EXPECT_EQ(c, '5');
    EXPECT_EQ(file.getPosition(), 6u);
}

TEST_F(FileTest, LoadGivesExactlyTheFileBytes)
{
    writeFile("ten", "0123456789");
    writeFile("empty", "");
    CFile file;
    std::uint8_t* bytes = file.load(path("ten").c_str());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(file.getLength(), 10u);
    // Compared before the close; the test does not free the block itself.
    EXPECT_EQ(std::memcmp(bytes, "0123456789", 10), 0);  // ASan guards the 10-byte block
    file.close();

    CFile empty;
    EXPECT_EQ(empty.load(path("empty").c_str()), nullptr);
    // Null from `load` does not by itself mean failure. The file being open tells an empty file
    // from one that could not be opened, as with `missing` below.
    EXPECT_TRUE(empty.isOpen());

    CFile missing;
    EXPECT_EQ(missing.load(path("none").c_str()), nullptr);
    EXPECT_FALSE(missing.isOpen());
}

TEST_F(FileTest, ClosedFileResults)
{
    CFile file;
    char buffer[8];
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.read(buffer, 8), -1);
    EXPECT_EQ(file.write(buffer, 8), -1);
    EXPECT_EQ(file.getLength(), 0u);
    EXPECT_EQ(file.getPosition(), 0u);
    // 0 is also a valid position, so the result of a seek does not reveal that the file is closed,
    // unlike the -1 from read and write.
    EXPECT_EQ(file.seek(3, 0), 0u);
    EXPECT_EQ(file.gets(buffer, 8), nullptr);
    EXPECT_EQ(file.puts("x"), -1);
    setPrintLogLevel(3);
    // Captures stderr around this one call, so the message found must come from `setvbuf`.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.setvbuf(nullptr, _IOFBF, 1024));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("CFile::setvbuf failed, file has not been opened!\n"), std::string::npos) << out;
    file.close();  // nothing to do
}

TEST_F(FileTest, CreatedFilesAreReadWriteUnderTheUmask)
{
    // The umask belongs to the whole process, so the old value is saved and put back before the
    // files are examined.
    mode_t old = ::umask(022);
    {
        CFile file;
        ASSERT_TRUE(file.open(path("a").c_str(), CFile::modeWrite | CFile::modeCreate));
    }
    ::umask(0);
    {
        CFile file;
        ASSERT_TRUE(file.open(path("b").c_str(), CFile::modeReadWrite | CFile::modeCreate));
    }
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(path("a").c_str(), &st), 0);
    // 0666 without the bits of 022 leaves 0644. With umask 0 the second file keeps the full 0666.
    // Masking with 0777 removes the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(path("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // `access` takes a path and works on an object that has no file open.
    EXPECT_TRUE(CFile().access(path("a").c_str(), R_OK | W_OK));
    EXPECT_FALSE(CFile().access(path("none").c_str(), F_OK));
}

TEST_F(FileTest, NoInheritOpensCloseOnExec)
{
    writeFile("f", "x");
    FILE* plain = FileDefaultOpt::instance()->fopen(path("f").c_str(), "rb");
    // Goes straight to the default file system with the kind of mode text that `CFile` builds, to
    // see what the extra letters do to the descriptor.
    FILE* noInherit = FileDefaultOpt::instance()->fopen(path("f").c_str(), "rbed");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(noInherit, nullptr);
    EXPECT_EQ(::fcntl(::fileno(plain), F_GETFD) & FD_CLOEXEC, 0);
    // With this flag the descriptor is closed on exec, so a started program does not inherit the
    // file.
    EXPECT_NE(::fcntl(::fileno(noInherit), F_GETFD) & FD_CLOEXEC, 0);
    FileDefaultOpt::instance()->fclose(plain);
    FileDefaultOpt::instance()->fclose(noInherit);
}

TEST_F(FileTest, LinesAndTextsMoveThePosition)
{
    {
        CFile file;
        ASSERT_TRUE(file.open(path("t").c_str(), CFile::modeWrite | CFile::modeCreate));
        // Success is 0 and not a byte count. The two lines have 6 and 7 bytes, which gives
        // position 13.
        EXPECT_EQ(file.puts("first\n"), 0);
        EXPECT_EQ(file.puts("second\n"), 0);
        EXPECT_EQ(file.getPosition(), 13u);
        EXPECT_EQ(file.getLength(), 13u);
        file.flush();
        // Flushing writes out buffered bytes but must not count them a second time.
        EXPECT_EQ(file.getLength(), 13u);
    }
    CFile file;
    ASSERT_TRUE(file.open(path("t").c_str(), CFile::modeRead));
    char line[32];
    ASSERT_NE(file.gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "first\n");
    // The line break is kept in the line and counted: 5 letters plus 1.
    EXPECT_EQ(file.getPosition(), 6u);
    ASSERT_NE(file.gets(line, sizeof(line)), nullptr);
    EXPECT_EQ(file.gets(line, sizeof(line)), nullptr);
    // The failed read at the end leaves the position alone.
    EXPECT_EQ(file.getPosition(), 13u);
}

TEST_F(FileTest, FindListsMatchingNames)
{
    writeFile("a.txt", "1");
    writeFile("b.txt", "22");
    writeFile("c.log", "333");
    FileDefaultOpt* fs = FileDefaultOpt::instance();
    FileInfo info;
    long handle = fs->findFirst(path("*.txt").c_str(), &info);
    ASSERT_GE(handle, 0);
    // A set, because the order in which a directory lists its names is not fixed.
    std::set<std::string> names;
    // `findFirst` has already filled `info` with the first match, so the body must run before
    // `findNext` is asked for another.
    do {
        names.insert(info.name);
        EXPECT_EQ(info.size, std::string(info.name) == "a.txt" ? 1u : 2u);
    } while (fs->findNext(handle, &info) == 0);
    EXPECT_EQ(fs->findClose(handle), 0);
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
    // No match gives a negative handle, so there is no search to close.
    EXPECT_LT(fs->findFirst(path("*.none").c_str(), &info), 0);

    std::uint64_t available = 0, total = 0, free = 0;
    EXPECT_EQ(fs->statfs(m_dir.c_str(), &available, &total, &free), 0);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(fs->stat(path("c.log").c_str(), &info), 0);
    EXPECT_EQ(info.size, 3u);
    // The name is filled in without its directory, although the full path was passed.
    EXPECT_STREQ(info.name, "c.log");
}
