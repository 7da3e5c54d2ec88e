/*
 * Checks the arguments of exported calls before they are used. The numeric checks compare a value
 * with the largest one the wire can carry, while the address check parses the text as a numeric
 * IPv4 or IPv6 literal. A failed check logs a single warning with the export's name and returns
 * false, so the caller only has to test the result. No state is kept between calls.
 */
#include "api/ArgumentCheck.h"

#include <arpa/inet.h>

#include <string>

#include "infra/Log.h"
#include "streamapp/StreamSource.h"

namespace ArgumentCheck {

namespace {

bool refuse(const char* exportName, const char* argument, unsigned long long value, unsigned long long max)
{
    LUMA_LOG_STATIC(Orvane::Infra::logLevelWarn, "%s: %s %llu refused, the wire carries 0 to %llu\n", exportName,
                    argument, value, max);
    return false;
}

// Works on numeric literals only: a host name fails both parsers and gives false without a lookup.
// "[::]" is stripped to "::" first and gives true.
bool unspecified(const char* text)
{
    std::string literal = text;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    // inet_aton takes the forms a name lookup reads as numeric too ("0").
    struct in_addr v4;
    if (inet_aton(literal.c_str(), &v4) != 0)
        return v4.s_addr == 0;
    struct in6_addr v6;
    // A mapped IPv4 address counts too when its last four bytes are all zero.
    if (inet_pton(AF_INET6, literal.c_str(), &v6) == 1)
        return IN6_IS_ADDR_UNSPECIFIED(&v6)
               || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 0 && v6.s6_addr[13] == 0 && v6.s6_addr[14] == 0
                   && v6.s6_addr[15] == 0);
    return false;
}

} // namespace

bool port(const char* exportName, const char* argument, std::uint32_t value)
{
    // refuse() always returns false and runs only when the bound is exceeded, so 65535 passes
    // silently and 65536 is logged.
    return value <= 0xFFFF || refuse(exportName, argument, value, 0xFFFF);
}

bool address(const char* exportName, const char* value)
{
    if (value && *value && !unspecified(value))
        return true;
    LUMA_LOG_STATIC(Orvane::Infra::logLevelWarn, "%s: address %s%s%s refused, it names no device\n", exportName,
                    value ? "\"" : "", value ? value : "null", value ? "\"" : "");
    return false;
}

bool mediaChannel(const char* exportName, std::uint32_t value)
{
    return value <= Orvane::Stream::kMaxUrlChannel
           || refuse(exportName, "channel", value, Orvane::Stream::kMaxUrlChannel);
}

bool mediaStream(const char* exportName, std::uint32_t value)
{
    return value <= Orvane::Stream::kMaxUrlStream || refuse(exportName, "stream", value, Orvane::Stream::kMaxUrlStream);
}

} // namespace ArgumentCheck
