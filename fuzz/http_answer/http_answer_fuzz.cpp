// The HTTP clients' answer readers on arbitrary device text: the status
// code, the header's body length and the port of a TLS redirect. The first
// byte picks how much of a host name the redirect is matched against.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/CGClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string host = std::string("192.168.100.200").substr(0, data[0] % 16);
    // An exact-size copy, so reading past the answer is caught.
    std::vector<char> text(data + 1, data + size);
    const int length = static_cast<int>(text.size());
    const char* p = text.empty() ? "" : text.data();

    int code = CCGClient::responseCode(p, length);
    if (code < 0 || code > 999)
        std::abort();

    int expected = CCGClient::parseHeader(p, length);
    if (expected < -1)
        std::abort();
    if (expected >= 0 && memmem(p, static_cast<size_t>(length), "\r\n\r\n", 4) == nullptr)
        std::abort();

    unsigned port = CCGClient::redirectPort(p, length, host);
    if (port == 0 || port > 65535)
        std::abort();
    return 0;
}
