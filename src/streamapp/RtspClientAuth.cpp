/*
 * Builds the text of an Authorization value from the stored credentials and the server's
 * challenge. setChallenge() keeps the challenge as raw text, and getAuthorization() looks at it
 * afresh on each call, going to basic() or digest() by its first word. For Digest, readChallenge()
 * fills the parameter fields and resets the nonce count and client nonce, and digest() then hashes
 * them with the user, password, method and URI. The method and URI must therefore be set for the
 * request about to be sent before the value is asked for.
 */
#include "streamapp/RtspClientAuth.h"

#include <cstring>

#include "infra/Time.h"
#include "streamapp/RtspMethod.h"
#include "streamapp/RtspText.h"
#include "streamsvr/format/StreamLog.h"
#include "utils/Base64.h"
#include "utils/DigestHash.h"
#include "utils/Md5.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;
using namespace Detail;

namespace {

// Limit in characters for each of the two halves of a Digest value, checked separately in
// digest().
const int kValueMax = 2047;

bool equalNoCase(const std::string& a, const char* b)
{
    // Comparing the lengths first makes this a whole-word match: "Digest" equals "DIGEST",
    // "Digests" does not.
    std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (lowerChar(a[i]) != lowerChar(b[i]))
            return false;
    return true;
}

void wipe(std::string& s)
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores; clear() alone would leave the characters in the buffer.
    volatile char* p = s.empty() ? nullptr : &s[0];
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

}  // namespace

RtspClientAuth::RtspClientAuth() : m_nc(0), m_scheme(SCHEME_NONE) {}

RtspClientAuth::~RtspClientAuth()
{
    // The string destructors free their memory without clearing it, so the password and the hash
    // derived from it are zeroed here first.
    wipe(m_password);
    wipe(m_sessionHa1.value);
}

void RtspClientAuth::setPassword(const std::string& password)
{
    // Zeroed before the assignment, which may move to another buffer or overwrite just part of the
    // old text.
    wipe(m_password);
    m_password = password;
}

void RtspClientAuth::setMethod(int method)
{
    switch (method) {
    case RTSP_DESCRIBE:
    case RTSP_SETUP:
    case RTSP_PLAY:
    case RTSP_PAUSE:
    case RTSP_TEARDOWN:
    case RTSP_SET_PARAMETER:
    case RTSP_GET_PARAMETER: m_method = rtspKeyword(method); break;
    // An unlisted code is hashed as OPTIONS, so a request of another method needs setMethodText()
    // instead.
    default: m_method = "OPTIONS"; break;
    }
}

int RtspClientAuth::detectScheme(const std::string& challenge)
{
    std::size_t b = 0;
    while (b < challenge.size() && isSpaceChar(challenge[b]))
        ++b;
    // The scheme is the first run of visible ASCII characters: " Digest realm=..." gives "Digest".
    // The run stops at 126 characters, far longer than either known name, so a cut word matches
    // neither.
    std::size_t e = b;
    while (e < challenge.size() && e - b < 126 && static_cast<unsigned char>(challenge[e]) >= 33 &&
           static_cast<unsigned char>(challenge[e]) <= 126)
        ++e;
    std::string word = challenge.substr(b, e - b);
    if (equalNoCase(word, "BASIC"))
        return SCHEME_BASIC;
    if (equalNoCase(word, "DIGEST"))
        return SCHEME_DIGEST;
    return SCHEME_NONE;
}

void RtspClientAuth::setChallenge(const std::string& challenge)
{
    m_challenge = challenge;
    m_scheme = detectScheme(challenge);
}

std::string RtspClientAuth::newCnonce()
{
    std::uint64_t us = Infra::CTime::getCurrentMicroSecond();
    unsigned char bytes[8];
    // Shifting by 8 bits a step puts the lowest byte first whatever the machine's byte order: a
    // clock of 0x0102 gives 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(us >> (8 * i));
    Utils::CMd5 md5;
    md5.update(bytes, sizeof bytes);
    // 32 hex digits and the terminator.
    char hash[33];
    md5.hex(hash);
    return std::string(hash, 32);
}

bool RtspClientAuth::getAuthorization(std::string& value)
{
    // Refused before value is cleared, so with no user name the caller's text stays as it was; the
    // later failures leave it empty.
    if (m_user.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "user info not set, error.\n");
        return false;
    }
    value.clear();
    m_scheme = detectScheme(m_challenge);
    switch (m_scheme) {
    case SCHEME_BASIC: return basic(value);
    case SCHEME_DIGEST: return digest(value);
    default:
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "WWWAuthenticate info error:%s\n", m_challenge.c_str());
        return false;
    }
}

bool RtspClientAuth::basic(std::string& value)
{
    // Never cut: a cut text would send other credentials than the owner's.
    std::string plain = m_user + ":" + m_password;
    // The cap keeps the size within int. It cannot let a long text through, since 65536 bytes
    // already encode to over 87000 characters and are refused below.
    int need = Infra::base64EncodeLen(static_cast<int>(plain.size() < 0x10000 ? plain.size() : 0x10000));
    if (need >= 2048) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "usrname and passwd length:%d is too long \n", need);
        wipe(plain);
        return false;
    }
    char encoded[2048];
    Infra::base64Encode(encoded, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    wipe(plain);
    value = "Basic ";
    value += encoded;
    // Base64 is readable by anyone, so the stack copy is cleared just like the plain text.
    std::memset(encoded, 0, sizeof encoded);
    return true;
}

bool RtspClientAuth::readChallenge()
{
    // The two arrays run in parallel: names[i] is stored in *params[i], so an entry added to one
    // needs its partner at the same place in the other.
    Param* const params[] = {&m_realm, &m_domain, &m_nonce, &m_opaque, &m_stale, &m_algorithm, &m_qop};
    static const char* const names[] = {"realm", "domain", "nonce", "opaque", "stale", "algorithm", "qop"};
    bool unsafe = false;
    for (std::size_t i = 0; i < sizeof params / sizeof params[0]; ++i) {
        Param& p = *params[i];
        p = Param();
        // Only quoted values are taken; an unquoted one counts as absent.
        bool quoted = false;
        int found = Utils::challengeParam(m_challenge, names[i], p.value, &quoted);
        p.set = found == 1 && quoted;
        if (!p.set)
            p.value.clear();
        // A negative result for one parameter marks the whole challenge, even if that parameter is
        // optional.
        unsafe = unsafe || found < 0;
    }
    // The count and client nonce belong to one reading of the challenge. As digest() reads it on
    // each call, a value that carries a count carries 1, with a new client nonce.
    m_nc = 0;
    m_cnonce = Param();
    wipe(m_sessionHa1.value);
    m_sessionHa1 = Param();
    // A value that would leave its header line (or a broken list) refuses
    // the whole challenge: nothing of it is written into a request.
    if (unsafe || !m_realm.set || !m_nonce.set) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "invalid auth from svr:%s\n", m_challenge.c_str());
        return false;
    }
    // An absent algorithm passes and is hashed as plain MD5; a quoted "SHA-256" is refused.
    if (m_algorithm.set && !equalNoCase(m_algorithm.value, "MD5") && m_algorithm.value != "MD5-sess") {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "invalid auth from algorithm svr:%s\n", m_challenge.c_str());
        return false;
    }
    // A list such as "auth,auth-int" offers a choice: answer with one token,
    // "auth" before "auth-int"; a list with neither gives no qop.
    if (m_qop.set) {
        std::string chosen;
        std::size_t at = 0;
        // For "auth-int, auth" the first pass keeps "auth-int" and moves to 9, past the comma; the
        // second trims " auth", which replaces it and ends the loop. The last token sets the
        // position to size + 1, so the loop ends there too, also after an empty list.
        while (at <= m_qop.value.size()) {
            std::size_t end = m_qop.value.find(',', at);
            if (end == std::string::npos)
                end = m_qop.value.size();
            std::size_t b = at, e = end;
            while (b < e && isSpaceChar(m_qop.value[b]))
                ++b;
            while (e > b && isSpaceChar(m_qop.value[e - 1]))
                --e;
            std::string token = m_qop.value.substr(b, e - b);
            if (equalNoCase(token, "auth")) {
                chosen = token;
                break;
            }
            if (chosen.empty() && equalNoCase(token, "auth-int"))
                chosen = token;
            at = end + 1;
        }
        // With no usable token qop counts as absent, and digest() answers in the form without qop.
        m_qop.set = !chosen.empty();
        m_qop.value = chosen;
    }
    return true;
}

bool RtspClientAuth::digest(std::string& value)
{
    if (!readChallenge())
        return false;
    if (!m_realm.set) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "Digest Authentication: Mandatory 'realm' value not available \n");
        return false;
    }
    // One copy serves both the hash and the header, since the server checks the response against
    // the URI it is sent.
    const std::string uri = m_uri.empty() ? std::string("/") : m_uri;
    // The user name and the URI stand in the header line as they are.
    if (!Utils::fitsHeaderLine(m_user) || !Utils::fitsHeaderLine(uri)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "Digest Authentication: user name or uri holds a line end\n");
        return false;
    }
    std::string ha1 = m_sessionHa1.set ? m_sessionHa1.value : Utils::digestHa1(m_user, m_realm.value, m_password);
    if (m_algorithm.set && equalNoCase(m_algorithm.value, "MD5-sess")) {
        // The client nonce has to exist before HA1 is finished, because MD5-sess hashes it in.
        if (!m_cnonce.set && m_nc == 0) {
            m_cnonce.set = true;
            m_cnonce.value = newCnonce();
            m_nc = 1;
        }
        ha1 = Utils::md5Hex(ha1 + ":" + m_nonce.value + ":" + m_cnonce.value);
        m_sessionHa1.set = true;
        m_sessionHa1.value = ha1;
    }
    const bool authInt = m_qop.set && equalNoCase(m_qop.value, "auth-int");
    std::string ha2 = Utils::md5Hex(m_method + ":" + uri + (authInt ? ":" + Utils::md5Hex("") : std::string()));
    // Skipped when MD5-sess already made the client nonce: HA1, the response and the header must
    // all carry the same one.
    if (m_qop.set && !m_cnonce.set && m_nc == 0) {
        m_cnonce.set = true;
        m_cnonce.value = newCnonce();
        m_nc = 1;
    }
    std::string nc;
    // Eight hex digits, so 1 becomes "00000001"; the same text goes into the hash and the header.
    appendf(nc, "%08x", m_nc);
    std::string response = m_qop.set
        ? Utils::digestResponse(ha1, m_nonce.value, nc, m_cnonce.value, m_qop.value, ha2)
        : Utils::digestResponse(ha1, m_nonce.value, std::string(), std::string(), std::string(), ha2);
    // HA1 can stand in for the password when computing responses, so it is not left in memory.
    wipe(ha1);

    std::string head;
    appendf(head, "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"", m_user.c_str(),
            m_realm.value.c_str(), m_nonce.value.c_str(), uri.c_str(), response.c_str());
    std::string optional;
    if (m_algorithm.set)
        optional += "algorithm=\"" + m_algorithm.value + "\", ";
    if (m_cnonce.set)
        optional += "cnonce=\"" + m_cnonce.value + "\", ";
    if (m_opaque.set)
        optional += "opaque=\"" + m_opaque.value + "\", ";
    if (m_qop.set)
        optional += "qop=\"" + m_qop.value + "\", ";
    if (m_nc != 0)
        optional += "nc=\"" + nc + "\"";
    // Each half may have up to 2047 characters, so with the ", " between them the value can reach
    // 4096. It is refused rather than cut, and value stays empty.
    if (head.size() > static_cast<std::size_t>(kValueMax) || optional.size() > static_cast<std::size_t>(kValueMax)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "Digest value too long, challenge:%s\n", m_challenge.c_str());
        return false;
    }
    value = head;
    if (!optional.empty())
        value += ", " + optional;
    return true;
}

}  // namespace StreamApp
}  // namespace Orvane
