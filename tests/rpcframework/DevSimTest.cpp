// The test device itself: its frame codec against hand-made bytes, and its
// scripted behaviours over a plain loopback socket.
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "devsim/DevSim.h"

using namespace DevSim;

namespace {

// Checks the simulated device from both sides: the codec is fed bytes directly, and a running
// server is driven by a small blocking client. The client frames requests with the same codec and
// collects replies through its own decoder, so header fields, packet splits and JSON can all be
// inspected on a received message. Each server test sets up its scripted behaviour, connects,
// sends, and then compares the replies with what the server recorded.
std::string hex(const std::string& bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    // Going through unsigned char keeps bytes from 0x80 up from turning into a negative table
    // index; 0x4f gives '4' and then 'f'.
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// A blocking client that speaks through the device's own codec.
class Client
{
public:
    explicit Client(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // A failed connect does not throw; it shows only through ok() or as reads that bring
        // nothing.
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool ok() const { return m_ok; }

    void sendRaw(const std::string& bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            // A stream socket may take only part of the data, so the loop goes on from the offset.
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the test program.
            ssize_t n = ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }
    void sendJson(const Json::Value& v, const std::string& attachment = std::string())
    {
        std::string text = Json::FastWriter().write(v);
        // The frame header repeats the session and id of the JSON, with 0 for a missing one, so
        // the two cannot disagree.
        sendRaw(frameMessage(text, attachment, v.get("session", 0).asUInt(), v.get("id", 0).asUInt()));
    }
    // Next message, or false after timeoutMs.
    bool read(Message& m, int timeoutMs = 3000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The decoder is asked before the socket, because one recv may have brought several
        // messages. The deadline covers the whole call, so data that trickles in does not extend
        // it.
        while (!m_dec.pop(m)) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) != 1)
                return false;
            char buf[65536];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // An orderly end and a receive error both count as closed; a timeout above leaves the
            // flag alone, which is how closedByPeer() tells them apart.
            if (n <= 0) {
                m_closed = true;
                return false;
            }
            // The result is not looked at here: a frame the decoder refuses shows as a message
            // that never arrives.
            m_dec.feed(buf, static_cast<size_t>(n));
        }
        return true;
    }
    bool closedByPeer(int timeoutMs = 3000)
    {
        Message m;
        // Pending messages are read and dropped until the close is seen. Each one starts a new
        // timeout, so the total wait can exceed timeoutMs.
        while (read(m, timeoutMs)) {
        }
        return m_closed;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    bool m_closed = false;
    Decoder m_dec;
};

Json::Value request(const char* method, int id, int session = 0)
{
    Json::Value v;
    v["method"] = method;
    v["id"] = id;
    v["session"] = session;
    // An explicit object makes an empty params go out as {} rather than null.
    v["params"] = Json::Value(Json::objectValue);
    return v;
}

TEST(DevSimCodec, KeepAliveFramesAsGoldenBytes)
{
    std::string text =
        "{ \"id\" : 7, \"method\" : \"global.keepAlive\", \"params\" : { \"timeout\" : 30 }, "
        "\"session\" : 305419896 }\n";
    std::string bytes = frameMessage(text, "", 305419896, 7);
    // A 32-byte header precedes the 98 bytes of text. In the header, session 305419896 is
    // 0x12345678 and so appears low byte first as 78563412, and the length 98 appears as 62000000.
    ASSERT_EQ(bytes.size(), 32u + 98u);
    EXPECT_EQ(hex(bytes.substr(0, 32)),
              "200000004f5649507856341207000000620000000000000062000000" "00000000");
    EXPECT_EQ(bytes.substr(32), text);
}

TEST(DevSimCodec, SplitsAndRebuildsByteByByte)
{
    std::string text(100, 't');
    std::string att(40000, 'a');
    std::string bytes = frameMessage(text, att, 1, 2);
    Decoder dec;
    // Every prefix of a good frame has to be accepted as unfinished input, including a cut inside
    // a header.
    for (char c : bytes)
        ASSERT_EQ(dec.feed(&c, 1), Decoder::resultOk);
    Message m;
    ASSERT_TRUE(dec.pop(m));
    ASSERT_EQ(m.packets.size(), 2u);
    // Text and attachment are cut as one run of 40100 bytes: 32768 fill the first packet and 7332
    // remain for the second.
    EXPECT_EQ(m.packets[0].packetLength, 32768u);
    EXPECT_EQ(m.packets[1].packetLength, 7332u);
    EXPECT_EQ(m.packets[1].packetIndex, 1u);
    EXPECT_EQ(m.text, text);
    EXPECT_EQ(m.attachment, att);
}

TEST(DevSimCodec, RefusesBrokenFrames)
{
    auto header = [](uint32_t index, uint32_t plen, uint32_t body, uint32_t ext, const char* magic = "OVIP") {
        FrameHeader h;
        std::memcpy(h.magic, magic, 4);
        h.packetIndex = index;
        h.packetLength = plen;
        h.bodyLength = body;
        h.extLength = ext;
        std::string out;
        putHeader(h, out);
        return out;
    };
    // In order, the rows have a wrong magic, a message that starts at packet 1, a packet of 40000
    // bytes, a packet longer than its body, a body one byte over 512 MiB, a body length that
    // changes from 2 to 3 between packets, and a jump from packet 0 to 2. The last row is
    // accepted: an empty packet in the middle is allowed as long as the indexes run on.
    struct Case {
        std::string bytes;
        int result;
    } cases[] = {
        {header(0, 0, 0, 0, "OVIX"), Decoder::resultBadMagic},
        {header(1, 2, 2, 0) + "{}", Decoder::resultError},
        {header(0, 40000, 40000, 0), Decoder::resultError},
        {header(0, 3, 2, 0) + "{}x", Decoder::resultError},
        {header(0, 0, 0x20000001, 0), Decoder::resultError},
        {header(0, 1, 2, 0) + "{" + header(1, 1, 3, 0) + "}", Decoder::resultError},
        {header(0, 1, 2, 0) + "{" + header(2, 1, 2, 0) + "}", Decoder::resultError},
        {header(0, 1, 2, 0) + "{" + header(1, 0, 2, 0) + header(2, 1, 2, 0) + "}", Decoder::resultOk},
    };
    for (const Case& c : cases) {
        // A new decoder for each row keeps a refused frame from affecting the next.
        Decoder dec;
        EXPECT_EQ(dec.feed(c.bytes.data(), c.bytes.size()), c.result) << hex(c.bytes);
    }
}

TEST(DevSim, TwoStepLoginForEachEncryption)
{
    struct Case {
        const char* encryption;
        std::string answer;
    } cases[] = {
        {"Default", "5D5167BA0C4CC63A7EDD664703FEB434"},
        {"", "5D5167BA0C4CC63A7EDD664703FEB434"},
        {"Basic", "YWRtaW46YWRtaW4xMjM="},
        {"OldDigest", "admin123"},
    };
    for (const Case& c : cases) {
        // A server of its own gives each row request counts that start at zero. The empty
        // encryption name expects the same answer as Default.
        Server sim;
        LoginConfig cfg;
        cfg.encryption = c.encryption;
        cfg.keepAliveInterval = 40;
        sim.setLogin(cfg);
        ASSERT_TRUE(sim.start());
        Client cl(sim.port());
        ASSERT_TRUE(cl.ok());
        // The first step carries no session. The refusal is the challenge: it brings the realm and
        // random to answer with and already assigns the session that the later requests use.
        Json::Value first = request("global.login", 1);
        first["params"]["userName"] = "admin";
        first["params"]["password"] = "*******";
        cl.sendJson(first);
        Message m;
        ASSERT_TRUE(cl.read(m));
        EXPECT_FALSE(m.json["result"].asBool());
        EXPECT_EQ(m.json["error"]["code"].asInt(), 401);
        EXPECT_EQ(m.json["params"]["encryption"].asString(), c.encryption);
        EXPECT_EQ(m.json["params"]["realm"].asString(), cfg.realm);
        EXPECT_EQ(m.json["params"]["random"].asString(), cfg.random);
        EXPECT_EQ(m.json["session"].asInt(), cfg.session);
        EXPECT_EQ(m.packets[0].session, static_cast<uint32_t>(cfg.session));
        EXPECT_EQ(m.packets[0].requestId, 1u);

        // A wrong answer does not use up the challenge; the same session can still log in with the
        // next request.
        Json::Value wrong = request("global.login", 2, cfg.session);
        wrong["params"]["userName"] = "admin";
        wrong["params"]["password"] = "nope";
        cl.sendJson(wrong);
        ASSERT_TRUE(cl.read(m));
        EXPECT_FALSE(m.json["result"].asBool()) << c.encryption;
        EXPECT_EQ(m.json["params"]["error"].asString(), "PasswordNotValid");

        Json::Value second = request("global.login", 3, cfg.session);
        second["params"]["userName"] = "admin";
        second["params"]["password"] = c.answer;
        cl.sendJson(second);
        ASSERT_TRUE(cl.read(m));
        EXPECT_TRUE(m.json["result"].asBool()) << c.encryption;
        EXPECT_EQ(m.json["params"]["keepAliveInterval"].asInt(), 40);
        EXPECT_EQ(m.json["id"].asInt(), 3);

        Json::Value ka = request("global.keepAlive", 4, cfg.session);
        // The reply has to echo this 20, not the interval of 40 given at login.
        ka["params"]["timeout"] = 20;
        cl.sendJson(ka);
        ASSERT_TRUE(cl.read(m));
        EXPECT_TRUE(m.json["result"].asBool());
        EXPECT_EQ(m.json["params"]["timeout"].asInt(), 20);
        // The challenge, the wrong answer and the right one make three logins; the keep-alive is
        // the fourth request.
        EXPECT_EQ(sim.requestCount("global.login"), 3);
        EXPECT_EQ(sim.requestCount(), 4);
    }
}

TEST(DevSim, ScriptedRepliesDelayOmitReorderAndAttach)
{
    Server sim;
    ASSERT_TRUE(sim.start());
    sim.onMethod("slow.call", [](const Request&) {
        Reply r = Reply::of(Json::Value(Json::objectValue));
        r.json["result"] = "slow";
        r.delayMs = 300;
        return r;
    });
    sim.onMethod("fast.call", [](const Request& req) {
        Reply r;
        r.json["result"] = "fast";
        r.attachment = std::string(70000, 'z');
        // The 70000 attachment bytes alone fill 70 packets of 1000, and the short JSON text pushes
        // the total to 71.
        r.maxPayload = 1000;
        EXPECT_EQ(req.message.attachment, "up");
        return r;
    });
    sim.onMethod("mute.call", [](const Request&) { return Reply::none(); });
    Client cl(sim.port());
    cl.sendJson(request("slow.call", 1));
    cl.sendJson(request("mute.call", 2));
    cl.sendJson(request("fast.call", 3), "up");
    cl.sendJson(request("unknown.call", 4));
    Message m;
    // Replies come in the order they fall due, not the order asked: call 3 at once, then call 4,
    // and call 1 after its 300 ms. A delayed reply must not hold up later requests on the same
    // connection.
    ASSERT_TRUE(cl.read(m));
    EXPECT_EQ(m.json["result"].asString(), "fast");
    EXPECT_EQ(m.attachment.size(), 70000u);
    EXPECT_EQ(m.packets.size(), 71u);
    ASSERT_TRUE(cl.read(m));
    // No handler is set for this method, so the device answers with the JSON-RPC code for a method
    // not found.
    EXPECT_EQ(m.json["error"]["code"].asInt(), -32601);
    EXPECT_EQ(m.json["id"].asInt(), 4);
    ASSERT_TRUE(cl.read(m));
    EXPECT_EQ(m.json["result"].asString(), "slow");
    EXPECT_EQ(m.json["id"].asInt(), 1);
    EXPECT_FALSE(cl.read(m, 200));  // the muted call never answers

    ASSERT_TRUE(sim.send(Reply::of(Server::notification("client.notify", Json::Value(), 7, 5))));
    ASSERT_TRUE(cl.read(m));
    EXPECT_EQ(m.json["callback"].asUInt(), 7u);
    EXPECT_EQ(m.json["params"]["SID"].asUInt(), 5u);
    // Requests are recorded in order of arrival, the muted one included, so index 2 is the fast
    // call.
    EXPECT_EQ(sim.requests()[2].message.attachment, "up");
}

TEST(DevSim, RawBytesCloseAndCounting)
{
    Server sim;
    ASSERT_TRUE(sim.start());
    sim.onMethod("bye", [](const Request&) { return Reply::close(); });
    {
        Client a(sim.port());
        // The server has to hold the connection before send() has anyone to write to.
        ASSERT_TRUE(sim.waitForConnections(1, 3000));
        Reply bad = Reply::of(Json::Value(Json::objectValue));
        bad.magic = "OVIX";
        ASSERT_TRUE(sim.send(bad));
        Message m;
        EXPECT_FALSE(a.read(m, 300));  // the client's decoder refuses it
        // Only the client's decoder gave up on the bad frame; its socket still works and can carry
        // the request that makes the server close.
        a.sendJson(request("bye", 1));
        EXPECT_TRUE(a.closedByPeer());
    }
    Client b(sim.port());
    ASSERT_TRUE(sim.waitForConnections(2, 3000));
    b.sendRaw("garbage that is not a frame at all.....");
    ASSERT_TRUE(sim.waitForClosed(2, 3000));
    // Only the garbage that the server received counts; the bad frame it sent itself does not.
    EXPECT_EQ(sim.protocolErrors().size(), 1u);
    EXPECT_EQ(sim.connectionCount(), 2);
    EXPECT_EQ(sim.openConnections(), 0);
}

TEST(DevSim, SaturatedBacklogLeavesConnectPending)
{
    Server::Options opt;
    opt.backlog = 1;
    Server sim(opt);
    ASSERT_TRUE(sim.start());
    EXPECT_GT(sim.saturateBacklog(), 0);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(sim.port());
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // With the queue full the handshake cannot finish, so the non-blocking connect stays in
    // progress and the socket does not become writable within 300 ms.
    EXPECT_TRUE(r == -1 && errno == EINPROGRESS);
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0);
    ::close(fd);
    // Accepting empties the queue, which lets the blocking connect in the next line complete. The
    // pending socket was closed before this and must not show up in the count.
    sim.setAccepting(true);
    Client c(sim.port());
    EXPECT_TRUE(sim.waitForConnections(1, 3000));
    EXPECT_EQ(sim.connectionCount(), 1);  // fillers are not counted
}

} // namespace
