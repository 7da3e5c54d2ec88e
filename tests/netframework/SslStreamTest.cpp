// CSslStream against an in-process TLS server end on a loopback pair: writes
// that would block, and the last bytes before the peer closes.
#include "netframework/SslStream.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "support/TlsServerEnd.h"
#include "support/NetTestUtil.h"

using namespace Orvane::NetFramework;

namespace {

class SslStreamLoopbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int pair[2];
        ASSERT_TRUE(NetTest::tcpPair(pair));
        int small = 16384;
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(m_server.connect(m_client, pair[0], pair[1]));
    }

    CSslStream m_client;
    LumaTest::TlsServerEnd m_server;
};

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

}  // namespace

// A caller that, after a write that would block, offers other bytes (here:
// the rest of its stream in a piece of another length) must neither lose
// nor repeat a byte: what OpenSSL took is counted and kept by the stream.
TEST_F(SslStreamLoopbackTest, HeldWritesKeepTheByteStreamWhateverTheCallerOffersNext)
{
    m_client.SetHoldWrites(true);
    const std::string stream = pattern(3 << 20);
    std::string got;
    std::thread reader([&] {
        // Stops reading for a while, so that the client's socket fills.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        got = m_server.read(stream.size(), 5000);
    });
    std::mt19937 rng(7);
    std::size_t off = 0;
    int blocked = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((off < stream.size() || m_client.HeldBytes() > 0) && std::chrono::steady_clock::now() < end) {
        std::size_t piece = 1 + rng() % 40000;
        if (piece > stream.size() - off)
            piece = stream.size() - off;
        int n = m_client.Send(stream.data() + off, static_cast<int>(piece));
        EXPECT_GE(n, 0);
        if (n < 0)
            break;
        off += static_cast<std::size_t>(n);
        if (n == 0) {
            ++blocked;
            struct pollfd p = {m_client.GetHandle(), POLLOUT, 0};
            ::poll(&p, 1, 5);
        }
    }
    reader.join();
    EXPECT_GT(blocked, 0);  // the socket was full at times
    EXPECT_EQ(0, m_client.HeldBytes());
    ASSERT_EQ(stream.size(), got.size());
    EXPECT_TRUE(stream == got);
}

TEST_F(SslStreamLoopbackTest, SendNReturnsWithNothingHeld)
{
    m_client.SetHoldWrites(true);
    const std::string bytes = pattern(1 << 20);
    std::string got;
    std::thread reader([&] { got = m_server.read(bytes.size(), 5000); });
    EXPECT_EQ(static_cast<int>(bytes.size()), m_client.Send_n(bytes.data(), static_cast<int>(bytes.size()), 10000000));
    EXPECT_EQ(0, m_client.HeldBytes());
    reader.join();
    EXPECT_TRUE(bytes == got);
}

// The peer sends its last bytes and closes while Recv_n waits for more: the
// bytes come first, the close with the next call.
TEST_F(SslStreamLoopbackTest, RecvNDeliversTheLastBytesBeforeTheClose)
{
    struct Case
    {
        const char* name;
        bool closeNotify;
    };
    const Case cases[] = {{"close_notify", true}, {"connection closed without close_notify", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSslStream client;
        LumaTest::TlsServerEnd server;
        int pair[2];
        ASSERT_TRUE(NetTest::tcpPair(pair));
        ASSERT_TRUE(server.connect(client, pair[0], pair[1]));
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            server.write("last words");
            if (c.closeNotify)
                SSL_shutdown(server.ssl());
            ::shutdown(server.fd(), SHUT_WR);
        });
        char buf[1000];
        int n = client.Recv_n(buf, sizeof buf, 5000000);
        peer.join();
        ASSERT_EQ(10, n);
        EXPECT_EQ("last words", std::string(buf, 10));
        EXPECT_EQ(-1, client.Recv_n(buf, sizeof buf, 1000000));
    }
}

// A held record needs no later Send: the reader's next Recv offers it too.
TEST_F(SslStreamLoopbackTest, AHeldRecordGoesOutWithTheNextRecv)
{
    m_client.SetHoldWrites(true);
    const std::string bytes = pattern(1 << 20);
    std::size_t off = 0;
    while (m_client.HeldBytes() == 0 && off < bytes.size()) {
        int n = m_client.Send(bytes.data() + off, static_cast<int>(bytes.size() - off));
        ASSERT_GE(n, 0);
        off += static_cast<std::size_t>(n);
    }
    ASSERT_GT(m_client.HeldBytes(), 0);
    std::string got;
    std::thread reader([&] { got = m_server.read(off, 5000); });
    char buf[64];
    for (int i = 0; i < 5000 && m_client.HeldBytes() > 0; ++i) {
        EXPECT_EQ(0, m_client.Recv(buf, sizeof buf));
        struct pollfd p = {m_client.GetHandle(), POLLOUT, 0};
        ::poll(&p, 1, 1);
    }
    reader.join();
    EXPECT_EQ(0, m_client.HeldBytes());
    EXPECT_TRUE(got == bytes.substr(0, off)) << got.size() << " of " << off;
}
