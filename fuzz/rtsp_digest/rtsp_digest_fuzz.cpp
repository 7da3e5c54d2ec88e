// The Digest (and Basic) challenge reader on arbitrary text: byte 0 picks
// the method, the rest is the WWW-Authenticate value. An answer is either
// refused or a complete value of the scheme asked for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "streamapp/RtspClientAuth.h"

using namespace Orvane::StreamApp;

namespace {

class FuzzAuth : public RtspClientAuth
{
protected:
    std::string newCnonce() override { return "0a4f113b"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 16384)
        return 0;
    FuzzAuth auth;
    auth.setUser("admin");
    auth.setPassword("secret");
    auth.setUri("rtsp://192.168.1.108:554/cam/realmonitor?channel=1&subtype=0");
    auth.setMethod(data[0] % 11);
    auth.setChallenge(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    std::string value;
    if (!auth.getAuthorization(value))
        return 0;
    const char* prefix = auth.scheme() == RtspClientAuth::SCHEME_BASIC ? "Basic " : "Digest username=\"admin\"";
    if (value.compare(0, std::char_traits<char>::length(prefix), prefix) != 0)
        std::abort();
    if (auth.scheme() == RtspClientAuth::SCHEME_DIGEST && value.find("response=\"") == std::string::npos)
        std::abort();
    // Computed again from the same challenge: the same text.
    std::string again;
    if (!auth.getAuthorization(again) || again != value)
        std::abort();
    return 0;
}
