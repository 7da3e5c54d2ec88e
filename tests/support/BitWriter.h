/*
 * Writes codec header fields into a growing byte vector and turns a finished payload into its
 * escaped form. The field writers all end in bit(), which alone moves the position, so fields land
 * in call order.
 */
#ifndef LUMA_TESTS_SUPPORT_BITWRITER_H
#define LUMA_TESTS_SUPPORT_BITWRITER_H

#include <cstdint>
#include <vector>

namespace FormatTest {

// Builds bit strings MSB first, for hand-made codec headers.
class BitWriter
{
public:
    BitWriter& bits(std::uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((value >> i) & 1);
        return *this;
    }
    BitWriter& bit(std::uint32_t b)
    {
        if (m_pos % 8 == 0)
            m_data.push_back(0);
        if (b)
            m_data.back() = static_cast<std::uint8_t>(m_data.back() | (0x80 >> (m_pos % 8)));
        ++m_pos;
        return *this;
    }
    // Exp-Golomb code: n zeros, then v + 1 in n + 1 bits. For v = 4, x is 5 and n is 2, which
    // gives 00101. The 64-bit x keeps the largest v from wrapping to 0.
    BitWriter& ue(std::uint32_t v)
    {
        std::uint64_t x = static_cast<std::uint64_t>(v) + 1;
        int n = 0;
        while ((x >> n) > 1)
            ++n;
        bits(0, n);
        for (int i = n; i >= 0; --i)
            bit(static_cast<std::uint32_t>((x >> i) & 1));
        return *this;
    }
    // Positive values take the odd codes, the others the even ones: 2 becomes 3, -2 becomes 4.
    BitWriter& se(std::int32_t v)
    {
        return ue(v > 0 ? static_cast<std::uint32_t>(2 * v - 1) : static_cast<std::uint32_t>(-2 * v));
    }
    BitWriter& trailing()
    {
        bit(1);
        while (m_pos % 8)
            bit(0);
        return *this;
    }
    BitWriter& bytes(const std::vector<std::uint8_t>& b)
    {
        for (std::uint8_t x : b)
            bits(x, 8);
        return *this;
    }
    const std::vector<std::uint8_t>& data() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

// NAL payload with emulation-prevention bytes inserted.
inline std::vector<std::uint8_t> escape(const std::vector<std::uint8_t>& rbsp)
{
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        // 0 0 1 becomes 0 0 3 1; the inserted 3 breaks the run of zeros, so counting restarts.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

} // namespace FormatTest

#endif
