/*
 * Loads a session description into an SdpContext and answers questions about it by media index.
 * parse replaces the whole content; the getters then search the context's lists on every call and
 * cache nothing. A missing media or attribute gives -1, null or a constant for "none" rather than
 * an error. Returned pointers lead into the context, so they must not be used after another parse
 * or after the parser is gone.
 */
#include "streamsvr/format/SdpParser.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Returns the first match in list order. With prefix set, name only has to begin the attribute's
// name, so "rtpmap" also finds a longer name that starts with it.
const SdpAttribute* findAttr(const std::list<SdpAttribute>& list, const char* name, bool prefix)
{
    std::size_t n = std::strlen(name);
    for (const SdpAttribute& a : list) {
        if (prefix ? std::strncmp(a.name, name, n) == 0 : std::strcmp(a.name, name) == 0)
            return &a;
    }
    return nullptr;
}

// Text beyond sdpMaxTextLength is dropped, so a codec name past that point is not found.
std::string upperCopy(const std::string& s)
{
    std::string u = s.substr(0, sdpMaxTextLength);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 0x7F can be.
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

} // namespace

CSdpParser::CSdpParser() : m_context(new SdpContext) {}

CSdpParser::~CSdpParser() { delete m_context; }

// Null text is accepted and leaves an empty description with result 0. On failure the context is
// reset again, so no half-parsed media remain visible.
int CSdpParser::parse(const char* text)
{
    sdp_reset(m_context);
    if (!text)
        return 0;
    std::string copy(text);
    // Makes sure the last line is terminated even when the text ends without a line break.
    copy += "\r\n";
    int ret = -1;
    // The length is passed on as an int; a text too large for it skips parsing and keeps ret at
    // -1.
    if (copy.size() < 0x7FFFFFF0u)
        ret = sdp_parse(m_context, copy.c_str(), static_cast<int>(copy.size()));
    if (ret != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "Parsing sdp Error:%d \n", ret);
        sdp_reset(m_context);
        return -1;
    }
    return 0;
}

// Writes the text anew on each call and returns a pointer into the context; copy it before calling
// again.
const char* CSdpParser::getSdp()
{
    sdp_write(m_context);
    return m_context->output.c_str();
}

const SdpMedia* CSdpParser::media(int index) const { return sdp_get_media(m_context, index); }

int CSdpParser::getMediaTotalNum() const { return static_cast<int>(m_context->session->media.size()); }

int CSdpParser::getSessionConnections(std::list<SdpConnection>& out) const
{
    const std::list<SdpConnection>& c = m_context->session->connections;
    if (c.empty())
        return -1;
    // Appends, so entries already in out are kept; the caller clears the list if it wants only
    // these.
    out.insert(out.end(), c.begin(), c.end());
    return 0;
}

int CSdpParser::getMediaConnections(int index, std::list<SdpConnection>& out) const
{
    const SdpMedia* m = media(index);
    if (!m || m->connections.empty())
        return -1;
    out.insert(out.end(), m->connections.begin(), m->connections.end());
    return 0;
}

int CSdpParser::getMediaPort(int index) const
{
    const SdpMedia* m = media(index);
    return m ? m->port : -1;
}

int CSdpParser::getMediaPayloadType(int index) const
{
    const SdpMedia* m = media(index);
    return m ? m->payloadType : -1;
}

const char* CSdpParser::getMediaControl(int index) const
{
    const SdpMedia* m = media(index);
    if (!m || m->control.empty())
        return nullptr;
    return m->control.c_str();
}

// Needs the control string exactly as stored, including case; the first media that has it wins.
int CSdpParser::getTrackIdByControl(const char* control) const
{
    if (!control || !*control)
        return -1;
    for (const SdpMedia& m : m_context->session->media)
        if (m.control == control)
            return m.trackId;
    return -1;
}

const char* CSdpParser::getMediaAttribute(int index, const char* name) const
{
    if (!name || !*name)
        return nullptr;
    const SdpMedia* m = media(index);
    if (!m)
        return nullptr;
    const SdpAttribute* a = findAttr(m->attributes, name, false);
    // Null means the attribute is absent; one without a value gives an empty string.
    return a ? a->value.c_str() : nullptr;
}

int CSdpParser::getMediaType(int index) const
{
    const SdpMedia* m = media(index);
    if (!m)
        return mediaOther;
    // The position in this list is the return value, and callers compare it with the media
    // constants, so the order must follow theirs.
    static const char* const kTypes[] = {"audio", "video", "text", "application", "message"};
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(m->mediaType, kTypes[i]) == 0)
            return i;
    return mediaOther;
}

// The first media of the type that has an rtpmap decides: if its codec is unknown the answer is
// none and later media are not tried. names must be upper case, since the value is upper-cased
// before the substring search.
int CSdpParser::findEncode(const char* type, const char* const* names, const int* codes, int count, int none,
                           int* index) const
{
    int pos = 0;
    for (const SdpMedia& m : m_context->session->media) {
        if (std::strcmp(m.mediaType, type) == 0) {
            const SdpAttribute* a = findAttr(m.attributes, "rtpmap", false);
            if (a) {
                std::string value = upperCopy(a->value);
                for (int i = 0; i < count; ++i) {
                    if (value.find(names[i]) != std::string::npos) {
                        // index is written only on a match. It counts media of all types, so video
                        // behind one audio media gives 1.
                        if (index)
                            *index = pos;
                        return codes[i];
                    }
                }
                return none;
            }
        }
        ++pos;
    }
    return none;
}

int CSdpParser::getVideoEncodeType(int* index) const
{
    // Matched as substrings, so "MP4" covers "MP4V-ES". kCodes runs parallel to this list and must
    // keep the same order.
    static const char* const kNames[] = {"H264", "MP4", "H265", "SVAC"};
    static const int kCodes[] = {videoH264, videoMp4, videoH265, videoSvac};
    return findEncode("video", kNames, kCodes, 4, videoNone, index);
}

int CSdpParser::getAudioEncodeType(int* index) const
{
    static const char* const kNames[] = {"PCMU", "PCMA", "MP4A-LATM", "MPEG4-GENERIC", "MPA"};
    static const int kCodes[] = {audioPcmu, audioPcma, audioAac, audioAac, audioMpa};
    return findEncode("audio", kNames, kCodes, 5, audioNone, index);
}

const SdpAttribute* CSdpParser::rtpmapPrefixAttr(int index) const
{
    const SdpMedia* m = media(index);
    return m ? findAttr(m->attributes, "rtpmap", true) : nullptr;
}

// Returns -1 without an rtpmap, 0 for an empty name (the buffer is then not written), else the
// full length of the name. "96 H264/90000" gives 4 and "H264".
int CSdpParser::getRtpmap(int index, char* name, int size) const
{
    const SdpAttribute* a = rtpmapPrefixAttr(index);
    if (!a)
        return -1;
    const char* p = a->value.c_str();
    while (*p >= '0' && *p <= '9')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* b = p;
    while (*p && *p != '/' && *p != ' ' && *p != '\r' && *p != '\n')
        ++p;
    int len = static_cast<int>(p - b);
    if (len == 0)
        return 0;
    if (name && size > 0) {
        // A long name is cut to fit with its terminator, while the return value stays uncut; a
        // result of size or more shows the cut.
        int n = len < size - 1 ? len : size - 1;
        std::memcpy(name, b, static_cast<std::size_t>(n));
        name[n] = 0;
    }
    return len;
}

int CSdpParser::getClockRate(int index) const
{
    if (!media(index)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "no media-obj found for media_index[%d]\n", index);
        return -1;
    }
    const SdpAttribute* a = rtpmapPrefixAttr(index);
    if (!a)
        return -1;
    const char* slash = std::strchr(a->value.c_str(), '/');
    // Requiring a digit after the slash rejects signs and blanks that strtol would accept.
    if (!slash || slash[1] < '0' || slash[1] > '9')
        return -1;
    long v = std::strtol(slash + 1, nullptr, 10);
    // Where long has 64 bits, a rate above the int range is refused instead of being narrowed.
    return v > 0x7FFFFFFF ? -1 : static_cast<int>(v);
}

int CSdpParser::getAudioRtpmap(int index) const
{
    const SdpMedia* m = media(index);
    if (!m || std::strcmp(m->mediaType, "audio") != 0)
        return -1;
    const SdpAttribute* a = findAttr(m->attributes, "rtpmap", false);
    if (!a)
        return 1;
    int pt = 0, rate = 0, channels = 0;
    char name[64] = {0};
    // The name is width-limited to its buffer.
    if (std::sscanf(a->value.c_str(), "%d %63[^/]/%d/%d", &pt, name, &rate, &channels) == 4)
        return channels;
    return 1;
}

int CSdpParser::getMediaDirection(int index) const
{
    const SdpMedia* m = media(index);
    if (!m)
        return dirNoMedia;
    // The first direction attribute in list order wins. Without one the media counts as sendrecv,
    // the default of SDP.
    for (const SdpAttribute& a : m->attributes) {
        if (std::strcmp(a.name, "sendrecv") == 0)
            return dirSendRecv;
        if (std::strcmp(a.name, "sendonly") == 0)
            return dirSendOnly;
        if (std::strcmp(a.name, "recvonly") == 0)
            return dirRecvOnly;
    }
    return dirSendRecv;
}

int CSdpParser::getPacketizationMode() const
{
    const SdpAttribute* a = findAttr(m_context->session->attributes, "packetization-supported", true);
    // Tests only the first two characters; a missing, empty or shorter value does not match and
    // gives 2.
    if (a && a->value.compare(0, 2, "OV") == 0)
        return 0;
    return 2;
}

int CSdpParser::isPrivateRtpPayload() const
{
    const SdpAttribute* a = findAttr(m_context->session->attributes, "rtppayload-supported", true);
    return (a && a->value.compare(0, 2, "OV") == 0) ? 1 : 0;
}

std::int8_t CSdpParser::sdp_sample_rate_code(std::uint32_t sampleRate)
{
    // The code is the position plus one: 4000 gives 1, 64000 gives 13. Inserting a rate anywhere
    // but at the end would shift the existing codes.
    static const std::uint32_t kRates[13] = {4000,  8000,  11025, 16000,  20000,  22050, 32000,
                                             44100, 48000, 96000, 128000, 192000, 64000};
    for (int i = 0; i < 13; ++i)
        if (kRates[i] == sampleRate)
            return static_cast<std::int8_t>(i + 1);
    return -1;
}

} // namespace StreamSvr
} // namespace Orvane
