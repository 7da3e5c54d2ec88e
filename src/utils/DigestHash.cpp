/*
 * Computes the MD5 values of HTTP Digest authentication and reads parameters out of a challenge
 * header. digestHa1() and a caller-made ha2 feed digestResponse(), with all hashing done by
 * md5Hex(). challengeParam() scans the header from its start on every call and keeps no state.
 */
#include "utils/DigestHash.h"

#include <cstdint>
#include <cstring>

#include "utils/Md5.h"

namespace Orvane {
namespace Utils {

std::string md5Hex(const std::string& text)
{
    CMd5 md5;
    md5.update(text.data(), static_cast<std::uint32_t>(text.size()));
    // Room for 32 hex digits and a NUL; the returned string takes only the digits.
    char hash[33];
    md5.hex(hash);
    return std::string(hash, 32);
}

std::string digestHa1(const std::string& user, const std::string& realm, const std::string& password)
{
    return md5Hex(user + ":" + realm + ":" + password);
}

std::string digestResponse(const std::string& ha1, const std::string& nonce, const std::string& nc,
                           const std::string& cnonce, const std::string& qop, const std::string& ha2)
{
    // An empty qop selects the older short form, in which nc and cnonce play no part.
    if (qop.empty())
        return md5Hex(ha1 + ":" + nonce + ":" + ha2);
    return md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

namespace {

// Tab is let through. The unsigned parameter keeps bytes from 0x80 up out of the range below 0x20.
bool isControl(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

bool equalNoCase(const std::string& a, const char* b)
{
    std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        // Folds only the ASCII letters, so the result does not depend on the locale.
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// Returns 1 when found, 0 when absent and -1 when the text is malformed before a match or the
// value is not clean. value is empty unless 1 is returned, and quoted is written only then. The
// first match wins: in Digest realm="a b", nonce=xyz, the name nonce gives xyz, not quoted.
int challengeParam(const std::string& challenge, const char* name, std::string& value, bool* quoted)
{
    value.clear();
    const std::size_t n = challenge.size();
    std::size_t i = 0;
    // The scheme word.
    while (i < n && isSpace(challenge[i]))
        ++i;
    while (i < n && !isSpace(challenge[i]) && challenge[i] != ',')
        ++i;
    while (i < n) {
        while (i < n && (isSpace(challenge[i]) || challenge[i] == ','))
            ++i;
        if (i == n)
            return 0;
        std::size_t nameStart = i;
        while (i < n && challenge[i] != '=' && challenge[i] != ',' && !isSpace(challenge[i]))
            ++i;
        std::string key = challenge.substr(nameStart, i - nameStart);
        while (i < n && isSpace(challenge[i]))
            ++i;
        // A word without '=' ends the search, so in Digest realm="a", Basic realm="b" a search for
        // nonce gives -1 at Basic, while realm has already returned a.
        if (i == n || challenge[i] != '=')
            return -1;
        ++i;
        while (i < n && isSpace(challenge[i]))
            ++i;
        std::string read;
        // Judged only if the name matches, so an odd value in another parameter does no harm.
        bool clean = true;
        const bool inQuotes = i < n && challenge[i] == '"';
        if (inQuotes) {
            ++i;
            bool closed = false;
            while (i < n) {
                char c = challenge[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == n)
                        break;
                    // The backslash is dropped and the next character taken literally, so an
                    // escaped quote does not close the value.
                    c = challenge[i++];
                    // Written back unescaped between quotes.
                    if (c == '"' || c == '\\')
                        clean = false;
                }
                if (isControl(static_cast<unsigned char>(c)))
                    clean = false;
                read += c;
            }
            if (!closed)
                return -1;
        } else {
            // An unquoted value ends at a comma, space or tab and may be empty.
            while (i < n && challenge[i] != ',' && !isSpace(challenge[i])) {
                char c = challenge[i];
                if (isControl(static_cast<unsigned char>(c)) || c == '"' || c == '\\')
                    clean = false;
                read += challenge[i++];
            }
        }
        if (equalNoCase(key, name)) {
            if (!clean)
                return -1;
            value = read;
            if (quoted)
                *quoted = inQuotes;
            return 1;
        }
    }
    return 0;
}

bool fitsHeaderLine(const std::string& text)
{
    // The explicit length of 3 puts the NUL into the search set; without it the string would end
    // before it.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace Utils
}  // namespace Orvane
