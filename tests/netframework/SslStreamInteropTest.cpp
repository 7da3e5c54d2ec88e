// CSslStream against `openssl s_server` on loopback.
#include "netframework/SslStream.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "support/TlsPeer.h"
#include "infra/Log.h"
#include "netframework/SessionCache.h"
#include "netframework/NetHandler.h"
#include "netframework/NetThread.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/StreamSender.h"
#include "support/CommonTestSupport.h"

using namespace Orvane::NetFramework;

namespace {

// Lines can come from whichever thread logs, reactor threads included, so g_log is only touched
// while this is held.
std::mutex g_logMutex;
std::string g_log;

// Appends each line as it comes and adds no separator, so tests look for substrings and not for
// whole lines.
void capture(const char* line)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log += line;
}

// Returns what was logged since the last call and empties the store in the same locked step, so no
// line is lost in between. Calling it before a step limits the next search to that step.
std::string takeLog()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::string s;
    s.swap(g_log);
    return s;
}

// Reads until n bytes arrived or the time is up (non-blocking stream).
std::string recvAll(CSslStream& s, size_t n, int ms = 5000)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        int r = s.Recv(buf, sizeof buf);
        if (r < 0)
            break;
        // Poll sees only the raw socket, not data the TLS layer may already hold, so the wait is
        // kept to 20 ms before Recv is asked again. That also keeps the deadline check frequent.
        if (r == 0) {
            pollfd p{s.GetHandle(), POLLIN, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        got.append(buf, static_cast<size_t>(r));
    }
    // After a failure or a timeout the caller gets whatever arrived, and its comparison with the
    // expected text then shows what was lost.
    return got;
}

// Gives null if the file cannot be opened or holds no readable certificate. Otherwise the caller
// owns the result.
X509* loadCert(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return nullptr;
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return x;
}

// One set of generated certificates serves the whole suite, while each test has its own server
// object. If the tool or the certificates cannot be had, s_available is false and SetUp reports
// the peer as missing.
class SslStreamTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_available = TlsPeer::haveOpenssl();
        if (s_available) {
            s_certs = new TlsPeer::Certificates;
            s_available = s_certs->make();
        }
        Orvane::Infra::attachPrint(Orvane::Infra::PrintProc(&capture));
    }
    static void TearDownTestSuite()
    {
        Orvane::Infra::detachPrint(Orvane::Infra::PrintProc(&capture));
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override
    {
        if (!s_available)
            LUMA_PEER_MISSING("openssl command-line tool not available");
        // The caches outlive a single test, so a session left by an earlier one could be resumed
        // here. Both are emptied, and the log as well.
        CSessionCache::instance(0).clear();
        CSessionCache::instance(1).clear();
        takeLog();
    }

    // Extra arguments go after the certificate options, which lets a test pin a TLS version or
    // demand a client certificate.
    bool startServer(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"-cert", dir() + "/server.pem", "-key", dir() + "/server.key"};
        args.insert(args.end(), extra.begin(), extra.end());
        return m_server.start(args);
    }
    static std::string dir() { return s_certs->dir; }
    CSockAddrIPv4 serverAddr() const { return CSockAddrIPv4("127.0.0.1", uint16_t(m_server.port)); }

    // Sends a line and expects it back reversed.
    void echo(CSslStream& s, const std::string& line)
    {
        // The newline ends the line for the server and stays last in the reply: "one" plus newline
        // comes back as "eno" plus newline, hence the size plus 1 below.
        std::string text = line + "\n";
        ASSERT_EQ(s.Send_n(text.data(), int(text.size()), 2000000), int(text.size()));
        std::string expect(line.rbegin(), line.rend());
        EXPECT_EQ(recvAll(s, expect.size() + 1), expect + "\n");
    }

    static bool s_available;
    static TlsPeer::Certificates* s_certs;
    TlsPeer::Server m_server;
};

bool SslStreamTest::s_available = false;
TlsPeer::Certificates* SslStreamTest::s_certs = nullptr;

} // namespace

TEST_F(SslStreamTest, HandshakeAndNonBlockingEcho)
{
    ASSERT_TRUE(startServer());
    CSslStream s;
    ASSERT_EQ(s.Connect(serverAddr()), 0);
    EXPECT_EQ(s.GetType(), CSock::SOCK_TYPE_SSL_STREAM);
    EXPECT_GE(s.GetHandle(), 0);
    EXPECT_EQ(::fcntl(s.GetHandle(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    // Nothing to read yet: would block.
    char buf[16];
    // A TLS 1.3 server may send session tickets right after the handshake. They carry no
    // application data, so 0 is still the right answer.
    EXPECT_EQ(s.Recv(buf, sizeof buf), 0);
    echo(s, "hello tls");
    // The peer was not verified and said so.
    std::string log = takeLog();
    EXPECT_NE(log.find("peer certificate is not verified!"), std::string::npos);
    EXPECT_NE(log.find("set path:[NULL] at init_ssl_ctx() failed!"), std::string::npos);
    // Session options 0: the caches stay untouched.
    EXPECT_FALSE(s.IsSessionReused());
    EXPECT_EQ(CSessionCache::instance(0).size(), 0u);
    EXPECT_EQ(CSessionCache::instance(1).size(), 0u);
}

TEST_F(SslStreamTest, RecvPartialRecordAndShortBuffer)
{
    // In TLS 1.2 tickets are part of the handshake, so the bytes the relay holds back later belong
    // to the reply.
    ASSERT_TRUE(startServer({"-tls1_2"}));
    TlsPeer::Relay relay(m_server.port);
    CSslStream s;
    ASSERT_EQ(s.Connect(CSockAddrIPv4("127.0.0.1", uint16_t(relay.port))), 0);
    // Set only after Connect, because the handshake itself has to pass through the relay.
    relay.allowance = 0;
    std::string line = "abcdefghijklmnopqrstuvwxyz\n";
    ASSERT_EQ(s.Send(line.data(), int(line.size())), int(line.size()));
    for (int i = 0; i < 300 && relay.held() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // More than the 10 bytes let through below must be waiting, so that the cut falls inside the
    // record.
    ASSERT_GE(relay.held(), 20u);
    // Only the record header and a few bytes: nothing to hand out.
    relay.allowance = 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buf[64];
    // A TLS record header takes 5 bytes, so just 5 bytes of the body have arrived. A record cannot
    // be checked and decrypted until it is whole, and Recv has to call that would-block, not
    // failure.
    EXPECT_EQ(s.Recv(buf, sizeof buf), 0);
    relay.allowance = 1L << 40;
    std::string got;
    for (int i = 0; i < 300 && got.empty(); ++i) {
        int r = s.Recv(buf, 5);
        ASSERT_GE(r, 0);
        if (r > 0) {
            // At most what was asked for although more is pending.
            EXPECT_EQ(r, 5);
            got.assign(buf, size_t(r));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(got, "zyxwv");
    // The reply is 26 letters and a newline, 27 bytes. With 5 taken, 22 are left, and they may
    // already sit decrypted in the TLS layer while the socket is quiet.
    EXPECT_EQ(recvAll(s, 22), "utsrqponmlkjihgfedcba\n");
}

TEST_F(SslStreamTest, SessionResumesWithTls13AndTls12)
{
    struct Case
    {
        const char* version;
        uint32_t options;
        int cache;
    };
    // The last column is the cache in which the session must land: 0 when SESSION_FIRST_CACHE is
    // set, 1 when it is not.
    const Case cases[] = {
        {"-tls1_3", CSslStream::SESSION_FIRST_CACHE | CSslStream::SESSION_ALLOW_TICKET, 0},
        {"-tls1_2", CSslStream::SESSION_ALLOW_TICKET, 1},
        {"-tls1_2", CSslStream::SESSION_FIRST_CACHE, 0}, // session id, no ticket
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " options " + std::to_string(c.options));
        CSessionCache::instance(0).clear();
        CSessionCache::instance(1).clear();
        TlsPeer::Server server;
        ASSERT_TRUE(server.start({"-cert", dir() + "/server.pem", "-key", dir() + "/server.key", c.version}));
        CSockAddrIPv4 addr("127.0.0.1", uint16_t(server.port));
        // Sessions are looked up by address and port as text, so this has to match the key the
        // stream builds for the same server.
        std::string key = "127.0.0.1:" + std::to_string(server.port);
        {
            CSslStream first;
            first.SetSessionOption(c.options);
            ASSERT_EQ(first.Connect(addr), 0);
            // This exchange is needed for TLS 1.3, where tickets follow the handshake: the client
            // has to read from the connection before there is a session to store.
            echo(first, "one");
            EXPECT_FALSE(first.IsSessionReused());
        }
        SSL_SESSION* cached = CSessionCache::instance(c.cache).get(key);
        ASSERT_NE(cached, nullptr);
        // The lookup gives the caller a reference to release. The cache keeps its own, from which
        // the second connection resumes.
        SSL_SESSION_free(cached);
        // 1 - c.cache picks the other cache: 0 gives 1 and 1 gives 0.
        EXPECT_EQ(CSessionCache::instance(1 - c.cache).size(), 0u);
        CSslStream second;
        second.SetSessionOption(c.options);
        ASSERT_EQ(second.Connect(addr), 0);
        EXPECT_TRUE(second.IsSessionReused());
        EXPECT_TRUE(second.IsSessionResumed());
        echo(second, "two");
    }
}

TEST_F(SslStreamTest, SilentListenerFailsAfterHandshakeTimeout)
{
    // Listens but never answers: the kernel completes the TCP connect.
    std::uint16_t port = 0;
    int fd = NetTest::listenLoopback(&port);
    ASSERT_GE(fd, 0);
    CSslStream def;
    auto start = std::chrono::steady_clock::now();
    // The TCP connect succeeds, so this failure can only come from the handshake giving up by
    // itself.
    EXPECT_EQ(def.Connect(CSockAddrIPv4("127.0.0.1", port)), -1);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound proves that Connect really waited and did not fail at once. The upper one
    // leaves room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::seconds(20));
    ::close(fd);
}

TEST_F(SslStreamTest, CertificateDirectory)
{
    ASSERT_TRUE(startServer({"-Verify", "1"}));
    {
        CSslStream half;
        ASSERT_EQ(half.SetCertPath((dir() + "/halfdir").c_str()), 0);
        // Under TLS 1.3 the client ends its handshake before the server has judged the client
        // certificate, so Connect can succeed although this directory supplies no usable pair.
        ASSERT_EQ(half.Connect(serverAddr()), 0) << m_server.output();
        EXPECT_NE(takeLog().find("cacert.pem or privkey.pem is inexistent!"), std::string::npos);
    }
    m_server.stop();
    ASSERT_TRUE(startServer({"-Verify", "1"}));
    CSslStream full;
    ASSERT_EQ(full.SetCertPath((dir() + "/client").c_str()), 0);
    ASSERT_EQ(full.Connect(serverAddr()), 0);
    echo(full, "with client certificate");
    // A successful Connect alone does not prove that a certificate was sent, so the name is looked
    // for in the server's own output.
    EXPECT_TRUE(m_server.waitFor("luma-client")) << m_server.output();

    // A directory whose paths cannot be formed fails the set-up.
    CSslStream tooLong;
    // SetCertPath takes the 5000 characters without complaint. The failure appears in Connect,
    // when the file paths are formed.
    ASSERT_EQ(tooLong.SetCertPath(std::string(5000, 'd').c_str()), 0);
    EXPECT_EQ(tooLong.Connect(serverAddr()), -1);
    EXPECT_NE(takeLog().find("certificate path too long"), std::string::npos);
}

TEST_F(SslStreamTest, PeerVerification)
{
    ASSERT_TRUE(startServer());
    {
        // With verification on and no CA supplied, the server's certificate leads to no known
        // root, so Connect must fail instead of just logging a warning.
        CSslStream noCa;
        noCa.SetCertOption(CSslStream::CERT_VERIFY_PEER);
        EXPECT_EQ(noCa.Connect(serverAddr()), -1);
    }
    auto withCa = [&](const char* host) {
        CSslStream* s = new CSslStream;
        STACK_OF(X509)* cas = sk_X509_new_null();
        // The server's own certificate goes in as the CA, so the chain check can succeed and the
        // cases below differ only in the host name.
        sk_X509_push(cas, loadCert(dir() + "/server.pem"));
        s->SetCertificates(nullptr, nullptr, nullptr, cas);
        s->SetCertOption(CSslStream::CERT_VERIFY_PEER);
        if (host)
            s->SetVerifyHost(host);
        return s;
    };
    {
        std::unique_ptr<CSslStream> byIp(withCa(nullptr));
        ASSERT_EQ(byIp->Connect(serverAddr()), 0);
        echo(*byIp, "verified");
        EXPECT_EQ(takeLog().find("peer certificate is not verified!"), std::string::npos);
    }
    {
        std::unique_ptr<CSslStream> byName(withCa("localhost"));
        EXPECT_EQ(byName->Connect(serverAddr()), 0);
    }
    std::unique_ptr<CSslStream> wrong(withCa("wrong.example"));
    EXPECT_EQ(wrong->Connect(serverAddr()), -1);
}

TEST_F(SslStreamTest, GarbageAfterHandshakeFailsRecv)
{
    ASSERT_TRUE(startServer());
    TlsPeer::Relay relay(m_server.port);
    CSslStream s;
    ASSERT_EQ(s.Connect(CSockAddrIPv4("127.0.0.1", uint16_t(relay.port))), 0);
    // Drops the handshake's lines, so the searches below can only match what the bad record
    // caused.
    takeLog();
    // The length of 21 has to be given because the text contains a zero byte, at which a plain
    // string constructor would stop.
    relay.inject(std::string("\x17\x03\x03\x00\x10garbage-garbage!", 21));
    int r = 0;
    char buf[64];
    // The injected bytes take a moment to arrive. Until then Recv gives 0, and the loop ends on
    // the first other result.
    for (int i = 0; i < 300 && r == 0; ++i) {
        r = s.Recv(buf, sizeof buf);
        if (r == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(r, -1);
    std::string log = takeLog();
    EXPECT_NE(log.find("ssl peek error! 1"), std::string::npos) << log;
    // OpenSSL's own error text begins with "error:", so this checks that the library's reason
    // reaches the log too.
    EXPECT_NE(log.find("error:"), std::string::npos) << log;
}

TEST_F(SslStreamTest, PeerResetDuringWritesRaisesNoSignal)
{
    ASSERT_TRUE(startServer());
    TlsPeer::Relay relay(m_server.port);
    CSslStream s;
    ASSERT_EQ(s.Connect(CSockAddrIPv4("127.0.0.1", uint16_t(relay.port))), 0);
    // signal returns the previous handler, so this also checks that the default was still in
    // place. Under it, a stray SIGPIPE would end the process.
    ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    std::string block(16384, 'x');
    relay.reset();
    int r = 0;
    // The socket may take some blocks before the reset is noticed, so sending goes on until the
    // first negative result, with a short pause when nothing is taken.
    for (int i = 0; i < 2000 && r >= 0; ++i) {
        r = s.Send(block.data(), int(block.size()));
        if (r == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(r, -1);
}

namespace {

// Reads its TLS stream from reactor callbacks and writes through a buffered
// stream sender (TLS kind).
class CTlsClient : public CNetHandler
{
public:
    explicit CTlsClient(CSslStream& s) : m_ssl(s) {}

    // Reads until Recv has nothing more, because the TLS layer can hold decrypted data for which
    // the socket would not signal again. A failure is only recorded in m_failed, which the test
    // checks at the end.
    int handle_input(int) override
    {
        char buf[4096];
        int n;
        while ((n = m_ssl.Recv(buf, sizeof buf)) > 0) {
            // Locked for each piece and not across Recv, so the test thread can look at the text
            // while reading goes on.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buf, size_t(n));
        }
        if (n < 0)
            m_failed = true;
        return 0;
    }
    // The sender holds the data not yet written, so it decides what to do when the socket is
    // writable. Without a sender the answer is -1.
    int handle_output(int handle) override { return m_sender ? m_sender->handle_output(handle) : -1; }
    int handle_close(CNetHandler*) override
    {
        // Tells the test thread that the close callback has run, so it can let go of this object.
        m_closed = true;
        return 0;
    }
    size_t received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received.size();
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    // Held by reference, so the stream has to outlive the handler. The test declares the stream
    // first for that reason to hold.
    CSslStream& m_ssl;
    CStreamSender* m_sender = nullptr;
    // These flags are set in callbacks and read by the test thread without the mutex, hence
    // atomic.
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_closed{false};

private:
    std::mutex m_mutex;
    std::string m_received;
};

} // namespace

TEST_F(SslStreamTest, NonBlockingTrafficThroughTheReactor)
{
    ASSERT_TRUE(startServer());
    // The pool has to exist before a handler is registered, and it is destroyed only after the
    // inner block has ended and the handler and stream are gone.
    ASSERT_EQ(CNetThread::CreateThreadPool(4, false), 0);
    {
        CSslStream s;
        ASSERT_EQ(s.Connect(serverAddr()), 0);
        CTlsClient client(s);
        client.m_sender = CStreamSender::create();
        // The sender is tied to the stream before registration, since callbacks may run from then
        // on and handle_output uses m_sender.
        ASSERT_EQ(client.m_sender->SetStream(&client, &s), 0);
        ASSERT_EQ(client.RegisterSock(s, CNetHandler::READ_MASK, 0), 0);
        // 200 lines of 1000 characters: more than the socket takes at once.
        std::string sent, expect;
        for (int i = 0; i < 200; ++i) {
            // Lines differ by letter and start with a capital, which the reversal moves to the
            // end, so lost, swapped or cut lines show up in the comparison.
            std::string line(1000, char('a' + i % 26));
            line[0] = char('A' + i % 26);
            sent += line + "\n";
            expect += std::string(line.rbegin(), line.rend()) + "\n";
        }
        // The 200 lines make 200 x 1001 = 200200 bytes, sent as ten pieces of 20000 and a last one
        // of 200, without regard to line ends.
        for (size_t at = 0; at < sent.size();) {
            size_t n = std::min<size_t>(20000, sent.size() - at);
            // The position moves only when Send gives 0, so a refused piece is offered again in
            // full after a short pause.
            if (client.m_sender->Send(sent.data() + at, unsigned(n)) == 0)
                at += n;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Waits up to about 10 seconds for the whole reply. If it falls short, the comparison
        // below fails.
        for (int i = 0; i < 1000 && client.received() < expect.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(client.text(), expect);
        EXPECT_FALSE(client.m_failed);
        // The socket leaves the reactor first, then the sender is closed and last the handler.
        client.RemoveSock(s);
        client.m_sender->Close();
        client.Close();
        // The handler and stream live on this stack frame, so the block should not end while the
        // close is still on its way. The wait is limited to about 3 seconds.
        for (int i = 0; i < 300 && !client.m_closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(CNetThread::DestroyThreadPool(), 0);
}
