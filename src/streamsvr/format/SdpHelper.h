// Codec questions over a parsed session description: the codec of a media
// and its own-format code, clock rate, channels, direction and the decoder
// configuration of its "fmtp" attribute. Reads the parser, never changes it.
#ifndef ORVANE_STREAMSVR_FORMAT_SDPHELPER_H
#define ORVANE_STREAMSVR_FORMAT_SDPHELPER_H

#include <cstdint>

#include "streamsvr/format/SdpParser.h"

namespace Orvane {
namespace StreamSvr {

// H.264 parameter sets decoded into a caller's buffer (pointers into it).
struct H264ParamSets
{
    const std::uint8_t* sps;
    std::uint32_t spsLength;
    const std::uint8_t* pps;
    std::uint32_t ppsLength;
};

// A configuration blob decoded into a caller's buffer.
struct CodecConfig
{
    const std::uint8_t* data;
    std::uint16_t length;
};

// Own-format code of an audio sample rate in Hz, -1 for a rate not listed.
std::int8_t sampleRateToCode(std::uint32_t sampleRate);
// AAC sampling-frequency index to Hz (8000 for reserved indexes).
std::uint32_t getAACSampleRate(int index);

class CSdpHelper
{
public:
    enum { mediaKindAudio = 0, mediaKindVideo = 1, mediaKindApplication = 3 };
    enum { scratchSize = 2048 };

    explicit CSdpHelper(const CSdpParser* parser) : m_parser(parser) {}

    int getMediaTotalNum() const;
    int getMediaNumByType(int type) const;
    int getMediaField(int index) const;
    int getMediaDirection(int index) const;
    // The payload kind (RTP encode type) of the media, or -1.
    int getPayload(int index, std::uint32_t* mediaKind, std::uint8_t* code) const;
    int getClockRate(int index) const;
    int getSample(int index) const;
    int getAudioToneNum(int index) const;
    std::uint32_t getH264ParameterSets(std::uint8_t* buf, int size, H264ParamSets* out) const;
    std::uint32_t getMpeg4Config(std::uint8_t* buf, int size, CodecConfig* out) const;
    int parseAACSdp(std::uint32_t* sampleRate, std::uint32_t* channels) const;
    int getVorbisConfig(std::uint8_t* buf, int size, CodecConfig* out) const;

private:
    // The encoding name of the media into name (64 bytes); false when it
    // has neither an rtpmap nor a known static payload type.
    bool encodingName(int index, char* name) const;
    int staticClockRate(int index) const;

    const CSdpParser* m_parser;
};

} // namespace StreamSvr
} // namespace Orvane

#endif
