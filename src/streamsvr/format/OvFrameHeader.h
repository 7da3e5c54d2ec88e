#ifndef ORVANE_STREAMSVR_FORMAT_OVFRAMEHEADER_H
#define ORVANE_STREAMSVR_FORMAT_OVFRAMEHEADER_H

#include <cstdint>

namespace Orvane {
namespace StreamSvr {

// Own frame type codes (header byte 4).
enum : std::uint8_t
{
    ovFrameUnknown = 0,
    ovFrameP = 0xFC,
    ovFrameI = 0xFD,
    ovFrameB = 0xFE,
    ovFrameJpeg = 0xFB,
    ovFrameAudio = 0xF0,
    ovFrameAssist = 0xF1
};

// Header template of the own frame format "OVAV": 24-byte basic header,
// extension items, payload, 8-byte trailer ("ovav", total length); every
// multi-byte field little-endian. A builder keeps one per stream, sets the
// fields (frame type before encode type), calls computeLength, puts the
// payload at the header length and calls write.
class OvFrameHeader
{
public:
    enum { basicSize = 24, trailerSize = 8 };

    OvFrameHeader();

    void setFrameType(std::uint8_t letter);
    void setSubType(std::uint8_t subType) { m_basic[5] = subType; }
    void setChannel(std::uint8_t channel) { m_basic[6] = channel; }
    void setSequence(std::uint32_t sequence);
    void setTimeMs(std::uint16_t ms);
    void setDateTime(std::int64_t secondsSince1970);
    void setEncodeType(std::uint8_t type);
    void setFrameRate(std::uint8_t fps) { m_item81[3] = fps; }
    void setVideoFlags(std::uint8_t flags) { m_item82[1] = flags; }
    void setPictureSize(std::uint16_t width, std::uint16_t height);
    void setAudioParams(std::uint8_t channels, std::uint8_t rateCode);
    void setAudioExt(std::uint8_t count, std::uint8_t index);
    void setA0Value(std::uint16_t value);
    void setA1Flag(std::uint8_t value) { m_itemA1[1] = value > 0 ? 1 : 0; }
    int setCheckDisabled(std::uint32_t off);
    bool hasA0Item() const { return m_hasA0; }
    bool hasA1Item() const { return m_hasA1; }

    static bool useLongSize(std::uint32_t width, std::uint32_t height);

    // Total length of a frame with payloadLength bytes; headerLength gets
    // 24 + the extension length.
    std::uint32_t computeLength(std::uint32_t payloadLength, std::uint32_t* headerLength);
    // Writes header and trailer around the payload already at the header
    // length of buffer. The header length, or -1 when the buffer is shorter
    // than the computed total or the extension does not fit its length byte.
    int write(std::uint8_t* buffer, std::uint32_t bufferLength);

    // Header length of an own frame; 0 and payload = length for a buffer
    // without the magic (all payload). An "OVAV" buffer too short for its
    // header and trailer also gives 0, with payload 0: callers that must
    // tell the two apart test the magic themselves.
    static std::uint32_t getHeaderLength(const std::uint8_t* buffer, std::uint32_t length,
                                         std::uint32_t* payloadLength);
    // Sub type of an assist frame, -1 for anything else.
    static int getAssistType(const std::uint8_t* buffer, std::uint32_t length);

    static std::uint32_t checkValue(const std::uint8_t* payload, std::uint32_t length);
    static std::uint32_t packDateTime(int year, int month, int day, int hour, int minute, int second);

    std::uint8_t frameType() const { return m_basic[4]; }
    const std::uint8_t* basicHeader() const { return m_basic; }

private:
    bool isPicture() const { return m_basic[4] == ovFrameI || m_basic[4] == ovFrameJpeg; }
    std::uint32_t extensionLength() const;

    std::uint8_t m_basic[basicSize];
    std::uint8_t m_item81[4];
    std::uint8_t m_item82[8];
    std::uint8_t m_item83[4];
    std::uint8_t m_item88[8];
    std::uint8_t m_trailer[trailerSize];
    std::uint32_t m_payloadLength;
    std::uint8_t m_item96[4];
    std::uint32_t m_checkOff;
    std::uint8_t m_itemB1[4];
    bool m_hasA0;
    std::uint8_t m_itemA0[4];
    bool m_hasA1;
    std::uint8_t m_itemA1[4];
    std::uint32_t m_extLength;  // from the last computeLength
};

} // namespace StreamSvr
} // namespace Orvane

#endif
