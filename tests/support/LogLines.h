#ifndef LUMA_TESTS_SUPPORT_LOGLINES_H
#define LUMA_TESTS_SUPPORT_LOGLINES_H

// The lines of both logs in captured standard error (captureStderr), picked
// by level: the main log writes its level word after the version
// ("] warn "), the media library's log after its lead ("|WARN "). No
// library code: usable by the tests of the shared library.

#include <string>
#include <vector>

namespace LumaTest {

inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

inline std::vector<std::string> linesAtLevel(const std::string& text, const std::vector<std::string>& mainWords,
                                             const std::vector<std::string>& streamWords)
{
    std::vector<std::string> out;
    for (const std::string& line : linesOf(text)) {
        bool hit = false;
        for (const std::string& w : mainWords)
            hit = hit || line.find("] " + w + " ") != std::string::npos;
        for (const std::string& w : streamWords)
            hit = hit || line.find("|" + w + " ") != std::string::npos;
        if (hit)
            out.push_back(line);
    }
    return out;
}

inline std::vector<std::string> warningLines(const std::string& text)
{
    return linesAtLevel(text, {"warn"}, {"WARN"});
}

// Error and fatal lines of either log.
inline std::vector<std::string> errorLines(const std::string& text)
{
    return linesAtLevel(text, {"error", "fatal"}, {"ERR"});
}

// The lines that hold every one of parts and none of without; a part that
// ends in '$' must end the line.
inline std::vector<std::string> linesWith(const std::string& text, const std::vector<std::string>& parts,
                                          const std::vector<std::string>& without = {})
{
    std::vector<std::string> out;
    for (const std::string& line : linesOf(text)) {
        bool match = true;
        for (const std::string& p : parts) {
            if (!p.empty() && p.back() == '$') {
                const std::string end = p.substr(0, p.size() - 1);
                match = match && line.size() >= end.size()
                        && line.compare(line.size() - end.size(), end.size(), end) == 0;
            } else {
                match = match && line.find(p) != std::string::npos;
            }
        }
        for (const std::string& p : without)
            match = match && line.find(p) == std::string::npos;
        if (match)
            out.push_back(line);
    }
    return out;
}

inline std::string joinLines(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

} // namespace LumaTest

#endif
