/*
 * Turns the attributes of a parsed session description into values a depacketiser or decoder can
 * use: codec kinds, rates, channel counts and binary configuration. A codec query first gets an
 * encoding name, from the rtpmap or else from the static payload table, and then looks it up in
 * the video or audio name table. A rate comes from the rtpmap, then the static table, then the AAC
 * configuration. The configuration getters search the media themselves and decode base64 or hex
 * into the caller's buffer. The only state is a borrowed parser pointer, which may be null and
 * otherwise must outlive the helper.
 */
#include "streamsvr/format/SdpHelper.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "streamsvr/format/StreamLog.h"
#include "utils/Base64.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// What a payload type number implies when the media has no usable rtpmap: a media with payload
// type 0 and no rtpmap reads as PCMU at 8000 Hz.
struct StaticPayload
{
    int payloadType;
    int clockRate;
    const char* name;
};

// encodingName copies a name from here into a 64-byte buffer without a length check, so a new
// entry must stay below 64 characters.
const StaticPayload kStaticPayloads[20] = {
    {0, 8000, "PCMU"},   {1, 8000, "1016"},   {2, 8000, "G721"},   {3, 8000, "GSM"},    {5, 8000, "DVI4"},
    {6, 16000, "DVI4"},  {7, 8000, "LPC"},    {8, 8000, "PCMA"},   {9, 8000, "G722"},   {10, 44100, "L16"},
    {11, 44100, "L16"},  {14, 90000, "MPA"},  {15, 8000, "G728"},  {25, 90000, "CelB"}, {26, 90000, "JPEG"},
    {28, 90000, "nv"},   {31, 90000, "H261"}, {32, 90000, "MPV"},  {33, 90000, "MP2T"}, {98, 90000, "H265"},
};

// Maps the start of an encoding name to its own-format code. The array size below must equal the
// number of entries: a spare slot would hold a null name, which the lookup passes to strlen.
struct AudioName
{
    const char* name;
    std::uint8_t code;
};

// Searched in order, by prefix: "PCMU" is found before "PCM".
const AudioName kAudioNames[23] = {
    {"G711", 7},     {"G729", 8},    {"ADPCM", 9},      {"G.711U", 10},        {"G.711Mu", 10},
    {"PCMU", 10},    {"G721", 11},   {"PCM8_VWIS", 12}, {"MS_ADPCM", 13},      {"G.711A", 14},
    {"PCMA", 14},    {"PCM16", 16},  {"PCM", 16},       {"L16", 16},           {"G723.1", 25},
    {"MPEG4-GENERIC", 26}, {"G726-40", 27}, {"G726-32", 28}, {"G726-24", 29}, {"G726-16", 30},
    {"MPA", 31},     {"vorbis", 32}, {"G7221", 34},
};

// code is the own-format code and kind the RTP encode type, with the same numbers as the rtpEnc
// constants in Rtp2Frame.h. The two are independent: H264 and H264-SVC share code 2 but have kinds
// 1 and 8.
struct VideoName
{
    const char* name;
    std::uint8_t code;
    int kind;
};

// Compared as whole names, so unlike in the audio table the order does not matter: "H264" does not
// catch "H264-SVC".
const VideoName kVideoNames[7] = {
    {"H264", 2, 1}, {"H264-SVC", 2, 8}, {"MPEG4", 1, 2}, {"MP4V-ES", 1, 2},
    {"JPEG", 5, 3}, {"MP2T", 9, 4},     {"H265", 12, 7},
};

const StaticPayload* staticPayload(int pt)
{
    for (const StaticPayload& s : kStaticPayloads)
        if (s.payloadType == pt)
            return &s;
    return nullptr;
}

bool startsNoCase(const char* s, const char* prefix)
{
    return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// The value behind key in an fmtp value, up to a delimiter, at most max
// characters. searchFrom skips the value's first characters.
bool fmtpValue(const std::string& attr, const char* key, std::size_t searchFrom, std::size_t max,
               std::string& out)
{
    if (attr.size() <= searchFrom)
        return false;
    // A plain, case-sensitive substring search. The key carries its own "=", so the value begins
    // right after the match: "96 config=1190;mode=x" with key "config=" gives "1190".
    std::size_t at = attr.find(key, searchFrom);
    if (at == std::string::npos)
        return false;
    std::size_t b = at + std::strlen(key);
    std::size_t e = attr.find_first_of("\",; \r\n", b);
    if (e == std::string::npos)
        e = attr.size();
    // A longer value is cut without any sign to the caller, so callers choose max such that a cut
    // value fails their own length check.
    if (e - b > max)
        e = b + max;
    out = attr.substr(b, e - b);
    // True means the key was found; the value may still be empty, as in "config=;".
    return true;
}

int hexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Two hex digits as one byte; false for any other character.
bool hexByte(char hi, char lo, std::uint8_t& out)
{
    int h = hexNibble(hi), l = hexNibble(lo);
    // Both digits are checked before out is written, so a bad pair leaves it as it was.
    if (h < 0 || l < 0)
        return false;
    out = static_cast<std::uint8_t>(h << 4 | l);
    return true;
}

} // namespace

// The code table lives in the parser so that there is only one: 8000 Hz gives 2, 44100 Hz gives 8.
std::int8_t sampleRateToCode(std::uint32_t sampleRate) { return CSdpParser::sdp_sample_rate_code(sampleRate); }

std::uint32_t getAACSampleRate(int index)
{
    static const std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                             22050, 16000, 12000, 11025, 8000,  7350};
    // The index comes from a 4-bit field, so 13 to 15 can arrive here and must not reach the
    // 13-entry table.
    if (index < 0 || index > 12 || index == 11)
        return 8000;
    return kRates[index];
}

int CSdpHelper::getMediaTotalNum() const { return m_parser ? m_parser->getMediaTotalNum() : 0; }

int CSdpHelper::getMediaNumByType(int type) const
{
    if (!m_parser)
        return 0;
    int n = 0;
    // Each comparison adds 0 or 1, so the sum is the number of media of that type.
    for (int i = 0; i < m_parser->getMediaTotalNum(); ++i)
        n += m_parser->getMediaType(i) == type;
    return n;
}

int CSdpHelper::getMediaField(int index) const { return m_parser ? m_parser->getMediaPayloadType(index) : -1; }

int CSdpHelper::getMediaDirection(int index) const
{
    // Without a parser the answer is the one the parser gives for an index that has no media.
    return m_parser ? m_parser->getMediaDirection(index) : CSdpParser::dirNoMedia;
}

// Requires a non-null m_parser; getPayload checks it before calling. The name is empty whenever
// false is returned.
bool CSdpHelper::encodingName(int index, char* name) const
{
    name[0] = 0;
    // An rtpmap wins over the static table, because a session may bind its own name to a number.
    // Both -1 (no rtpmap) and 0 (empty name) go on to the table.
    if (m_parser->getRtpmap(index, name, 64) > 0)
        return true;
    int pt = m_parser->getMediaPayloadType(index);
    if (pt < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get payload type  failed, index=%d\n", index);
        return false;
    }
    const StaticPayload* s = staticPayload(pt);
    if (!s) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get payload name  failed, index=%d\n", index);
        return false;
    }
    std::strcpy(name, s->name);
    return true;
}

// Finds the encoding name, then translates it according to the media type. mediaKind and code may
// be null. mediaKind is set as soon as the type is known, code only on success.
int CSdpHelper::getPayload(int index, std::uint32_t* mediaKind, std::uint8_t* code) const
{
    if (!m_parser || !m_parser->media(index))
        return -1;
    char name[64];
    if (!encodingName(index, name))
        return -1;
    int kind = -1;
    std::uint8_t own = 0;
    // Text, message and unrecognised media types end in the default case and give -1 with neither
    // output written.
    switch (m_parser->getMediaType(index)) {
    case CSdpParser::mediaVideo: {
        if (mediaKind)
            *mediaKind = mediaKindVideo;
        // An unlisted video codec is logged but is not a failure: it returns kind 0 and code 0, so
        // callers must tell 0 from -1.
        kind = 0;
        bool found = false;
        for (const VideoName& v : kVideoNames) {
            if (strcasecmp(name, v.name) == 0) {
                own = v.code;
                kind = v.kind;
                found = true;
                break;
            }
        }
        if (!found)
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "%s:%d :Not Support Video ForMat:%s\n", __FILE__, __LINE__,
                              name);
        break;
    }
    case CSdpParser::mediaAudio: {
        if (mediaKind)
            *mediaKind = mediaKindAudio;
        // Code 10, the one for PCMU, stands unless a table entry matches. The match is by prefix,
        // so "G726-32" gives 28 and an unknown name keeps 10.
        own = 10;
        for (const AudioName& a : kAudioNames) {
            if (startsNoCase(name, a.name)) {
                own = a.code;
                break;
            }
        }
        // The kind compares the whole name, unlike the code above. Names without a kind of their
        // own fall under 11: PCMA, for example, gives code 14 and kind 11.
        if (strcasecmp(name, "MPA") == 0)
            kind = 12;
        else if (strcasecmp(name, "MPEG4-GENERIC") == 0)
            kind = 14;
        else if (strcasecmp(name, "L16") == 0)
            kind = 16;
        else if (strcasecmp(name, "vorbis") == 0)
            kind = 17;
        else
            kind = 11;
        break;
    }
    case CSdpParser::mediaApplication:
        if (mediaKind)
            *mediaKind = mediaKindApplication;
        own = 0;
        // Data tracks are told apart by name only: 5 for assist frames, 6 for everything else.
        kind = startsNoCase(name, "stream-assist-frame") ? 5 : 6;
        break;
    default:
        return -1;
    }
    if (code)
        *code = own;
    return kind;
}

// Requires a non-null m_parser. Dynamic payload types such as 96 are not in the table and give -1.
int CSdpHelper::staticClockRate(int index) const
{
    int pt = m_parser->getMediaPayloadType(index);
    if (pt < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get payload type  failed, index=%d\n", index);
        return -1;
    }
    const StaticPayload* s = staticPayload(pt);
    return s ? s->clockRate : -1;
}

int CSdpHelper::getClockRate(int index) const
{
    if (!m_parser)
        return -1;
    // The parser answers -1 for a missing rtpmap as well as for one without a readable rate, and
    // both cases go on to the static table.
    int rate = m_parser->getClockRate(index);
    if (rate >= 0)
        return rate;
    if (!m_parser->media(index))
        return -1;
    return staticClockRate(index);
}

// Never fails: when no source gives a rate it logs and returns a default, so a caller that must
// notice a missing rate needs getClockRate.
int CSdpHelper::getSample(int index) const
{
    int rate = getClockRate(index);
    // Reached for an AAC rtpmap without a rate, such as "97 MPEG4-GENERIC". parseAACSdp takes no
    // index; it reads the first such media that has a config value.
    if (rate < 0 && m_parser) {
        std::uint32_t kind = 0xFFFFFFFFu;
        if (getPayload(index, &kind, nullptr) == 14 && kind == mediaKindAudio) {
            std::uint32_t r = 0, ch = 0;
            if (parseAACSdp(&r, &ch) == 0)
                rate = static_cast<int>(r);
        }
    }
    if (rate < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "getSample error \n");
        int type = m_parser ? m_parser->getMediaType(index) : CSdpParser::mediaOther;
        // Video, application and other existing media default to 90000 Hz; audio, a missing media
        // and a missing parser default to 8000 Hz.
        bool audio = type == CSdpParser::mediaAudio || !m_parser || !m_parser->media(index);
        return audio ? 8000 : 90000;
    }
    return rate;
}

int CSdpHelper::getAudioToneNum(int index) const
{
    int channels = -1;
    if (m_parser) {
        std::uint32_t kind = 0xFFFFFFFFu;
        int payload = getPayload(index, &kind, nullptr);
        // For AAC the channel count is taken from the decoder configuration and the rtpmap is not
        // consulted. If the configuration cannot be parsed, channels stays -1 and the result is 1.
        if (payload == 14 && kind == mediaKindAudio) {
            std::uint32_t r = 0, ch = 0;
            if (parseAACSdp(&r, &ch) == 0)
                channels = static_cast<int>(ch);
        } else {
            channels = m_parser->getAudioRtpmap(index);
        }
    }
    if (channels < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "getAudioToneNum error \n");
        return 1;
    }
    return channels;
}

// Writes the parameter sets of all video media one after another, each behind a 4-byte start code,
// and returns the bytes written. A 10-byte SPS and a 4-byte PPS give 22, with sps at buf + 4 and
// pps at buf + 18. On 0 the buffer and out may already be partly filled, so the return value
// decides. Fields of out whose set is not found are not touched.
std::uint32_t CSdpHelper::getH264ParameterSets(std::uint8_t* buf, int size, H264ParamSets* out) const
{
    if (!m_parser || !buf || size <= 0)
        return 0;
    static const char kKey[] = "sprop-parameter-sets=";
    std::uint32_t written = 0;
    for (int i = 0; i < m_parser->getMediaTotalNum(); ++i) {
        if (m_parser->getMediaType(i) != CSdpParser::mediaVideo)
            continue;
        const char* fmtp = m_parser->getMediaAttribute(i, "fmtp");
        if (!fmtp)
            continue;
        const char* at = std::strstr(fmtp, kKey);
        if (!at)
            continue;
        const char* b = at + sizeof kKey - 1;
        // The value ends at the next fmtp parameter. Commas inside it separate the sets, and "="
        // may be base64 padding, so neither can end it.
        const char* e = std::strchr(b, ';');
        std::string value = e ? std::string(b, static_cast<std::size_t>(e - b)) : std::string(b);
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // After the last piece start moves one past the end, which stops the loop. A trailing
            // comma leaves start equal to the size and yields one empty piece.
            start = comma == std::string::npos ? value.size() + 1 : comma + 1;
            int bound = Infra::base64DecodeLen(piece.c_str());
            // The decoded bound is checked before decoding into the fixed stack buffer; one
            // oversized set gives up the whole result.
            if (bound >= scratchSize) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "base64len:%d is too long, buflen:%d \n", bound,
                                  static_cast<int>(scratchSize));
                return 0;
            }
            std::uint8_t scratch[scratchSize];
            int n = Infra::base64Decode(scratch, sizeof scratch, piece.c_str());
            if (n <= 0)
                continue;
            // Computed in 64 bits so that the sum cannot wrap; the 4 is the start code.
            if (static_cast<std::uint64_t>(size) < static_cast<std::uint64_t>(written) + n + 4)
                return 0;
            std::uint8_t* dst = buf + written;
            dst[0] = 0;
            dst[1] = 0;
            dst[2] = 0;
            dst[3] = 1;
            std::memcpy(dst + 4, scratch, static_cast<std::size_t>(n));
            // The low five bits of the first NAL byte are its type, 7 for SPS and 8 for PPS. Sets
            // of other types stay in the buffer without being reported, and a later set of the
            // same type replaces the earlier one in out.
            int type = scratch[0] & 0x1F;
            if (out && type == 7) {
                out->sps = dst + 4;
                out->spsLength = static_cast<std::uint32_t>(n);
            } else if (out && type == 8) {
                out->pps = dst + 4;
                out->ppsLength = static_cast<std::uint32_t>(n);
            }
            written += static_cast<std::uint32_t>(n) + 4;
        }
    }
    return written;
}

// The first video media with a config value decides the result: a malformed value returns 0 and
// later media are not tried. buf may be partly overwritten by then.
std::uint32_t CSdpHelper::getMpeg4Config(std::uint8_t* buf, int size, CodecConfig* out) const
{
    if (!m_parser || !buf || size <= 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invlaid param! size: %d buf is %s sdpParser is %s\n", size,
                          buf ? "Valid Param" : "NULL", m_parser ? "Valid Param" : "NULL");
        return 0;
    }
    for (int i = 0; i < m_parser->getMediaTotalNum(); ++i) {
        if (m_parser->getMediaType(i) != CSdpParser::mediaVideo)
            continue;
        const char* fmtp = m_parser->getMediaAttribute(i, "fmtp");
        std::string value;
        if (!fmtp || !fmtpValue(fmtp, "config=", 1, 1023, value))
            continue;
        // Two digits make one byte. The limit of 1023 characters is odd, so a value cut by it
        // fails the parity check below instead of passing as a shorter configuration; at most 511
        // bytes result.
        std::size_t count = value.size() / 2;
        if (count == 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "mpeg4 config size is zero!\n");
            return 0;
        }
        // A half byte or a non-hex character is a malformed configuration: a
        // decoder fed guessed bytes would only fail later and less clearly.
        if (value.size() % 2 != 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "mpeg4 config has an odd number of digits: %s\n", value.c_str());
            return 0;
        }
        if (static_cast<std::size_t>(size) < count) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "mpeg4 config attr size is short, need size:%d, actual: %d\n",
                              static_cast<int>(count), size);
            return 0;
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (!hexByte(value[2 * k], value[2 * k + 1], buf[k])) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "mpeg4 config is not hex: %s\n", value.c_str());
                return 0;
            }
        }
        if (out) {
            out->data = buf;
            out->length = static_cast<std::uint16_t>(count);
        }
        return static_cast<std::uint32_t>(count);
    }
    return 0;
}

// Reads rate and channels from the first two bytes of the AAC configuration; either pointer may be
// null. A media without a config value is passed over, but a malformed one ends the search with
// -1.
int CSdpHelper::parseAACSdp(std::uint32_t* sampleRate, std::uint32_t* channels) const
{
    if (!m_parser)
        return -1;
    for (int i = 0; i < m_parser->getMediaTotalNum(); ++i) {
        char name[64] = {0};
        if (m_parser->getRtpmap(i, name, sizeof name) <= 0 || !startsNoCase(name, "MPEG4-GENERIC"))
            continue;
        const char* fmtp = m_parser->getMediaAttribute(i, "fmtp");
        std::string value;
        if (!fmtp || !fmtpValue(fmtp, "config=", 1, 127, value))
            continue;
        std::uint8_t b0 = 0, b1 = 0;
        // The lengths are tested first so that the four characters read here exist. A fifth
        // character is accepted and ignored.
        if ((value.size() != 4 && value.size() != 5) || !hexByte(value[0], value[1], b0) ||
            !hexByte(value[2], value[3], b1)) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "parseAACSdp error,config=%s \n", value.c_str());
            return -1;
        }
        // The two bytes hold 5 bits of object type, 4 bits of rate index and 4 bits of channels.
        // "1190" gives 0x11 and 0x90: index (1 << 1) | 1 = 3, which is 48000 Hz, and 0x90 >> 3 =
        // 18, & 15 = 2 channels.
        if (channels)
            *channels = (b1 >> 3) & 15;
        if (sampleRate)
            *sampleRate = getAACSampleRate(((b0 & 7) << 1) | (b1 >> 7));
        return 0;
    }
    return -1;
}

// Returns 0 on success and -1 on failure, not a byte count like the H.264 and MPEG-4 getters; the
// length is available only through out.
int CSdpHelper::getVorbisConfig(std::uint8_t* buf, int size, CodecConfig* out) const
{
    if (!buf || size < 1) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "parser vorbis sdp fail,buf:%p,size:%d \n",
                          static_cast<void*>(buf), size);
        return -1;
    }
    static const char kKey[] = "configuration=";
    for (int i = 0; m_parser && i < m_parser->getMediaTotalNum(); ++i) {
        char name[64] = {0};
        if (m_parser->getRtpmap(i, name, sizeof name) <= 0 || !startsNoCase(name, "vorbis"))
            continue;
        const char* fmtp = m_parser->getMediaAttribute(i, "fmtp");
        const char* at = fmtp ? std::strstr(fmtp, kKey) : nullptr;
        if (!at)
            continue;
        const char* v = at + sizeof kKey - 1;
        std::size_t rest = std::strlen(v);
        if (rest <= 1 || *v == ';') {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "parser vorbis sdp fail,configuration is null,fmp_const:%s\n", fmtp);
            return -1;
        }
        int bound = Infra::base64DecodeLen(v);
        // Tested before decoding, so a size equal to the bound is refused as well.
        if (bound >= size) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "parser vorbis sdp fail,len:%d is larger than size:%d \n",
                              bound, size);
            return -1;
        }
        int n = Infra::base64Decode(buf, static_cast<std::size_t>(size), v);
        if (n < 0)
            return -1;
        if (out) {
            out->data = buf;
            // The length field has 16 bits; the cap keeps a larger count from wrapping to a small
            // one, as 65540 would to 4.
            out->length = static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
        }
        return 0;
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "not find vorbis fmtp attrubite \n");
    return -1;
}

} // namespace StreamSvr
} // namespace Orvane
