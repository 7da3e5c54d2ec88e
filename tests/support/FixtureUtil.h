/*
 * Moves test data between disk, hex text and byte vectors. Fixture names resolve under the source
 * tree, while temporary names carry the process id, so test processes running side by side don't
 * overwrite each other's files. The readers report no error: a file that can't be opened gives an
 * empty result, so a missing fixture shows up as zero bytes or zero packets.
 */
#ifndef LUMA_TESTS_SUPPORT_FIXTUREUTIL_H
#define LUMA_TESTS_SUPPORT_FIXTUREUTIL_H

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CommonTestSupport.h"

namespace FormatTest {

typedef std::vector<std::uint8_t> Bytes;

inline std::string fixturePath(const std::string& name)
{
    return std::string(LUMA_SOURCE_DIR) + "/tests/streamsvr/format/fixtures/" + name;
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline bool writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

// One packet a line, as tshark prints udp.payload.
inline std::vector<Bytes> loadHexPackets(const std::string& name)
{
    std::vector<Bytes> packets;
    std::ifstream f(fixturePath(name));
    std::string line;
    while (std::getline(f, line)) {
        Bytes p;
        // Two digits make one byte and an odd last character is dropped, so "80e" gives only 0x80.
        // The digits must be contiguous, and a pair that doesn't start with a number makes stoi
        // throw.
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            p.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        if (!p.empty())
            packets.push_back(p);
    }
    return packets;
}

inline Bytes fromHex(const std::string& hex)
{
    Bytes p;
    std::string digits;
    // Filtering comes before pairing, so separators may stand anywhere: "80 60:0a" gives 0x80,
    // 0x60, 0x0a. A "0x" prefix isn't understood; its 0 stays and shifts the pairs, so "0x80"
    // gives 0x08.
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        p.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return p;
}

// Standard output of a shell command.
using LumaTest::runCommand;

inline std::string tempPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/luma_fmt_" + std::to_string(getpid()) + "_" + name;
}

// framemd5 lines without the comment header.
inline std::string framemd5Body(const std::string& text)
{
    std::stringstream in(text), out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            out << line << "\n";
    return out.str();
}

} // namespace FormatTest

#endif
