#ifndef ORVANE_UTILS_MD5_H
#define ORVANE_UTILS_MD5_H

#include <cstdint>

namespace Orvane {
namespace Utils {

// MD5 digest (RFC 1321).
class CMd5
{
public:
    CMd5();
    ~CMd5();

    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    void init();
    // Null data or length 0 is ignored; after hex() a new message begins.
    void update(const void* data, std::uint32_t length);
    // Writes 32 lower-case hex characters and no NUL (hash holds 33 bytes).
    void hex(char* hash);

private:
    struct State;
    State* m_state;
};

} // namespace Utils
} // namespace Orvane

#endif
