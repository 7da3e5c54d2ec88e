// Decodes arbitrary text with buffers of exactly the announced size, checks
// the bounded and unbounded forms agree, and that re-encoding reproduces the
// decoded run.
#include "utils/Base64.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Orvane::Infra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy

    int len = base64DecodeLen(text.c_str());
    std::vector<unsigned char> out(static_cast<std::size_t>(len));
    int n = base64Decode(out.data(), text.c_str());
    if (n < 0 || n >= len || out[static_cast<std::size_t>(n)] != 0)
        std::abort();

    std::vector<unsigned char> bounded(static_cast<std::size_t>(n) + 1);
    if (base64Decode(bounded.data(), bounded.size(), text.c_str()) != n)
        std::abort();
    if (std::memcmp(bounded.data(), out.data(), static_cast<std::size_t>(n)) != 0)
        std::abort();
    if (n > 0 && base64Decode(bounded.data(), static_cast<std::size_t>(n), text.c_str()) != -1)
        std::abort();

    std::vector<char> again(static_cast<std::size_t>(base64EncodeLen(n)));
    int written = base64Encode(again.data(), out.data(), n);
    if (written != static_cast<int>(std::strlen(again.data())) + 1)
        std::abort();
    // Whole groups of the input come back unchanged.
    std::size_t valid = 0;
    while (valid < text.size() && (std::isalnum(static_cast<unsigned char>(text[valid])) ||
                                   text[valid] == '+' || text[valid] == '/'))
        ++valid;
    std::size_t whole = valid - valid % 4;
    if (std::memcmp(again.data(), text.data(), whole) != 0)
        std::abort();
    return 0;
}
