/*
 * Reads and writes the fields of the 128-byte little-endian header kept in a packet's extension
 * area. The accessors reach it through header(), which yields null when the area is missing or too
 * small; getters then return 0 and setters do nothing. The kind byte at offset 0 decides where the
 * type letter and the attribute are stored, so setType has to come before setTypeAttribute.
 */
#include "streamsvr/format/stream/MediaFrame.h"

#include <cstring>

#include "infra/Log.h"
#include "streamsvr/format/ByteOrder.h"

namespace Orvane {
namespace Stream {

using StreamSvr::getLe16;
using StreamSvr::getLe32;
using StreamSvr::getLe64;
using StreamSvr::putLe16;
using StreamSvr::putLe32;
using StreamSvr::putLe64;

namespace {

// Offsets of the time stamps 0 to 5 in the header.
const int g_stampOffsets[6] = {8, 32, 40, 48, 56, 64};

} // namespace

// The header is cleared before its non-zero fields are set. The body size is recorded at offset 24
// and is not changed by the resize to 0. If the packet has no header area, nothing is touched.
CMediaFrame::CMediaFrame(std::uint32_t bodySize) : Memory::CPacket(bodySize, headerSize)
{
    std::uint8_t* h = header();
    if (!h)
        return;
    resize(0);
    std::memset(h, 0, headerSize);
    h[1] = 1;
    h[2] = 1;
    putLe32(h + 24, bodySize);
}

std::uint8_t* CMediaFrame::header() const
{
    return getExtSize() >= headerSize ? getExtBuffer() : nullptr;
}

std::uint32_t CMediaFrame::getChannel() const
{
    std::uint8_t* h = header();
    return h ? getLe32(h + 4) : 0;
}

void CMediaFrame::setChannel(std::uint32_t channel)
{
    if (std::uint8_t* h = header())
        putLe32(h + 4, channel);
}

// The letter's place depends on the kind: byte 18 for video, byte 16 for extended frames, while
// audio is its own letter. A fresh header has kind 0, so asking before setType logs a warning and
// returns 0.
int CMediaFrame::getType() const
{
    std::uint8_t* h = header();
    if (!h)
        return 0;
    switch (h[0]) {
    case 'A': return 'A';
    case 'V': return h[18];
    case 'X': return h[16];
    default:
        Infra::warnf("CMediaFrame::getType unknown frame type:%c \n", h[0]);
        return 0;
    }
}

void CMediaFrame::setType(int letter)
{
    std::uint8_t* h = header();
    if (!h)
        return;
    if (letter == 'A') {
        h[0] = 'A';
    } else if (letter == 'M' || letter == 'S' || letter == 'D') {
        h[0] = 'X';
        h[16] = static_cast<std::uint8_t>(letter);
    } else {
        // Every other value counts as video, unknown letters included: 'I' stores 'V' in byte 0
        // and 'I' in byte 18.
        h[0] = 'V';
        h[18] = static_cast<std::uint8_t>(letter);
    }
}

// Audio keeps its attribute in byte 16, which for extended frames holds the letter, so those and
// video use byte 17. Before setType has run the value is dropped.
void CMediaFrame::setTypeAttribute(std::uint8_t value)
{
    std::uint8_t* h = header();
    if (!h)
        return;
    if (h[0] == 'A')
        h[16] = value;
    else if (h[0] == 'V' || h[0] == 'X')
        h[17] = value;
}

std::uint64_t CMediaFrame::getTimeStamp(int index) const
{
    std::uint8_t* h = header();
    if (!h || index < 0 || index > 5)
        return 0;
    return getLe64(h + g_stampOffsets[index]);
}

void CMediaFrame::setTimeStamp(std::uint32_t low, std::uint32_t high, int index)
{
    std::uint8_t* h = header();
    if (!h || index < 0 || index > 5)
        return;
    // The halves join into one 64-bit value: high 1 and low 2 give 0x100000002.
    putLe64(h + g_stampOffsets[index], (static_cast<std::uint64_t>(high) << 32) | low);
}

double CMediaFrame::getTime() const
{
    std::uint8_t* h = header();
    if (!h)
        return 0.0;
    return static_cast<double>(getLe32(h + 28)) + getLe16(h + 76) * 0.001;
}

// Split into whole seconds at offset 28 and milliseconds at offset 76: 12.5 is stored as 12 and
// 500. Anything finer than a millisecond is cut off, so getTime may return slightly less than was
// set.
void CMediaFrame::setTime(double seconds)
{
    std::uint8_t* h = header();
    if (!h)
        return;
    std::int64_t whole = static_cast<std::int64_t>(seconds);
    std::uint32_t s = static_cast<std::uint32_t>(whole);
    putLe32(h + 28, s);
    putLe16(h + 76, static_cast<std::uint16_t>(static_cast<std::int64_t>((seconds - s) * 1000.0)));
}

std::uint32_t CMediaFrame::getSequence() const
{
    std::uint8_t* h = header();
    return h ? getLe32(h + 72) : 0;
}

void CMediaFrame::setSequence(std::uint32_t sequence)
{
    if (std::uint8_t* h = header())
        putLe32(h + 72, sequence);
}

void CMediaFrame::setFlagByte(std::uint8_t value)
{
    if (std::uint8_t* h = header())
        h[3] = value;
}

} // namespace Stream
} // namespace Orvane
