/*
 * Turns raw bytes into lower-case hex text, high nibble first, so the two bytes 0x0A 0xFF become
 * "0aff".
 */
#ifndef LUMA_TESTS_SUPPORT_RPCTESTUTIL_H
#define LUMA_TESTS_SUPPORT_RPCTESTUTIL_H

#include <mutex>
#include <string>

#include "support/FoundationTestSupport.h"

namespace RpcTest {

inline std::string hex(const void* data, size_t n)
{
    static const char d[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(d[p[i] >> 4]);
        out.push_back(d[p[i] & 15]);
    }
    return out;
}

} // namespace RpcTest

#endif
