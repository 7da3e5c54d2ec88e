// The uniform stream against the test device over loopback.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "devsim/DevSim.h"
#include "json/WireWriter.h"
#include "netframework/NetThread.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockStream.h"
#include "rpcframework/common/RPCUniformStream.h"
#include "support/RpcTestUtil.h"

using namespace Orvane;
using namespace Orvane::RPCFramework;

namespace {

// What the owner saw: posted message types and delivered messages.
struct Seen
{
    // Guards both vectors. The owner's callbacks arrive on pool threads while the test thread
    // reads, and the lock is not recursive.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> types;
    std::vector<MessageNode> messages;

    // Runs the predicate with the mutex already held, so it must read the vectors directly;
    // calling count() or messageCount() from it would lock the same mutex twice. The result is the
    // predicate's value at the end, so a condition that comes true right at the timeout still
    // counts.
    template <typename Pred>
    bool waitFor(Pred pred, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(*this); });
    }
    int count(int type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (int t : types)
            n += t == type;
        return n;
    }
    size_t messageCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

// The stream's owner: records posted messages and is the message proc.
class Owner : public NetFramework::CNetHandler
{
public:
    explicit Owner(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    // Stores just the type, under the lock, then wakes waiters. That is enough for tests that
    // check which events came and how often.
    int handle_message(long, int type, long) override
    {
        std::lock_guard<std::mutex> lock(m_seen->mutex);
        m_seen->types.push_back(type);
        m_seen->cv.notify_all();
        return 0;
    }
    // Copies the node's content into the record, so the test can look at the message after the
    // callback has returned, whatever happens to the node.
    void onMessage(MessageNodePtr& node)
    {
        std::lock_guard<std::mutex> lock(m_seen->mutex);
        m_seen->messages.push_back(*node);
        m_seen->cv.notify_all();
    }
    // The owner frees itself here, so it has to be created with new and must not be touched once
    // it has been closed. The record survives because the test holds its own shared pointer to it.
    int handle_close(NetFramework::CNetHandler*) override
    {
        delete this;
        return 0;
    }
    // Builds a fresh proc on each call. Detaching with a second copy works because procs are
    // matched by object and method, not by identity.
    CRPCUniformStream::MessageProc proc() { return CRPCUniformStream::MessageProc(&Owner::onMessage, this); }

private:
    std::shared_ptr<Seen> m_seen;
};

class StreamTest : public ::testing::Test
{
protected:
    // One pool of four threads serves the whole suite and has to exist before a test connects.
    // With several threads, two events for the same owner can be handled at the same time.
    static void SetUpTestSuite() { ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(4, false), 0); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }

    // Called from the initializer of sim while the fixture is still being built. Being static, it
    // cannot lean on members that are not constructed yet.
    static DevSim::Server::Options simOptions()
    {
        DevSim::Server::Options o;
        o.receiveBuffer = 16384;  // little room in the kernel: the sender must wait
        return o;
    }

    // The device starts first because tests need its port. The proc is attached before any
    // connection exists, so no message can arrive without a receiver.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        seen = std::make_shared<Seen>();
        owner = new Owner(seen);
        stream = new CRPCUniformStream("Client");
        ASSERT_TRUE(stream->AttachProc(owner->proc()));
    }
    // The proc is detached while the owner is still alive, since proc() is called on it. The owner
    // closes after the stream and deletes itself in handle_close, so neither raw pointer is
    // deleted here.
    void TearDown() override
    {
        stream->DetachProc(owner->proc());
        stream->Close();
        owner->Close();
        sim.stop();
    }

    // Waits for both ends. The stream can report a connection as soon as the kernel completes the
    // handshake, before the device has accepted it, and a test that then pushes data from the
    // device would find no connection to use.
    void connect()
    {
        NetFramework::CSockAddrIPv4 addr("127.0.0.1", sim.port());
        ASSERT_EQ(stream->Connect(owner->GetID(), &addr, 3000000), 0);
        ASSERT_TRUE(seen->waitFor([](Seen& s) {
            for (int t : s.types)
                if (t == CRPCUniformStream::MSG_CONNECTED)
                    return true;
            return false;
        }));
        ASSERT_TRUE(sim.waitForConnections(1, 3000));
    }

    // Succeeds at n or more events of the type, so it cannot show that an event came exactly once.
    // Tests that need this wait first, pause, then check count().
    bool waitType(int type, int n = 1, int ms = 5000)
    {
        return seen->waitFor(
            [&](Seen& s) {
                int c = 0;
                for (int t : s.types)
                    c += t == type;
                return c >= n;
            },
            ms);
    }
    bool waitMessages(size_t n, int ms = 5000)
    {
        return seen->waitFor([&](Seen& s) { return s.messages.size() >= n; }, ms);
    }

    DevSim::Server sim{simOptions()};
    std::shared_ptr<Seen> seen;
    Owner* owner = nullptr;
    CRPCUniformStream* stream = nullptr;
};

// A request whose fields have known values: 305419896 fits in 32 bits, so the packet header and
// the JSON text should carry the same session.
Json::Value keepAlive()
{
    Json::Value v;
    v["id"] = 7;
    v["method"] = "global.keepAlive";
    v["params"]["timeout"] = 30;
    v["session"] = 305419896;
    return v;
}

TEST_F(StreamTest, SendNeedsAConnectionAndFramesExactly)
{
    LumaTest::LogCapture log;
    Json::Value v = keepAlive();
    // Sent before connect(), so the refusal comes from the stream's state, logged as 0, and not
    // from the message.
    EXPECT_EQ(stream->Send(v, nullptr), -1);
    EXPECT_TRUE(log.contains("Des:Client, Intra error, state: 0, message is valid"));
    Json::Value null;
    connect();
    // Tried only once connected, so that the null message is the sole reason left for the failure.
    EXPECT_EQ(stream->Send(null, nullptr), -1);
    EXPECT_TRUE(log.contains("message is null"));
    ASSERT_EQ(stream->Send(v, nullptr), 0);
    ASSERT_TRUE(sim.waitForRequests(1, 3000));
    DevSim::Request req = sim.requests()[0];
    std::string text;
    // Writes a second, fresh copy of the request with the wire writer. Equal text shows that Send
    // puts nothing of its own into the JSON.
    JsonUtil::writeWire(keepAlive(), text);
    EXPECT_EQ(req.message.text, text);
    ASSERT_EQ(req.message.packets.size(), 1u);
    EXPECT_EQ(req.message.packets[0].session, 305419896u);
    EXPECT_EQ(req.message.packets[0].requestId, 7u);
    // Without any spacing the object would take 80 characters. The expected 98 therefore also pins
    // down what the writer adds around the tokens.
    EXPECT_EQ(req.message.packets[0].bodyLength, 98u);
    ASSERT_TRUE(waitMessages(1));
    EXPECT_TRUE(seen->messages[0].message["result"].asBool());
    EXPECT_EQ(seen->messages[0].message["params"]["timeout"].asInt(), 30);
    char ip[64];
    ASSERT_NE(stream->GetLocalIp(ip), nullptr);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_TRUE(sim.protocolErrors().empty());
}

TEST_F(StreamTest, SessionAndIdBeyond32BitsKeepTheirJsonValue)
{
    connect();
    Json::Value v = keepAlive();
    v["session"] = Json::UInt64(0x1234567890ull);
    v["id"] = Json::Int64(-2);
    ASSERT_EQ(stream->Send(v, nullptr), 0);
    ASSERT_TRUE(sim.waitForRequests(1, 3000));
    DevSim::Request req = sim.requests()[0];
    // The header fields hold 32 bits and keep the low part: 0x1234567890 becomes 0x34567890, and
    // -2 becomes 0xfffffffe. The JSON body still carries the full values, as the next checks show.
    EXPECT_EQ(req.message.packets[0].session, 0x34567890u);
    EXPECT_EQ(req.message.packets[0].requestId, 0xfffffffeu);
    EXPECT_EQ(req.message.json["session"].asUInt64(), 0x1234567890ull);
    EXPECT_EQ(req.message.json["id"].asInt(), -2);
}

TEST_F(StreamTest, ConnectTimeOutReportsOnce)
{
    LumaTest::LogCapture log;
    // With the backlog full, the handshake cannot complete, so the connect stays pending until its
    // timeout fires. The timeout passed below is a tenth of the one in connect().
    ASSERT_GT(sim.saturateBacklog(), 0);
    NetFramework::CSockAddrIPv4 addr("127.0.0.1", sim.port());
    ASSERT_EQ(stream->Connect(owner->GetID(), &addr, 300000), 0);
    ASSERT_TRUE(waitType(CRPCUniformStream::MSG_CONNECTION_GONE));
    // Leaves time for a second report to show up; checking the count at once could miss a
    // duplicate.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seen->count(CRPCUniformStream::MSG_CONNECTION_GONE), 1);
    EXPECT_EQ(seen->count(CRPCUniformStream::MSG_CONNECTED), 0);
    EXPECT_TRUE(log.contains("Des:Client,Output timeout event, fd:"));
    EXPECT_EQ(stream->getState(), CRPCUniformStream::stateDisconnected);
}

TEST_F(StreamTest, RefusedConnectReportsOnce)
{
    // The port is read while the device is running, then the device stops so that nothing listens
    // there.
    uint16_t port = sim.port();
    sim.stop();
    NetFramework::CSockAddrIPv4 addr("127.0.0.1", port);
    int r = stream->Connect(owner->GetID(), &addr, 3000000);
    // A refusal on loopback may be known before Connect returns or only afterwards. In the first
    // case the return value reports it; in the second exactly one loss event must follow.
    // MSG_CONNECTED is wrong in both.
    if (r == 0) {
        ASSERT_TRUE(waitType(CRPCUniformStream::MSG_CONNECTION_GONE));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(seen->count(CRPCUniformStream::MSG_CONNECTION_GONE), 1);
    }
    EXPECT_EQ(seen->count(CRPCUniformStream::MSG_CONNECTED), 0);
    // Puts the device back into the started state that TearDown expects to stop.
    ASSERT_TRUE(sim.start());
}

TEST_F(StreamTest, PeerCloseReportsOnceAndDeliversNothingAfter)
{
    LumaTest::LogCapture log;
    connect();
    // One message is delivered before the close, so the later count of 1 proves both that the link
    // worked and that nothing was delivered after the loss.
    Json::Value note = DevSim::Server::notification("client.notifyEvent", Json::Value(), 5, 9);
    ASSERT_TRUE(sim.send(DevSim::Reply::of(note)));
    ASSERT_TRUE(waitMessages(1));
    ASSERT_TRUE(sim.closeConnection());
    ASSERT_TRUE(waitType(CRPCUniformStream::MSG_CONNECTION_GONE));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(seen->count(CRPCUniformStream::MSG_CONNECTION_GONE), 1);
    EXPECT_TRUE(log.contains("Sock Recv null."));
    EXPECT_EQ(seen->messageCount(), 1u);
    Json::Value v = keepAlive();
    EXPECT_EQ(stream->Send(v, nullptr), -1);
    // The logged state is 2 here, against 0 for a stream that was never connected: losing a
    // connection does not return the stream to its initial state.
    EXPECT_TRUE(log.contains("Intra error, state: 2"));
}

TEST_F(StreamTest, WrongMagicGivesIllegalDataThenGone)
{
    LumaTest::LogCapture log;
    connect();
    std::string badText;
    JsonUtil::writeWire(DevSim::Server::notification("x.y", Json::Value(), 1, 1), badText);
    // Built by the same helper as a good frame, with only the magic replaced, so the magic is what
    // the stream must object to.
    std::string bad = DevSim::frameMessage(badText, "", 1, 1, DevSim::kMaxPayload, "OVIX");
    std::string good = DevSim::frameMessage("{\"method\":\"a.b\",\"callback\":3}", "", 0, 0);
    // One write: the stream drops the connection at the bad frame, so a
    // second push could find it gone already.
    ASSERT_TRUE(sim.sendRaw(bad + good));
    // The stream posts the illegal-data report, then the loss; the reactor
    // may hand the two to the owner on two threads at once, so both are
    // waited for and the order they are seen in is not fixed.
    ASSERT_TRUE(waitType(CRPCUniformStream::MSG_CONNECTION_GONE));
    ASSERT_TRUE(waitType(CRPCUniformStream::MSG_ILLEGAL_DATA));
    EXPECT_TRUE(log.contains("Illegal data arrive, operation not supported now!"));
    // Taken only after both waits, which lock the same mutex themselves. From here on the vectors
    // are read directly.
    std::lock_guard<std::mutex> lock(seen->mutex);
    ASSERT_GE(seen->types.size(), 2u);
    // MSG_CONNECTED comes earlier in the list, so only the last two entries are compared. Sorting
    // removes their arrival order; the expected pair is written with the smaller value first.
    std::vector<int> tail(seen->types.end() - 2, seen->types.end());
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, (std::vector<int>{CRPCUniformStream::MSG_CONNECTION_GONE, CRPCUniformStream::MSG_ILLEGAL_DATA}));
    // The valid frame that followed the bad one in the same write must not have been delivered.
    EXPECT_TRUE(seen->messages.empty());
    EXPECT_TRUE(log.contains("Magic error!"));
}

TEST_F(StreamTest, BadTextDoesNotHoldBackTheNextMessage)
{
    LumaTest::LogCapture log;
    connect();
    // The first frame is intact but its JSON is cut off. Unlike a wrong magic, this costs only
    // that one message: the second is delivered and the connection stays up.
    std::string bytes = DevSim::frameMessage("{\"id\":1,", "", 0, 1) +
                        DevSim::frameMessage("{\"id\":2,\"result\":true}", "", 0, 2);
    ASSERT_TRUE(sim.sendRaw(bytes));
    ASSERT_TRUE(waitMessages(1, 2000));
    EXPECT_EQ(seen->messages[0].message["id"].asInt(), 2);
    EXPECT_TRUE(log.contains("wrapper.parse(buf, buf + strllen(buf), message) ERROR!"));
    EXPECT_EQ(stream->getState(), CRPCUniformStream::stateConnected);
}

TEST_F(StreamTest, AttachDeliversPreReadMessagesThenReads)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(sim.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto* sock = new NetFramework::CSockStream();
    ASSERT_EQ(sock->Attach(fd), 0);
    std::string pre = DevSim::frameMessage("{\"id\":1}", "att", 0, 1) + DevSim::frameMessage("{\"id\":2}", "", 0, 2);

    EXPECT_EQ(stream->Attach(owner->GetID(), nullptr, nullptr, 0), -1);
    // Data with a zero length is refused, and so is a missing socket above. The same socket is
    // then accepted, so a failed Attach leaves it usable by the caller.
    EXPECT_EQ(stream->Attach(owner->GetID(), sock, pre.data(), 0), -1);
    ASSERT_EQ(stream->Attach(owner->GetID(), sock, pre.data(), static_cast<int>(pre.size())), 0);
    // Both came out on this thread, before the socket was registered.
    ASSERT_EQ(seen->messageCount(), 2u);
    EXPECT_EQ(seen->messages[0].message["id"].asInt(), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(seen->messages[0].attachment.getBuffer()), 3), "att");
    EXPECT_EQ(seen->messages[1].message["id"].asInt(), 2);
    EXPECT_FALSE(seen->messages[1].attachment.valid());

    ASSERT_TRUE(sim.waitForConnections(1, 3000));
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("n.m", Json::Value(), 4, 0))));
    ASSERT_TRUE(waitMessages(3));
    Json::Value v = keepAlive();
    ASSERT_EQ(stream->Send(v, nullptr), 0);
    ASSERT_TRUE(sim.waitForRequests(1, 3000, "global.keepAlive"));
    // Detach hands the socket back to the caller, who deletes it below. A second call has nothing
    // left to return. The wait above makes sure the request has reached the device first.
    NetFramework::CSock* back = stream->Detach();
    EXPECT_EQ(back, sock);
    EXPECT_EQ(stream->Detach(), nullptr);
    delete back;
}

TEST_F(StreamTest, LargeAttachmentsBothWaysWithBackPressure)
{
    connect();
    std::string big(2 * 1024 * 1024 + 123, '\0');
    // The i * 7 part repeats every 256 bytes, so the shift adds one for each 2048-byte block: byte
    // 0 is 0 and byte 2048 is 1. Neighbouring blocks thus differ, and a lost or swapped one shows
    // up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 11));
    // The handler holds big by reference and runs while the test waits. It reports whether the
    // upload arrived whole and sends the same bytes back, so one request checks both directions.
    sim.onMethod("file.upload", [&big](const DevSim::Request& req) {
        DevSim::Reply r;
        r.json["result"] = req.message.attachment == big;
        r.attachment = big;
        return r;
    });
    sim.setReadPaused(true);
    Memory::CPacket pkt(static_cast<uint32_t>(big.size()));
    std::memcpy(pkt.getBuffer(), big.data(), big.size());
    // More than the kernel and the sender can hold while the device does not
    // read: the stream must wait for room, and its writer fills up.
    const int uploads = 4;
    // Four uploads of 2097275 bytes queue over 8 MB while the device is not reading. Ids from 100
    // up keep their answers apart from those of the keep-alives, which use 7.
    for (int i = 0; i < uploads; ++i) {
        Json::Value v;
        v["method"] = "file.upload";
        v["id"] = 100 + i;
        v["session"] = 1;
        ASSERT_EQ(stream->Send(v, &pkt), 0);
    }
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
        Json::Value k = keepAlive();
        // Send gives -2 once the writer has no room. How many of the twelve are refused depends on
        // how much the kernel took, so only one is required.
        refused += stream->Send(k, nullptr) == -2;
    }
    EXPECT_GE(refused, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.setReadPaused(false);
    ASSERT_TRUE(sim.waitForRequests(uploads, 20000, "file.upload"));
    for (const DevSim::Request& r : sim.requests()) {
        if (r.method == "file.upload") {
            EXPECT_TRUE(r.message.attachment == big);
        }
    }
    ASSERT_TRUE(seen->waitFor(
        [&](Seen& s) {
            int n = 0;
            for (auto& m : s.messages)
                n += m.message["id"].asInt() >= 100;
            // Accepted keep-alives are answered too, so counting all messages would end the wait
            // too early.
            return n == uploads;
        },
        20000));
    std::lock_guard<std::mutex> lock(seen->mutex);
    for (auto& m : seen->messages) {
        if (m.message["id"].asInt() < 100)
            continue;
        EXPECT_TRUE(m.message["result"].asBool());
        ASSERT_EQ(m.attachment.size(), big.size());
        EXPECT_EQ(std::memcmp(m.attachment.getBuffer(), big.data(), big.size()), 0);
    }
    EXPECT_TRUE(sim.protocolErrors().empty());
}

TEST_F(StreamTest, LogsNeverShowSecrets)
{
    LumaTest::LogCapture log;
    const std::string secret = "Secr3t-Pa55";
    const std::string basic = DevSim::Server::basicAnswer("admin", secret);
    sim.onMethod("global.login", [&](const DevSim::Request&) {
        DevSim::Reply r;
        r.json["result"] = true;
        r.json["params"]["password"] = secret;  // a careless peer echoing it
        r.json["params"]["proxyToken"] = "tok-" + secret;
        return r;
    });
    connect();
    Json::Value login;
    login["method"] = "global.login";
    login["id"] = 2;
    login["session"] = 0;
    login["params"]["userName"] = "admin";
    login["params"]["password"] = basic;
    login["params"]["authorityInfo"] = "info-" + secret;
    login["params"]["proxyToken"] = "tok-" + secret;
    ASSERT_EQ(stream->Send(login, nullptr), 0);
    ASSERT_TRUE(waitMessages(1));
    // The wire keeps the real values.
    EXPECT_EQ(sim.requests()[0].message.json["params"]["password"].asString(), basic);
    std::string text = log.text();
    EXPECT_NE(text.find("Send:"), std::string::npos);
    EXPECT_NE(text.find("Recv:"), std::string::npos);
    // Searching for the bare secret also catches the prefixed values, since they contain it. The
    // login answer is derived from the secret and may not contain it, so it gets its own search.
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find(basic), std::string::npos) << text;
    // Shows that the field is still logged with its value masked; together with the checks for
    // both directions, this rules out passing because nothing was logged.
    EXPECT_NE(text.find("\"password\" : \"******\""), std::string::npos);
}

TEST_F(StreamTest, ProcAttachRulesAndInprocWithoutServer)
{
    LumaTest::LogCapture log;
    // SetUp has already attached an equal proc, so a second attach is refused.
    EXPECT_FALSE(stream->AttachProc(owner->proc()));
    EXPECT_TRUE(log.contains("This proc has been attached!"));
    EXPECT_EQ(stream->Connect(owner->GetID(), nullptr, 0), -1);  // no in-process server
    EXPECT_EQ(stream->Connect(1, nullptr, 0), -1);
    EXPECT_TRUE(stream->DetachProc(owner->proc()));
    EXPECT_FALSE(stream->DetachProc(owner->proc()));
    EXPECT_TRUE(log.contains("This proc is not be attached!"));
    // Attached again so that the detach in TearDown finds it.
    EXPECT_TRUE(stream->AttachProc(owner->proc()));
}

} // namespace

namespace {

// Stands in for the library's server side of an in-process link.
class FakeLink : public IRPCInprocLink
{
public:
    // The session points at a member, not at a heap object, so its deleter does nothing. The
    // address also serves as a mark that sendMessage can recognise.
    RPCSessionPtr createSession(long streamId) override
    {
        peer = streamId;
        // The stream only holds the session; any non-null pointer will do.
        return RPCSessionPtr(reinterpret_cast<CRPCSession*>(&token), [](CRPCSession*) {});
    }
    // Records the message before giving its verdict. With accept left false the link refuses every
    // message, yet the test can still see what was handed over.
    bool sendMessage(const RPCSessionPtr& session, const MessageNodePtr& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sessionSeen = session.get() == reinterpret_cast<CRPCSession*>(&token);
        sent.push_back(message->message);
        return accept;
    }
    // Gives out the stored reply once and clears it, so a further call returns false until a test
    // sets a new one.
    bool fetchResponse(const RPCSessionPtr&, MessageNodePtr& response) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reply)
            return false;
        response = reply;
        reply.reset();
        return true;
    }

    std::mutex mutex;
    int token = 0;
    long peer = 0;
    bool accept = false;
    bool sessionSeen = false;
    std::vector<Json::Value> sent;
    MessageNodePtr reply;
};

TEST_F(StreamTest, InprocLinkHandsMessagesOverAndBack)
{
    LumaTest::LogCapture log;
    FakeLink link;
    // Installed before Connect, because a null address selects the in-process path, which fails
    // when no link is present.
    IRPCInprocLink::install(&link);
    ASSERT_EQ(stream->Connect(owner->GetID(), nullptr, 0), 0);
    EXPECT_EQ(link.peer, stream->GetID());
    // Connected as soon as Connect returns. No MSG_CONNECTED is posted on this path, as the count
    // near the end confirms.
    EXPECT_EQ(stream->getState(), CRPCUniformStream::stateConnected);
    Json::Value v = keepAlive();
    EXPECT_EQ(stream->Send(v, nullptr), 0);  // refused by the server, still 0
    EXPECT_TRUE(log.contains("Des:Client, inproc Send error!"));
    EXPECT_TRUE(log.contains("inproc Send:"));
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        ASSERT_EQ(link.sent.size(), 1u);
        EXPECT_EQ(link.sent[0]["method"].asString(), "global.keepAlive");
        EXPECT_TRUE(link.sessionSeen);
    }
    Json::Value answer;
    answer["id"] = 7;
    answer["result"] = true;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        link.reply.reset(new MessageNode(answer, Memory::CPacket()));
    }
    // The reply is stored first, because this event makes the stream fetch it from the link; with
    // nothing stored there would be no message to deliver.
    owner->Notify(stream->GetID(), CRPCUniformStream::MSG_RESPONSE_READY, 0);
    ASSERT_TRUE(waitMessages(1));
    EXPECT_EQ(seen->messages[0].message["id"].asInt(), 7);
    // Sent to the stream, which moves to the disconnected state and passes the loss on to its
    // owner.
    owner->Notify(stream->GetID(), CRPCUniformStream::MSG_CONNECTION_GONE, 0);
    ASSERT_TRUE(waitType(CRPCUniformStream::MSG_CONNECTION_GONE));
    EXPECT_EQ(seen->count(CRPCUniformStream::MSG_CONNECTED), 0);
    EXPECT_EQ(stream->getState(), CRPCUniformStream::stateDisconnected);
    // The link lives on this test's stack, so it is removed before it goes out of scope. Left
    // installed, it would also upset the test that expects Connect to fail without a server.
    IRPCInprocLink::install(nullptr);
}

} // namespace
