#ifndef ORVANE_API_ARGUMENTCHECK_H
#define ORVANE_API_ARGUMENTCHECK_H

#include <cstdint>

// Export arguments that the wire cannot carry are refused, never cut or
// wrapped into another value. Each check that fails leaves one warning
// naming the export (its __func__) and the argument.
namespace ArgumentCheck {

// A TCP or UDP port: 0 to 65535.
bool port(const char* exportName, const char* argument, std::uint32_t value);
// A device address: given, not empty, and not the unspecified address
// (0.0.0.0 or ::, in any numeric form), which would reach the local host.
bool address(const char* exportName, const char* value);
// A media channel its stream URL carries (0 to 0x7FFFFFFE).
bool mediaChannel(const char* exportName, std::uint32_t value);
// A live stream number its stream URL carries (0 to 6).
bool mediaStream(const char* exportName, std::uint32_t value);

} // namespace ArgumentCheck

#endif
