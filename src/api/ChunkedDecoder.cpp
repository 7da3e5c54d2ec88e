/*
 * Strips the chunk framing from a body in place, with the write position never ahead of the read
 * position. The state and both counters live in the object, so a call may run out of input at any
 * byte and the next one resumes there. A framing error returns with length untouched and the state
 * left midway, so reset() has to come before the next body.
 */
#include "api/ChunkedDecoder.h"

#include <climits>
#include <cstring>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void CChunkedDecoder::reset()
{
    m_state = stateSize;
    m_left = 0;
    m_digits = 0;
}

bool CChunkedDecoder::decode(char* data, int& length)
{
    const char* in = data;
    const char* const end = data + (length > 0 ? length : 0);
    char* out = data;
    while (in < end && m_state != stateEnd) {
        const char c = *in;
        switch (m_state) {
        case stateSize: {
            int v = hexValue(c);
            if (v >= 0) {
                // Tested before multiplying, so the size never passes INT_MAX: with v = 15 the
                // largest m_left accepted is 134217727.
                if (m_left > (INT_MAX - v) / 16)
                    return false;
                // "1a" gives 1, then 1 * 16 + 10 = 26.
                m_left = m_left * 16 + v;
                ++m_digits;
                ++in;
                break;
            }
            if (m_digits == 0 || (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n'))
                return false;
            // The delimiter is not consumed, so a bare LF still ends the size line in the next
            // state.
            m_state = stateSizeEnd;
            break;
        }
        case stateSizeEnd:
            if (*in++ != '\n')
                break;
            m_digits = 0;
            m_state = m_left == 0 ? stateTrailer : stateData;
            break;
        case stateData: {
            long n = end - in < m_left ? static_cast<long>(end - in) : m_left;
            std::memmove(out, in, static_cast<size_t>(n));
            out += n;
            in += n;
            m_left -= n;
            if (m_left == 0)
                m_state = stateDataEnd;
            break;
        }
        case stateDataEnd:
            ++in;
            if (c == '\n')
                m_state = stateSize;
            else if (c != '\r')
                return false;
            break;
        case stateTrailer:
            ++in;
            // Reached at the start of a line, so an LF here means an empty line.
            if (c == '\n')
                m_state = stateEnd;
            else if (c != '\r')
                m_state = stateTrailerLine;
            break;
        case stateTrailerLine:
            if (*in++ == '\n')
                m_state = stateTrailer;
            break;
        default:
            return false;
        }
    }
    length = static_cast<int>(out - data);
    return true;
}
