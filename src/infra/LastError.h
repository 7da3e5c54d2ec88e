#ifndef ORVANE_INFRA_LASTERROR_H
#define ORVANE_INFRA_LASTERROR_H

#include <cstdint>

namespace Orvane {
namespace Infra {

class CThreadSpecific;

// The calling thread's last error code; 0 when the thread never set one.
void setLastError(std::uint32_t code);
std::uint32_t getLastError();

// Error texts by code. A null text stores an empty text. The text returned by
// getErrorMessage stays valid for the library's life, even after the code's
// text was replaced; an unknown code gives an empty string, never null.
bool setErrorMessage(std::uint32_t code, const char* text);
const char* getErrorMessage(std::uint32_t code);

// Per-thread slot holding the id of the component client the thread last
// selected (0 when none); the component framework reads and writes it.
CThreadSpecific& currentClientSlot();

} // namespace Infra
} // namespace Orvane

#endif
