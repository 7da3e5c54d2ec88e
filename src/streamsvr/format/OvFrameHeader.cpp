/*
 * Builds the header and trailer that enclose a payload in an OVAV frame, and reads lengths and the
 * assist type back from finished frames. The setters fill fixed item templates, computeLength
 * settles the extension and total lengths, and write puts the basic header, the items that apply
 * and the trailer around a payload already in the buffer. setFrameType must come before
 * setEncodeType. Whatever changes the extension must come before computeLength, because write
 * refuses a length that no longer matches.
 */
#include "streamsvr/format/OvFrameHeader.h"

#include <cstring>
#include <ctime>

#include "component/ComponentHelper.h"
#include "streamsvr/format/ByteOrder.h"
#include "streamsvr/format/OvframeModify.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamSvr {

#define OVFRAME_LOG(...) STREAMSVR_LOG_AT("ovframe", nullptr, CStreamLog::levelError, __VA_ARGS__)

OvFrameHeader::OvFrameHeader()
    : m_payloadLength(0), m_checkOff(0), m_hasA0(false), m_hasA1(false), m_extLength(0)
{
    std::memset(m_basic, 0, sizeof m_basic);
    std::memcpy(m_basic, "OVAV", 4);
    std::memset(m_item81, 0, sizeof m_item81);
    std::memset(m_item82, 0, sizeof m_item82);
    std::memset(m_item83, 0, sizeof m_item83);
    std::memset(m_item88, 0, sizeof m_item88);
    std::memset(m_item96, 0, sizeof m_item96);
    std::memset(m_itemB1, 0, sizeof m_itemB1);
    std::memset(m_itemA0, 0, sizeof m_itemA0);
    std::memset(m_itemA1, 0, sizeof m_itemA1);
    // The first byte of each item is its tag; the setters write only behind it.
    m_item81[0] = 0x81;
    m_item82[0] = 0x82;
    m_item83[0] = 0x83;
    m_item88[0] = 0x88;
    m_item96[0] = 0x96;
    m_itemB1[0] = 0xB1;
    m_itemA0[0] = 0xA0;
    m_itemA1[0] = 0xA1;
    std::memcpy(m_trailer, "ovav", 4);
    std::memset(m_trailer + 4, 0, 4);

    Component::TComPtr<IOvframeModify> modify =
        Component::getComponentInstance<IOvframeModify>("IOvframeModify", "Local");
    // Without this component the A0 and A1 items are left out, and so is B1, whose length byte
    // stays 0.
    if (modify) {
        modify->fillB1Item(m_itemB1 + 1);
        m_hasA0 = modify->useA0Item();
        m_hasA1 = modify->useA1Item();
    }
}

void OvFrameHeader::setFrameType(std::uint8_t letter)
{
    std::uint8_t type = ovFrameUnknown, sub = 0;
    switch (letter) {
    case 'I': type = ovFrameI; break;
    case 1: type = ovFrameI; sub = 1; break;
    case 'P': type = ovFrameP; break;
    case 2: type = ovFrameP; sub = 1; break;
    case 'B': type = ovFrameB; break;
    case 'J': type = ovFrameJpeg; break;
    case 'A': type = ovFrameAudio; break;
    case 'W': type = ovFrameAssist; break;
    default: break;
    }
    m_basic[4] = type;
    m_basic[5] = sub;
}

void OvFrameHeader::setSequence(std::uint32_t sequence)
{
    putLe32(m_basic + 8, sequence);
}

void OvFrameHeader::setTimeMs(std::uint16_t ms)
{
    putLe16(m_basic + 20, ms);
}

std::uint32_t OvFrameHeader::packDateTime(int year, int month, int day, int hour, int minute, int second)
{
    // The fields take 6, 4, 5, 5, 6 and 6 bits, 32 in all. The time 03:04:05 fills the low 17 bits
    // as 3 << 12 | 4 << 6 | 5 = 0x3105. Six bits of year reach 2063, after which the field starts
    // again at 0.
    return (static_cast<std::uint32_t>(year - 2000) & 0x3F) << 26 | (static_cast<std::uint32_t>(month) & 0x0F) << 22 |
           (static_cast<std::uint32_t>(day) & 0x1F) << 17 | (static_cast<std::uint32_t>(hour) & 0x1F) << 12 |
           (static_cast<std::uint32_t>(minute) & 0x3F) << 6 | (static_cast<std::uint32_t>(second) & 0x3F);
}

void OvFrameHeader::setDateTime(std::int64_t secondsSince1970)
{
    std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    // The time is split as UTC; if that fails, the earlier date stays in the header.
    if (!gmtime_r(&t, &tm))
        return;
    putLe32(m_basic + 16, packDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                       tm.tm_sec));
}

void OvFrameHeader::setEncodeType(std::uint8_t type)
{
    // The frame type picks the item, so an audio code set before setFrameType would land in the
    // video item.
    if (m_basic[4] == ovFrameAudio)
        m_item83[2] = type;
    else
        m_item81[2] = type;
}

void OvFrameHeader::setPictureSize(std::uint16_t width, std::uint16_t height)
{
    putLe16(m_item82 + 4, width);
    putLe16(m_item82 + 6, height);
}

void OvFrameHeader::setAudioParams(std::uint8_t channels, std::uint8_t rateCode)
{
    m_item83[1] = channels;
    m_item83[3] = rateCode;
}

void OvFrameHeader::setAudioExt(std::uint8_t count, std::uint8_t index)
{
    m_item96[1] = count;
    m_item96[2] = index;
}

void OvFrameHeader::setA0Value(std::uint16_t value)
{
    putLe16(m_itemA0 + 2, value);
}

int OvFrameHeader::setCheckDisabled(std::uint32_t off)
{
    m_checkOff = off;
    return 0;
}

bool OvFrameHeader::useLongSize(std::uint32_t width, std::uint32_t height)
{
    // The short form stores each side divided by 8 in one byte. 1920 x 1080 fits as 240 and 135,
    // while 1366 is no multiple of 8 and needs the long form.
    return !(width < 2048 && height < 2048 && width % 8 == 0 && height % 8 == 0);
}

// These conditions must match those in write item for item, or the header length would not fit the
// bytes written. A picture with a short size and the check item takes 4 + 4 + 8 = 16.
std::uint32_t OvFrameHeader::extensionLength() const
{
    std::uint32_t e = 0;
    if (isPicture())
        e += 4 + (useLongSize(getLe16(m_item82 + 4), getLe16(m_item82 + 6)) ? 8 : 4);
    else if (m_basic[4] == ovFrameAudio)
        e += 8;
    if (m_hasA0)
        e += 4;
    if (m_hasA1)
        e += 4;
    if (m_basic[4] == ovFrameI && m_itemB1[1] != 0)
        e += m_itemB1[1];
    if (!m_checkOff)
        e += 8;
    return e;
}

std::uint32_t OvFrameHeader::computeLength(std::uint32_t payloadLength, std::uint32_t* headerLength)
{
    std::uint32_t e = extensionLength();
    std::uint32_t h = basicSize + e;
    std::uint32_t total = h + payloadLength + trailerSize;
    // The extension length has a single byte in the header. Here an excess is only logged; write
    // then refuses the frame.
    if (e > 255)
        OVFRAME_LOG("expand_len: %d is too long \n", static_cast<int>(e));
    m_basic[22] = static_cast<std::uint8_t>(e);
    // The stored total covers header, payload and trailer.
    putLe32(m_basic + 12, total);
    m_payloadLength = payloadLength;
    m_extLength = e;
    if (headerLength)
        *headerLength = h;
    return total;
}

std::uint32_t OvFrameHeader::checkValue(const std::uint8_t* payload, std::uint32_t length)
{
    std::uint32_t sum = 0;
    std::uint32_t i = 0;
    // Whole little-endian words are summed modulo 2^32, and the last 1 to 3 bytes count as a word
    // padded with zeros: 01 02 03 04 05 gives 0x04030201 + 0x05 = 0x04030206.
    for (; i + 4 <= length; i += 4)
        sum += getLe32(payload + i);
    std::uint32_t rest = 0;
    for (std::uint32_t k = 0; i + k < length; ++k)
        rest |= static_cast<std::uint32_t>(payload[i + k]) << (8 * k);
    return sum + rest;
}

int OvFrameHeader::write(std::uint8_t* buffer, std::uint32_t bufferLength)
{
    std::uint32_t h = basicSize + m_extLength;
    // Comparing with a fresh extensionLength catches a setter called after computeLength. The sum
    // is taken in 64 bits so that a huge payload length cannot wrap and pass.
    if (!buffer || m_extLength > 255 || m_extLength != extensionLength() ||
        static_cast<std::uint64_t>(h) + m_payloadLength + trailerSize > bufferLength)
        return -1;
    std::uint8_t sum = 0;
    // Byte 23 is the sum of the 23 bytes before it, modulo 256, so it is worked out once all other
    // basic fields are final.
    for (int i = 0; i < 23; ++i)
        sum = static_cast<std::uint8_t>(sum + m_basic[i]);
    m_basic[23] = sum;
    std::uint8_t* p = buffer;
    std::memcpy(p, m_basic, basicSize);
    p += basicSize;
    if (isPicture()) {
        std::memcpy(p, m_item81, 4);
        p += 4;
        std::uint16_t w = getLe16(m_item82 + 4), hgt = getLe16(m_item82 + 6);
        if (useLongSize(w, hgt)) {
            std::memcpy(p, m_item82, 8);
            p += 8;
        } else {
            // The short size has its own tag, 0x80, because its item is 4 bytes long instead of 8.
            p[0] = 0x80;
            p[1] = m_item82[1];
            p[2] = static_cast<std::uint8_t>(w >> 3);
            p[3] = static_cast<std::uint8_t>(hgt >> 3);
            p += 4;
        }
    } else if (m_basic[4] == ovFrameAudio) {
        std::memcpy(p, m_item83, 4);
        std::memcpy(p + 4, m_item96, 4);
        p += 8;
    }
    if (m_hasA0) {
        std::memcpy(p, m_itemA0, 4);
        p += 4;
    }
    if (m_hasA1) {
        std::memcpy(p, m_itemA1, 4);
        p += 4;
    }
    if (m_basic[4] == ovFrameI && m_itemB1[1] != 0) {
        std::uint32_t n = m_itemB1[1];
        // The item may be longer than the 4 template bytes, so the rest is zeroed first and the
        // copy stops at 4.
        std::memset(p, 0, n);
        std::memcpy(p, m_itemB1, n < 4 ? n : 4);
        p += n;
    }
    if (!m_checkOff) {
        // The check item comes last, so the payload starts 8 bytes further on. It must already be
        // in place there, or the sum would cover other bytes.
        putLe32(m_item88 + 1, checkValue(p + 8, m_payloadLength));
        std::memset(m_item88 + 5, 0, 3);
        std::memcpy(p, m_item88, 8);
        p += 8;
    }
    // Repeating the total in the trailer lets a reader at the end of a frame step back to its
    // start.
    std::memcpy(m_trailer + 4, m_basic + 12, 4);
    std::memcpy(buffer + h + m_payloadLength, m_trailer, trailerSize);
    // The result is the header length, which is the payload's offset, not the total.
    return static_cast<int>(h);
}

std::uint32_t OvFrameHeader::getHeaderLength(const std::uint8_t* buffer, std::uint32_t length,
                                             std::uint32_t* payloadLength)
{
    if (!buffer) {
        if (payloadLength)
            *payloadLength = 0;
        return 0;
    }
    if (length >= basicSize && std::memcmp(buffer, "OVAV", 4) == 0) {
        // Byte 22 is the extension length that computeLength stored.
        std::uint32_t h = basicSize + buffer[22];
        if (static_cast<std::uint64_t>(h) + trailerSize > length) {
            if (payloadLength)
                *payloadLength = 0;
            return 0;
        }
        // The payload length comes from the buffer length and not from the stored total, so the
        // buffer must hold exactly one frame.
        if (payloadLength)
            *payloadLength = length - h - trailerSize;
        return h;
    }
    if (length >= 4 && std::memcmp(buffer, "OVAV", 4) == 0) {
        // The magic without room for the basic header.
        if (payloadLength)
            *payloadLength = 0;
        return 0;
    }
    // Data without the magic is all payload. A result of 0 thus has two meanings, told apart by
    // the payload length: 0 for a cut-off OVAV frame, the full length here.
    if (payloadLength)
        *payloadLength = length;
    return 0;
}

int OvFrameHeader::getAssistType(const std::uint8_t* buffer, std::uint32_t length)
{
    // Six bytes are the least that hold the magic, the type and the sub type.
    if (!buffer || length < 6) {
        OVFRAME_LOG("param is error!\n");
        return -1;
    }
    if (std::memcmp(buffer, "OVAV", 4) != 0) {
        OVFRAME_LOG("this is not OVAV frame! hdr: %c, %c, %c, %c\n", buffer[0],
                      buffer[1], buffer[2], buffer[3]);
        return -1;
    }
    if (buffer[4] != ovFrameAssist) {
        OVFRAME_LOG("this is not assist frame!\n");
        return -1;
    }
    // The sub type is 0 to 255, so it cannot be mistaken for the -1 of a failure.
    return buffer[5];
}

} // namespace StreamSvr
} // namespace Orvane
