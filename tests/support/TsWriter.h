/*
 * Builds small MPEG transport streams byte by byte, so a test can choose PIDs, counters, clock
 * values and payload lengths. The table and PES builders lay out their bytes and hand them to
 * packet, which wraps up to 184 of them into 188 bytes. Packets of one PID share a running
 * continuity counter, so they should be fed in the order they were built.
 */
#ifndef LUMA_TESTS_SUPPORT_TSWRITER_H
#define LUMA_TESTS_SUPPORT_TSWRITER_H

#include <map>
#include <utility>
#include <vector>

#include "support/FixtureUtil.h"

namespace FormatTest {

// Hand-made transport streams for edge cases.
class TsWriter
{
public:
    // One 188-byte packet; the payload is padded with adaptation stuffing.
    Bytes packet(int pid, bool pusi, const Bytes& payload, long long pcr = -1, int cc = -1)
    {
        // The 0xFF fill doubles as adaptation field stuffing, so only the header, flags, clock and
        // payload are written below.
        Bytes p(188, 0xFF);
        // An explicit cc must lie in 0..15 and leaves the stored counter alone, so a test can make
        // a gap or a repeat.
        int c = cc >= 0 ? cc : (m_cc[pid]++ & 0x0F);
        p[0] = 0x47;
        p[1] = static_cast<std::uint8_t>((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F));
        p[2] = static_cast<std::uint8_t>(pid & 0xFF);
        std::size_t n = payload.size() > 184 ? 184 : payload.size();
        // A PCR takes 8 bytes (length, flags, six of clock), which leaves room for 176 of payload;
        // a longer payload is cut.
        bool af = n < 184 || pcr >= 0;
        if (pcr >= 0 && n > 176)
            n = 176;
        p[3] = static_cast<std::uint8_t>((af ? 0x30 : 0x10) | c);
        std::size_t off = 4;
        if (af) {
            // The field's length byte does not count itself: 10 payload bytes give 183 - 10 = 173,
            // and the payload starts at 5 + 173 = 178. With 183 bytes the length is 0 and no flags
            // byte follows.
            int afl = static_cast<int>(183 - n);
            p[4] = static_cast<std::uint8_t>(afl);
            if (afl > 0) {
                p[5] = pcr >= 0 ? 0x10 : 0x00;
                if (pcr >= 0) {
                    // The 33-bit clock base is spread over four bytes and one top bit; the
                    // extension stays 0.
                    p[6] = static_cast<std::uint8_t>(pcr >> 25);
                    p[7] = static_cast<std::uint8_t>(pcr >> 17);
                    p[8] = static_cast<std::uint8_t>(pcr >> 9);
                    p[9] = static_cast<std::uint8_t>(pcr >> 1);
                    p[10] = static_cast<std::uint8_t>(((pcr & 1) << 7) | 0x7E);
                    p[11] = 0;
                }
            }
            off = 5 + static_cast<std::size_t>(afl);
        }
        std::copy(payload.begin(), payload.begin() + static_cast<long>(n), p.begin() + static_cast<long>(off));
        return p;
    }

    Bytes pat(int pmtPid)
    {
        Bytes s = {0x00, 0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01,
                   static_cast<std::uint8_t>(0xE0 | (pmtPid >> 8)), static_cast<std::uint8_t>(pmtPid), 1, 2, 3, 4};
        return packet(0, true, s);
    }

    // entries: (stream_type, pid). The CRC is made to look like an entry.
    Bytes pmt(int pmtPid, const std::vector<std::pair<int, int>>& entries)
    {
        // Counts what follows the length field: 9 fixed bytes, 5 per entry, 4 of CRC. Two entries
        // give 23. Up to 33 entries fit the single packet.
        int len = 9 + 5 * static_cast<int>(entries.size()) + 4;
        Bytes s = {0x00, 0x02, static_cast<std::uint8_t>(0xB0 | (len >> 8)), static_cast<std::uint8_t>(len),
                   0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00};
        for (auto& e : entries) {
            Bytes x = {static_cast<std::uint8_t>(e.first), static_cast<std::uint8_t>(0xE0 | (e.second >> 8)),
                       static_cast<std::uint8_t>(e.second), 0xF0, 0x00};
            s.insert(s.end(), x.begin(), x.end());
        }
        Bytes crc = {0x1B, 0xE1, 0x23, 0xF0};  // stream type 0x1B, PID 0x123, if it were read
        s.insert(s.end(), crc.begin(), crc.end());
        return packet(pmtPid, true, s);
    }

    // PES packets of one frame; the PES header carries extra stuffing bytes.
    std::vector<Bytes> pes(int pid, int streamId, const Bytes& es, int headerExtra = 5, long long pcr = -1)
    {
        Bytes all = {0, 0, 1, static_cast<std::uint8_t>(streamId), 0, 0, 0x80, 0x00,
                     static_cast<std::uint8_t>(headerExtra)};
        all.insert(all.end(), static_cast<std::size_t>(headerExtra), 0xFF);
        all.insert(all.end(), es.begin(), es.end());
        std::vector<Bytes> out;
        std::size_t off = 0;
        bool first = true;
        while (off < all.size()) {
            // Must match the limit in packet, or bytes would be lost. 414 bytes split into 184,
            // 184 and 46, or 176, 184 and 54 with a PCR.
            std::size_t room = (first && pcr >= 0) ? 176 : 184;
            std::size_t n = all.size() - off < room ? all.size() - off : room;
            out.push_back(packet(pid, first, Bytes(all.begin() + static_cast<long>(off),
                                                   all.begin() + static_cast<long>(off + n)),
                                 first ? pcr : -1));
            off += n;
            first = false;
        }
        return out;
    }

private:
    std::map<int, int> m_cc;
};

inline Bytes h264Frame(std::uint8_t nalType, std::size_t size, std::uint8_t fill)
{
    // These 12 bytes are the minimum; a smaller size still returns them all.
    Bytes f = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, static_cast<std::uint8_t>(0x60 | nalType), 0x88};
    while (f.size() < size)
        f.push_back(fill);
    return f;
}

} // namespace FormatTest

#endif
