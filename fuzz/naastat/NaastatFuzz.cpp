// Console command text split into words and run through the "naastat"
// argument parser and its number lists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "netautoadaptor/ConsoEmployer.h"
#include "netautoadaptor/NAALog.h"

using Orvane::NetAutoAdaptor::CParamParser;

// The input is cut into words, handed to the parser as an argument list, and each non-empty value
// it stored is then read as a number list. Results are not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Orvane::NetAutoAdaptor::setLogMask(0);
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == ' ' || c == '\n' || c == '\0') {
            // Repeated separators add no empty words, but a trailing one leaves an empty last
            // word.
            if (!words.back().empty())
                words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    std::vector<char*> argv;
    // Pointers are taken only once the list is complete, since growing it could move the strings.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    CParamParser parser;
    parser.reset();
    if (parser.parse(static_cast<int>(words.size()), argv.data())) {
        for (auto& entry : parser.params()) {
            std::string arg = entry.second;
            std::uint32_t values[8];
            std::uint32_t count = 8;
            if (!arg.empty())
                parser.getMultiParam(&arg[0], values, count);
        }
    }
    return 0;
}
