/*
 * Checks what the separator base class does without a real protocol: how much of its 32768-byte
 * buffer it offers for the next read, which texts count as the start of a message, and how a
 * status record passes between separators. A small subclass raises the received count without
 * cutting packets, so a test can set the fill level by calling separate and then look at what
 * GetBuffer returns.
 */
#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"

#include <cstring>
#include <functional>
#include <string>

#include "streamsvr/session/StreamSeparator.h"

using namespace Orvane::StreamSvr;

namespace {

// The base's defaults under a separator that only counts what arrives.
class CCountingSeparator : public IStreamSeparator
{
public:
    // Acts as if len bytes had been read into the buffer; no data is written.
    int separate(int len) override
    {
        m_status->m_recv_len += static_cast<std::uint32_t>(len);
        return 0;
    }
    SeparatorStatus& status() { return *m_status; }
};

} // namespace

TEST(StreamSeparator, FreshSeparatorOffersWholeBuffer)
{
    CCountingSeparator s;
    int len = 0;
    std::uint8_t* p = s.GetBuffer(&len);
    EXPECT_EQ(32768, len);
    EXPECT_EQ(s.status().m_packet_buf.getBuffer(), p);
    EXPECT_EQ(32768u, s.status().m_packet_buf.size());
    EXPECT_EQ(32, s.status().m_packet_max_num);
    int num = -1;
    s.getPackets(&num);
    EXPECT_EQ(0, num);
}

TEST(StreamSeparator, FullBufferOffersNothing)
{
    CCountingSeparator s;
    s.separate(32768);
    // Starts at 7 so that the 0 checked below must have been written by GetBuffer.
    int len = 7;
    std::uint8_t* p = nullptr;
    std::string log = LumaTest::captureStderr([&] { p = s.GetBuffer(&len); });
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, len);
    EXPECT_NE(std::string::npos, log.find("StreamSeparator have not enough buffer(32768) to recv(32768)"));
}

TEST(StreamSeparator, MessageStartIgnoresCase)
{
    struct Case
    {
        const char* text;
        bool start;
    } cases[] = {
        {"options rtsp://a RTSP/1.0\r\n", true},
        {"rTsP/1.0 200 OK\r\n", true},
        {"GET_PARAMETER rtsp://a", true},
        {"set_parameter rtsp://a", true},
        {"Announce rtsp://a RTSP/1.0", true},
        {"TEARDOWN rtsp://a RTSP/1.0", true},
        {"GET / HTTP/1.1\r\nHost: a\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n", false},
        {"$\x00\x00\x10", false},
        {"PLA", false},  // shorter than every word it could begin
    };
    // Length is passed apart from the text, so "PLA" must be refused without reading past its
    // three bytes.
    for (const Case& c : cases)
        EXPECT_EQ(c.start, IStreamSeparator::isMessageStart(reinterpret_cast<const std::uint8_t*>(c.text),
                                                           std::strlen(c.text)))
            << c.text;
}

TEST(StreamSeparator, SetStatusRefusesNullAndSharesRecord)
{
    CCountingSeparator a, b;
    IStreamSeparator::StatusPtr none;
    std::string log = LumaTest::captureStderr([&] { EXPECT_EQ(-1, b.setStatus(none)); });
    EXPECT_NE(std::string::npos, log.find("invalid parameter. \n"));

    a.separate(100);
    IStreamSeparator::StatusPtr rec;
    a.getStatus(rec);
    EXPECT_EQ(0, b.setStatus(rec));
    // b never received anything, yet it must go on behind the 100 bytes counted by a: 32668 are
    // left.
    int len = 0;
    std::uint8_t* p = b.GetBuffer(&len);
    EXPECT_EQ(32768 - 100, len);
    EXPECT_EQ(rec->m_buf + 100, p);
}
