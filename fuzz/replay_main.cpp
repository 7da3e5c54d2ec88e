// Replays every file of a corpus folder through LLVMFuzzerTestOneInput, so
// the committed corpora run as plain tests in the normal build.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Each argument is a file or a folder; replayFile loads one file whole and passes it to the linked
// target. A target that aborts ends the run at that input, so the exit code reports only paths
// that could not be read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replayFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    // A file of 150000 bytes arrives as 65536, 65536 and 18928.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    // An empty file gives a null pointer with size 0.
    LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char** argv)
{
    int failures = 0, count = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "missing corpus %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            failures += replayFile(argv[i]);
            ++count;
            continue;
        }
        DIR* d = opendir(argv[i]);
        if (!d)
            return 1;
        while (dirent* e = readdir(d)) {
            // This skips "." and ".." as well as hidden files.
            if (e->d_name[0] == '.')
                continue;
            failures += replayFile(std::string(argv[i]) + "/" + e->d_name);
            ++count;
        }
        closedir(d);
    }
    std::printf("replayed %d inputs\n", count);
    // Exit statuses keep eight bits, so returning 256 failures directly would read as success.
    return failures ? 1 : 0;
}
