/*
 * Runs the TCP, UDP, rate-limited and pipe wrappers against real kernel sockets, nearly all on
 * loopback. Listeners and receivers mostly bind port 0, and the test reads the chosen port back
 * before a peer connects or sends to it. Streams are non-blocking unless told otherwise, so a
 * connect is followed by a wait for writability before its status is judged. Send and Recv give a
 * byte count, 0 for would-block and -1 for failure, so the retry loops go on only while the result
 * is 0. The IPv6 and multicast cases skip themselves where the machine cannot carry them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/NetTestSupport.h"
#include "support/NetTestUtil.h"
#include "support/FoundationTestSupport.h"
#include "infra/Time.h"
#include "netframework/NetError.h"
#include "netframework/RateLimitedStream.h"
#include "netframework/SockAcceptor.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockAddrIPv6.h"
#include "netframework/SockAddrStorage.h"
#include "netframework/SockDgram.h"
#include "netframework/SockStream.h"
#include "netframework/WINPipe.h"

using namespace Orvane::NetFramework;

namespace {

// Polls once and then calls Recv whatever poll returned, so a timeout shows up as Recv's own
// would-block 0. A close or reset by the peer also ends the poll, so the failure cases do not sit
// out the timeout.
int recvWait(CSockStream& s, char* buf, int len, int timeoutMs = 3000)
{
    struct pollfd p;
    p.fd = s.GetHandle();
    p.events = POLLIN;
    p.revents = 0;
    ::poll(&p, 1, timeoutMs);
    return s.Recv(buf, len);
}

// A connected stream (non-blocking client) and the accepted peer.
struct StreamPair
{
    CSockAcceptor acceptor;
    CSockStream client;
    CSockStream server;

    // The order matters: the port is known only after the bind, and Accept is tried just once, so
    // the client's handshake has to be over before it. False means some step failed and the pair
    // must not be used.
    bool open()
    {
        if (acceptor.Open(CSockAddrIPv4("127.0.0.1", 0)) != 0)
            return false;
        CSockAddrIPv4 local;
        acceptor.GetLocalAddr(local);
        if (client.Connect(CSockAddrIPv4("127.0.0.1", local.GetPort())) != 0)
            return false;
        if (!NetTest::waitWritable(client.GetHandle(), 3000))
            return false;
        // Set while the stream is still empty, so the mode is chosen before Accept gives it a
        // handle.
        server.SetBlockOpt(true);
        return acceptor.Accept(server) == 0;
    }
};

} // namespace

TEST(SockStream, ConnectStatusToListenerAndClosedPort)
{
    StreamPair p;
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.client.GetConnectStatus(), 0);
    CSockAddrStorage peer;
    ASSERT_EQ(p.client.GetRemoteAddr(peer), 0);
    // This is the library's own numbering, not the AF_ constants: IPv4 gives 1 here and IPv6 gives
    // 2 in the IPv6 test below.
    EXPECT_EQ(peer.GetFamily(), 1);

    // A port with no listener: the connect starts (or is refused at once);
    // either way the status after writability is -2.
    std::uint16_t port = 0;
    // Listening and closing at once yields a port number that was free a moment ago, so a connect
    // to it should be refused.
    int l = NetTest::listenLoopback(&port);
    ::close(l);
    CSockStream s;
    int rc = s.Connect(CSockAddrIPv4("127.0.0.1", port));
    if (rc == 0)
    {
        ASSERT_TRUE(NetTest::waitWritable(s.GetHandle(), 3000));
        EXPECT_EQ(s.GetConnectStatus(), -2);
    }
    else
    {
        EXPECT_EQ(rc, -1);
        // An immediate refusal leaves no handle, yet the status is still -2, so a caller can ask
        // for it the same way on both paths.
        EXPECT_FALSE(s.IsValid());
        EXPECT_EQ(s.GetConnectStatus(), -2);
    }
}

TEST(SockStream, ConnectStatusWhilePending)
{
    // A listener whose backlog is full drops the handshake: the connect
    // stays pending (an outside address may have no route here).
    LumaTest::FullListener pending;
    CSockStream s;
    ASSERT_EQ(s.Connect(CSockAddrIPv4("127.0.0.1", static_cast<std::uint16_t>(pending.port))), 0);
    // -1 means still in progress, as opposed to 0 for connected and -2 for failed.
    EXPECT_EQ(s.GetConnectStatus(), -1);
    // This wait is meant to run out. The second status call shows that neither the wait nor the
    // first call changed the pending state.
    EXPECT_FALSE(NetTest::waitWritable(s.GetHandle(), 100));
    EXPECT_EQ(s.GetConnectStatus(), -1);
}

TEST(SockStream, Ipv6LoopbackThroughEveryAddressKind)
{
    CSockAcceptor acc;
    if (acc.Open(CSockAddrIPv6("::1", 0)) != 0)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    CSockAddrIPv6 local;
    ASSERT_EQ(acc.GetLocalAddr(local), 0);
    CSockAddrIPv4 wrongKind;
    EXPECT_EQ(acc.GetLocalAddr(wrongKind), -1);  // an IPv6 result into an IPv4 object

    CSockAddrStorage byText("::1", local.GetPort());
    // Both entries name the same listener, once as a typed IPv6 address and once as a storage
    // object parsed from text, and Connect sees them only through the base class.
    const CSockAddr* remotes[] = {&local, &byText};
    for (const CSockAddr* remote : remotes)
    {
        CSockStream c;
        ASSERT_EQ(c.Connect(*remote), 0);
        ASSERT_TRUE(NetTest::waitWritable(c.GetHandle(), 3000));
        EXPECT_EQ(c.GetConnectStatus(), 0);
        CSockAddrStorage peer;
        // A new stream each round, because Accept refuses one that already holds a handle.
        CSockStream s;
        // The connection may not be queued yet when the client turns writable, so Accept is
        // repeated until it gives 0.
        ASSERT_TRUE(LumaTest::waitUntil([&] { return acc.Accept(s, &peer) == 0; }));
        EXPECT_EQ(peer.GetFamily(), 2);
        EXPECT_EQ(c.Send("v6", 2), 2);
        char buf[4];
        ASSERT_TRUE(LumaTest::waitUntil([&] { return s.Recv(buf, sizeof(buf)) == 2; }));
    }
}

TEST(SockStream, ConnectRefusesMixedFamilies)
{
    CSockStream s;
    CSockAddrIPv6 local("::1", 0);
    // An IPv4 remote with an IPv6 local address cannot share one socket, so Connect has to fail.
    EXPECT_EQ(s.Connect(CSockAddrIPv4("127.0.0.1", 80), &local), -1);
    // An address object that was never filled is refused too, and neither failure may leave a
    // handle behind.
    EXPECT_EQ(s.Connect(CSockAddrStorage()), -1);
    EXPECT_FALSE(s.IsValid());
}

TEST(SockStream, OrderlyCloseAndResetBothGive10054)
{
    for (bool reset : {false, true})
    {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        StreamPair p;
        ASSERT_TRUE(p.open());
        // Detach takes the descriptor away from the stream, so the test alone closes it, in the
        // way each round calls for.
        int fd = p.server.Detach();
        if (reset)
            NetTest::resetClose(fd);
        else
            ::close(fd);
        char buf[64];
        int n = recvWait(p.client, buf, sizeof(buf));
        // At system level an orderly close reads as 0 bytes, but 0 already means would-block here.
        // Both endings are therefore reported as -1 with the reset code.
        EXPECT_EQ(n, -1);
        EXPECT_EQ(getSocketError(), ORVANE_ECONNRESET);
    }
}

// Under the default action of SIGPIPE, a write to a dead connection would end the process, so the
// sends have to come back with an error instead.
TEST(SockStream, SendToResetPeerDoesNotKillTheProcess)
{
    StreamPair p;
    ASSERT_TRUE(p.open());
    NetTest::resetClose(p.server.Detach());
    std::vector<char> data(65536, 'x');
    int rc = 0;
    // The first sends may still be taken before the reset is noticed. The loop stops at the first
    // negative result and pauses 5 ms whenever the socket takes nothing.
    for (int i = 0; i < 200 && rc >= 0; ++i)
    {
        rc = p.client.Send(data.data(), static_cast<int>(data.size()));
        if (rc == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(getSocketError(), ORVANE_ECONNRESET);
    NetIoBuf iov[2] = {{data.data(), 10}, {data.data(), 10}};
    EXPECT_EQ(p.client.WriteV(iov, 2), -1);
}

TEST(SockStream, SendRecvWriteVAndWouldBlock)
{
    StreamPair p;
    ASSERT_TRUE(p.open());
    char buf[64];
    EXPECT_EQ(p.client.Recv(buf, sizeof(buf)), 0);  // nothing yet: would block
    EXPECT_EQ(getSocketError(), ORVANE_EWOULDBLOCK);
    // A null buffer with a nonzero length is an error, -1, and must not be confused with the
    // would-block 0 above.
    EXPECT_EQ(p.client.Send(nullptr, 5), -1);
    EXPECT_EQ(p.client.Recv(nullptr, 5), -1);
    char a[] = "hello ";
    char b[] = "world";
    // Buffers of 6 and 5 bytes go out in one call, so the result is 11 and the reader sees them
    // joined in order.
    NetIoBuf iov[2] = {{a, 6}, {b, 5}};
    EXPECT_EQ(p.client.WriteV(iov, 2), 11);
    int n = recvWait(p.server, buf, sizeof(buf));
    ASSERT_EQ(n, 11);
    EXPECT_EQ(std::string(buf, 11), "hello world");
    EXPECT_GT(p.client.GetSockSendBuf(), 0);
    EXPECT_EQ(p.client.SetSockRecvBuf(65536), 0);
    // Only a positive size is checked, since the kernel may round or double the size that was
    // asked for.
    EXPECT_GT(p.client.GetSockRecvBuf(), 0);
}

TEST(Sock, AttachDetachAndBlocking)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CSockStream s;
    ASSERT_EQ(s.Attach(fds[0]), 0);
    EXPECT_NE(::fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);  // default: non-blocking
    // The refused Attach does not take over fds[1], so the test still has to close it at the end.
    EXPECT_EQ(s.Attach(fds[1]), -1);
    EXPECT_EQ(s.GetHandle(), fds[0]);  // the old handle stays
    s.SetBlockOpt(true);
    // SetBlockOpt acts at once on a handle that is already held, not just on one attached later.
    EXPECT_EQ(::fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(s.Detach(), fds[0]);
    EXPECT_FALSE(s.IsValid());
    // With no handle left, Close gives -1 and does not touch fds[0], which is the caller's since
    // Detach.
    EXPECT_EQ(s.Close(), -1);
    ::close(fds[0]);
    ::close(fds[1]);
    CSock plain;
    EXPECT_EQ(plain.GetType(), CSock::SOCK_TYPE_SOCK);
}

TEST(SockAcceptor, AcceptIntoAHeldStreamLeaksNothing)
{
    CSockAcceptor acc;
    // A blocking acceptor waits for the connection itself, so this test needs no retry loops.
    acc.SetBlockOpt(true);
    ASSERT_EQ(acc.Open(CSockAddrIPv4("127.0.0.1", 0)), 0);
    CSockAddrIPv4 local;
    acc.GetLocalAddr(local);
    CSockStream c1;
    c1.SetBlockOpt(true);
    ASSERT_EQ(c1.Connect(CSockAddrIPv4("127.0.0.1", local.GetPort())), 0);
    CSockStream held;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    held.Attach(fds[0]);
    // Counted with the client's connection already made, so a descriptor left over from the
    // refused Accept would show up as one more.
    const int before = NetTest::openFds();
    EXPECT_EQ(acc.Accept(held), -1);
    EXPECT_EQ(NetTest::openFds(), before);
    ::close(fds[1]);

    CSockStream c2;
    c2.SetBlockOpt(true);
    ASSERT_EQ(c2.Connect(CSockAddrIPv4("127.0.0.1", local.GetPort())), 0);
    CSockAddrIPv4 peer;
    // This overload creates the stream itself and hands it over, so the caller has to delete it.
    CSockStream* s = acc.Accept(&peer);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(peer.GetIpHost(), 0x7F000001u);
    delete s;
}

TEST(SockDgram, UnicastWithSourceAddress)
{
    CSockDgram rx;
    CSockAddrIPv4 loop("127.0.0.1", 0);
    ASSERT_EQ(rx.Open(&loop), 0);
    CSockAddrIPv4 rxAddr;
    ASSERT_EQ(rx.GetLocalAddr(rxAddr), 0);
    CSockDgram tx;
    ASSERT_EQ(tx.Open(), 0);
    // With a remote set, Send needs no address. The reply from rx below passes one for a single
    // datagram instead.
    ASSERT_EQ(tx.SetRemote(CSockAddrIPv4("127.0.0.1", rxAddr.GetPort())), 0);
    ASSERT_EQ(tx.Send("ping", 4), 4);
    CSockAddrIPv4 txAddr;
    ASSERT_EQ(tx.GetLocalAddr(txAddr), 0);

    char buf[16];
    CSockAddrStorage from;
    int n = 0;
    // Any nonzero result ends the wait, so a -1 is not retried and fails the assert that follows.
    LumaTest::waitUntil([&] { return (n = rx.Recv(buf, sizeof(buf), &from)) != 0; });
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(from.GetPort(), txAddr.GetPort());
    // Reply to the source address.
    ASSERT_EQ(rx.Send("pong", 4, &from), 4);
    CSockAddrIPv4 from4;
    LumaTest::waitUntil([&] { return (n = tx.Recv(buf, sizeof(buf), &from4)) != 0; });
    ASSERT_EQ(n, 4);
    EXPECT_EQ(from4.GetPort(), rxAddr.GetPort());

    EXPECT_EQ(rx.Recv(buf, sizeof(buf)), 0);  // nothing waits
    EXPECT_EQ(rx.Recv(buf, 0), -1);
    CSockDgram none;
    EXPECT_EQ(none.Open(nullptr, true), -1);  // reuse without an address
}

// The UDP port allocator probes ports another process may hold: a port in
// use is no error-level line, other bind failures still are.
TEST(SockDgram, PortInUseIsAWarningNotAnError)
{
    CSockDgram held;
    CSockAddrIPv4 any("127.0.0.1", 0);
    ASSERT_EQ(held.Open(&any), 0);
    CSockAddrIPv4 heldAddr;
    ASSERT_EQ(held.GetLocalAddr(heldAddr), 0);
    CSockAddrIPv4 same("127.0.0.1", heldAddr.GetPort());
    {
        // The two blocks together pin the level: the line must be absent at error level and
        // present at warning level. Each has its own socket and capture, so one attempt cannot
        // colour the other.
        LumaTest::LogCapture errors(Orvane::Infra::logLevelError);
        CSockDgram second;
        EXPECT_EQ(second.Open(&same), -1);
        EXPECT_FALSE(errors.contains("bind failed!")) << errors.text();
    }
    {
        LumaTest::LogCapture warnings(Orvane::Infra::logLevelWarn);
        CSockDgram second;
        EXPECT_EQ(second.Open(&same), -1);
        EXPECT_TRUE(warnings.contains("bind failed!")) << warnings.text();
    }
    LumaTest::LogCapture errors(Orvane::Infra::logLevelError);
    CSockDgram foreign;
    CSockAddrIPv4 notOurs("192.0.2.1", 0);  // not an address of this host
    EXPECT_EQ(foreign.Open(&notOurs), -1);
    EXPECT_TRUE(errors.contains("bind failed!")) << errors.text();
}

TEST(SockDgram, LowBitsSetStillConnectsUnlessTrueBroadcast)
{
    // 127.0.0.15 has its low four bits set but is an ordinary host: the socket
    // is connected to it (datagrams from other senders are filtered).
    CSockDgram rx;
    CSockAddrIPv4 bindAddr("127.0.0.15", 0);
    ASSERT_EQ(rx.Open(&bindAddr), 0);
    CSockAddrIPv4 rxAddr;
    rx.GetLocalAddr(rxAddr);
    CSockDgram tx;
    ASSERT_EQ(tx.Open(), 0);
    ASSERT_EQ(tx.SetRemote(CSockAddrIPv4("127.0.0.15", rxAddr.GetPort())), 0);
    CSockAddrIPv4 peer;
    EXPECT_EQ(tx.GetRemoteAddr(peer), 0) << "connected";
    int on = 0;
    socklen_t len = sizeof(on);
    ::getsockopt(tx.GetHandle(), SOL_SOCKET, SO_BROADCAST, &on, &len);
    // 15 is binary 1111, which is how a broadcast address looks in a subnet with four host bits.
    // Broadcasting is therefore allowed on the socket even though it is also connected.
    EXPECT_EQ(on, 1);

    // 255.255.255.255 stays unconnected.
    CSockDgram b;
    ASSERT_EQ(b.Open(), 0);
    ASSERT_EQ(b.SetRemote(CSockAddrIPv4("255.255.255.255", 9)), 0);
    // GetRemoteAddr needs a connected peer, while HasRemote tells whether a destination was set,
    // so the two answers differ here.
    EXPECT_EQ(b.GetRemoteAddr(peer), -1);
    EXPECT_TRUE(b.HasRemote());
}

TEST(SockDgram, MulticastJoin)
{
    CSockAddrIPv4 group("239.255.42.99", 0);
    CSockDgram probe;
    ASSERT_EQ(probe.Open(), 0);
    // Find a free port for the group.
    CSockAddrIPv4 any("0.0.0.0", 0);
    // Bound only to learn a port the kernel considers free, then closed so that rx can bind the
    // same number.
    CSockDgram tmp;
    ASSERT_EQ(tmp.Open(&any), 0);
    CSockAddrIPv4 got;
    tmp.GetLocalAddr(got);
    const std::uint16_t port = got.GetPort();
    tmp.Close();
    group.SetPort(port);

    CSockDgram rx;
    if (rx.Open(&group, true) != 0)
        GTEST_SKIP() << "no multicast route on this machine (join failed)";
    EXPECT_TRUE(rx.HasGroup());
    CSockAddrIPv4 bound;
    rx.GetLocalAddr(bound);
    EXPECT_EQ(bound.GetIpHost(), 0u);  // bound as the any-address
    EXPECT_EQ(bound.GetPort(), port);

    CSockDgram tx;
    ASSERT_EQ(tx.Open(), 0);
    // A TTL of 1 keeps the datagram from being forwarded beyond the local network.
    tx.SetMulticastTTL(1);
    ASSERT_EQ(tx.SetRemote(group), 0);
    int n = tx.Send("group", 5);
    if (n < 0)
        GTEST_SKIP() << "no multicast route on this machine (send failed)";
    char buf[16];
    int r = 0;
    LumaTest::waitUntil([&] { return (r = rx.Recv(buf, sizeof(buf))) != 0; }, 2000);
    if (r == 0)
        GTEST_SKIP() << "multicast is not looped back on this machine";
    EXPECT_EQ(r, 5);
    EXPECT_EQ(rx.SetMulticastIF("127.0.0.1"), 0);
    EXPECT_EQ(rx.SetMulticastIF("not-an-address"), -1);
}

TEST(RateLimitedStream, BudgetPerWindow)
{
    CSockAcceptor acc;
    ASSERT_EQ(acc.Open(CSockAddrIPv4("127.0.0.1", 0)), 0);
    CSockAddrIPv4 local;
    acc.GetLocalAddr(local);
    CRateLimitedStream s(1000);
    EXPECT_EQ(s.GetType(), CSock::SOCK_TYPE_RATE_STREAM);
    ASSERT_EQ(s.Connect(CSockAddrIPv4("127.0.0.1", local.GetPort())), 0);
    ASSERT_TRUE(NetTest::waitWritable(s.GetHandle(), 3000));
    CSockStream peer;
    ASSERT_TRUE(LumaTest::waitUntil([&] { return acc.Accept(peer) == 0; }));

    std::vector<char> data(1500, 'r');
    const std::uint64_t start = Orvane::Infra::CTime::getCurrentMilliSecond();
    // With a budget of 1000, the first 600 bytes leave 400, the second 600 are cut to 400, and the
    // next 10 find nothing left and get 0, the same answer as would-block.
    EXPECT_EQ(s.Send(data.data(), 600), 600);
    EXPECT_EQ(s.Send(data.data(), 600), 400);  // cut to what is left
    EXPECT_EQ(s.Send(data.data(), 10), 0);
    NetIoBuf iov[2] = {{data.data(), 10}, {data.data(), 10}};
    EXPECT_EQ(s.WriteV(iov, 2), 0);
    // Waits until just past one second after the first send. If the calls above already took that
    // long, there is nothing to wait for.
    if (Orvane::Infra::CTime::getCurrentMilliSecond() - start < 1000)
    {
        ASSERT_TRUE(LumaTest::waitUntil(
            [&] { return Orvane::Infra::CTime::getCurrentMilliSecond() - start > 1010; }, 3000));
    }
    EXPECT_EQ(s.WriteV(iov, 2), 20);  // a new window
}

TEST(WINPipe, SocketPairWithoutListener)
{
    int pair[2];
    ASSERT_TRUE(CWINPipe::CreatePipe(pair, false));
    for (int fd : pair)
    {
        int domain = 0;
        socklen_t len = sizeof(domain);
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len), 0);
        EXPECT_EQ(domain, AF_UNIX);  // no loopback listener any process could reach
        // Starts at 1, so the check for 0 fails if getsockopt wrote nothing.
        int listening = 1;
        len = sizeof(listening);
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
        EXPECT_EQ(listening, 0);
        EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    }
    char buf[8];
    EXPECT_EQ(CWINPipe::Read(pair[0], buf, sizeof(buf)), 0);
    EXPECT_EQ(CWINPipe::Write(pair[1], "M", 1), 1);
    EXPECT_EQ(CWINPipe::Read(pair[0], buf, sizeof(buf)), 1);
    ::close(pair[1]);
    // Once the writing end is closed, Read gives -1 rather than the 0 that means nothing is
    // waiting.
    EXPECT_EQ(CWINPipe::Read(pair[0], buf, sizeof(buf)), -1);
    ::close(pair[0]);
}
