// The in-process server side: sessions, their error reply and teardown, the
// task queues, the session registry, and an in-process client whose
// requests the server refuses.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infra/LastError.h"
#include "netframework/NetThread.h"
#include "rpcframework/server/RPCServer.h"
#include "rpcframework/server/RPCSession.h"
#include "rpcframework/server/RPCThreadPool.h"
#include "rpcframework/server/SessionManager.h"
#include "support/RpcTestUtil.h"
#include "support/RpcSessionTestUtil.h"

namespace {

using namespace Orvane;
using namespace Orvane::RPCFramework;
using RpcTest::waitUntil;

// Stands in for the client stream at the other end of an in-process session.
class Peer : public NetFramework::CNetHandler
{
public:
    // Runs on another thread than the test's, so both lists are filled under the mutex, and the
    // notify comes after the push so that a woken waiter sees the new entry in its count.
    int handle_message(long from, int type, long) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_types.push_back(type);
        m_from.push_back(from);
        m_cv.notify_all();
        return 0;
    }
    // A peer deletes itself here, so it must be created with new, ended with Close(), and not
    // touched after that.
    int handle_close(NetFramework::CNetHandler*) override
    {
        delete this;
        return 0;
    }
    // Counts are cumulative from construction, so a message that came in before the call satisfies
    // the wait at once. Returns false when ms milliseconds pass with fewer than n messages of the
    // type.
    bool waitCount(int type, int n, int ms = 3000)
    {
        std::unique_lock<std::mutex> g(m_mutex);
        return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return countLocked(type) >= n; });
    }
    int count(int type)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return countLocked(type);
    }

private:
    // The caller must hold m_mutex. It takes no lock itself because waitCount evaluates its
    // predicate with the mutex already held, and a std::mutex must not be locked twice by one
    // thread.
    int countLocked(int type)
    {
        int n = 0;
        for (int t : m_types)
            n += t == type;
        return n;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_types;
    std::vector<long> m_from;
};

// Wraps the JSON with an empty packet as attachment. A default Json::Value gives a node whose
// message is null, which the queue test uses as refused input.
MessageNodePtr message(const Json::Value& json)
{
    return MessageNodePtr(new MessageNode(json, Memory::CPacket()));
}

// The log line of that session's deletion (others may be deleted meanwhile).
std::string deleted(const void* session)
{
    char text[64];
    // Only the pointer's value is printed and nothing is read through it, so this may be called
    // after the session has been deleted.
    snprintf(text, sizeof(text), "this:%p,CRPCSession delete!", session);
    return text;
}

Json::Value request(const char* method, int id)
{
    Json::Value v;
    v["method"] = method;
    v["id"] = id;
    return v;
}

class RPCServerTest : public ::testing::Test
{
protected:
    // One net thread pool serves the whole suite, so a session that one test releases late can
    // still be alive when the next test starts.
    static void SetUpTestSuite() { ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(4, false), 0); }
    static void TearDownTestSuite() { NetFramework::CNetThread::DestroyThreadPool(); }

    void SetUp() override { peer = new Peer; }
    // Runs after each test, including those that never installed the link or have already removed
    // it, so the removal has to cope with both. It also cleans up after a test that stopped early
    // at a failed ASSERT.
    void TearDown() override
    {
        CRPCServer::removeInprocLink();
        peer->Close();
    }

    Peer* peer = nullptr;
};

// The reply itself waits in the session and the peer only gets a ready message. Fetching takes the
// reply out, so a second fetch returns false, and the ready count stays at 1.
TEST_F(RPCServerTest, RawDataGetsExactlyOneErrorReply)
{
    LumaTest::LogCapture log;
    RPCSessionPtr session = CRPCServer::createInprocSession(peer->GetID());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->getPeerStreamId(), peer->GetID());
    peer->Notify(session->GetID(), CRPCSession::MSG_ILLEGAL_DATA, 0);
    ASSERT_TRUE(peer->waitCount(CRPCSession::MSG_RESPONSE_READY, 1));

    MessageNodePtr reply;
    ASSERT_TRUE(CRPCServer::fetchResponse(session, reply));
    ASSERT_TRUE(reply);
    const Json::Value& r = reply->message;
    // The complete object is compared, so a missing field, an extra field or a different value
    // type fails the test, not just a wrong code.
    Json::Value expected;
    expected["result"] = false;
    expected["error"]["code"] = 0x10070000;
    expected["error"]["message"] = Infra::getErrorMessage(0x10070000);
    expected["session"] = 0;
    expected["id"] = 0;
    EXPECT_EQ(r, expected) << r.toStyledString();
    EXPECT_TRUE(r["error"]["code"].isIntegral());
    EXPECT_TRUE(r["error"]["message"].isString());
    EXPECT_EQ(reply->attachment.size(), 0u);
    EXPECT_TRUE(log.contains("inproc response:"));

    EXPECT_FALSE(CRPCServer::fetchResponse(session, reply));
    EXPECT_EQ(peer->count(CRPCSession::MSG_RESPONSE_READY), 1);
}

// An id is copied only if it counts as integral, and true does, as 1. The string "9" is not parsed
// and 2.5 is not truncated: these and a null id are answered with 0.
TEST_F(RPCServerTest, ErrorReplyTakesTheRequestIdWhenIntegral)
{
    RPCSessionPtr session = CRPCServer::createInprocSession(peer->GetID());
    ASSERT_TRUE(session);
    struct Case
    {
        Json::Value id;
        int expected;
    } cases[] = {{Json::Value(42), 42}, {Json::Value(7u), 7}, {Json::Value(true), 1},
                 {Json::Value("9"), 0}, {Json::Value(2.5), 0}, {Json::Value(), 0}};
    for (const Case& c : cases) {
        Json::Value req;
        req["method"] = "a.b";
        req["id"] = c.id;
        session->sendErrorResponse(req, 5);
        MessageNodePtr reply;
        // Takes this round's reply out before the next round starts; if it stayed behind, the next
        // case would read the previous id.
        ASSERT_TRUE(session->getResponse(reply));
        // The int becomes a Json::Value for the comparison, and jsoncpp compares types too. So 7u
        // must come back as a signed 7 and true as the number 1.
        EXPECT_EQ(reply->message["id"], c.expected) << c.id.toStyledString();
        EXPECT_EQ(reply->message["error"]["code"].asInt(), 5);
    }
}

// The map goes from sub-service name to service, and the first service to claim a name keeps it.
TEST_F(RPCServerTest, RouteMapsAddSubServicesOnce)
{
    RPCSessionPtr session = CRPCServer::createInprocSession(peer->GetID());
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->getRouteMap().empty());
    EXPECT_EQ(session->serviceCount(), 0u);

    Json::Value a;
    a["Service"] = "configManager";
    a["SubServices"].append("config.get");
    a["SubServices"].append("config.set");
    a["SubServices"].append(3);  // not a name: skipped
    EXPECT_EQ(session->SetRouteMap(a), 0);
    Json::Value b;
    b["Service"] = "other";
    b["SubServices"].append("config.get");
    b["SubServices"].append("other.x");
    // Returns 0 although "config.get" already belongs to configManager. Only the new name is
    // added, so the map grows from two entries to three.
    EXPECT_EQ(session->SetRouteMap(b), 0);
    std::map<std::string, std::string> routes = session->getRouteMap();
    EXPECT_EQ(routes, (std::map<std::string, std::string>{
                          {"config.get", "configManager"}, {"config.set", "configManager"}, {"other.x", "other"}}));

    // A service without sub-services is accepted and adds nothing. Refusal with -1 is for a
    // missing Service, SubServices that are not an array, or a value that is not an object.
    Json::Value noSubs;
    noSubs["Service"] = "lonely";
    EXPECT_EQ(session->SetRouteMap(noSubs), 0);
    Json::Value noService;
    noService["SubServices"].append("x.y");
    Json::Value badSubs;
    badSubs["Service"] = "s";
    badSubs["SubServices"] = "x.y";
    Json::Value notObject("text");
    EXPECT_EQ(session->SetRouteMap(noService), -1);
    EXPECT_EQ(session->SetRouteMap(badSubs), -1);
    EXPECT_EQ(session->SetRouteMap(notObject), -1);
    // Still the three routes from above: a refused map leaves no entries behind.
    EXPECT_EQ(session->getRouteMap().size(), 3u);
}

TEST_F(RPCServerTest, TasksAreQueuedByMethodListAndDroppedWithTheSession)
{
    LumaTest::LogCapture log;
    CRPCThreadPool* pool = CRPCThreadPool::instance();
    // The pool is a singleton that outlives this test, so the checks below compare against these
    // starting lengths and not against zero. The argument true selects the queue for listed
    // methods, false the main one.
    const size_t mainBefore = pool->queuedTasks(false);
    const size_t methodsBefore = pool->queuedTasks(true);

    RPCSessionPtr session = CRPCServer::createInprocSession(peer->GetID());
    ASSERT_TRUE(session);
    CRPCSession* raw = session.get();

    // Refused tasks: nothing queued, and no count left behind.
    EXPECT_FALSE(pool->AddTask(raw, message(Json::Value()), false));
    EXPECT_TRUE(log.contains("Error input, obj["));
    EXPECT_FALSE(pool->AddTask(nullptr, message(request("a.b", 1)), false));
    EXPECT_FALSE(pool->AddTask(raw, MessageNodePtr(), true));
    MessageNodePtr nullJson = message(Json::Value());
    // Unlike AddTask, send returns nothing to check here, so the refusal shows in the unchanged
    // task count and queue lengths.
    CRPCServer::send(raw, nullJson);
    EXPECT_EQ(raw->getTaskCount(), 0);
    EXPECT_EQ(pool->queuedTasks(false), mainBefore);
    EXPECT_EQ(pool->queuedTasks(true), methodsBefore);

    // The list decides the queue when a request comes in, so it has to be set first. "fast.call"
    // goes to the method queue, while "slow.call" and the request without a method go to the main
    // one: +1 and +2, three tasks in all.
    std::list<std::string> methods{"fast.call"};
    raw->setMethodList(methods);
    MessageNodePtr listed = message(request("fast.call", 1));
    MessageNodePtr plain = message(request("slow.call", 2));
    MessageNodePtr noMethod = message(Json::Value(Json::objectValue));
    noMethod->message["id"] = 3;
    raw->onRequest(listed);
    raw->onRequest(plain);
    raw->onRequest(noMethod);
    EXPECT_EQ(raw->getTaskCount(), 3);
    EXPECT_EQ(pool->queuedTasks(true), methodsBefore + 1);
    EXPECT_EQ(pool->queuedTasks(false), mainBefore + 2);

    CRPCServer::send(nullptr, plain);
    EXPECT_TRUE(log.contains("input rpcSession is NULL!"));

    // The last owner starts the teardown; queued tasks go with the session.
    session.reset();
    // Deletion may finish after reset() has returned, so the queue lengths are read only once this
    // session's own log line is there. From here raw serves as an address only.
    ASSERT_TRUE(waitUntil([&] { return log.contains(deleted(raw)); }));
    EXPECT_TRUE(log.contains("RPCSession[0] destroy, CloseSession!"));
    EXPECT_EQ(pool->queuedTasks(false), mainBefore);
    EXPECT_EQ(pool->queuedTasks(true), methodsBefore);
}

TEST_F(RPCServerTest, SessionRegistryRefusesDoublesAndActsOnlyOnKickOutAction4)
{
    LumaTest::LogCapture log;
    CSessionManager* manager = CSessionManager::instance();
    ASSERT_NE(manager, nullptr);
    RPCSessionPtr session = CRPCServer::createInprocSession(peer->GetID());
    ASSERT_TRUE(session);
    CRPCSession* raw = session.get();
    // Creating the session has already registered it, which is why the explicit addSession that
    // follows is a duplicate and gets -1.
    EXPECT_TRUE(manager->isManaged(raw));

    EXPECT_EQ(manager->addSession(raw), -1);
    char text[128];
    snprintf(text, sizeof(text), "session[%p] already under management!", static_cast<void*>(raw));
    EXPECT_TRUE(log.contains(text)) << log.text();
    EXPECT_EQ(manager->addSession(nullptr), -1);
    EXPECT_EQ(manager->removeSession(nullptr), -1);
    EXPECT_TRUE(log.contains("RPC Check param error!"));
    int other = 0;
    // The address of a plain int plays a session the manager has never seen. This works only as
    // long as removeSession compares the pointer without reading through it.
    EXPECT_EQ(manager->removeSession(reinterpret_cast<CRPCSession*>(&other)), -1);
    EXPECT_TRUE(log.contains("not under managerment!"));

    // Ignored events.
    manager->onEvent("KickOut", 0, 3, 0, 0);
    EXPECT_TRUE(log.contains("input code[KickOut] or action[3] illegal!")) << log.text();
    manager->onEvent("Other", 0, 4, 0, 0);
    EXPECT_TRUE(log.contains("input code[Other] or action[4] illegal!"));
    manager->onEvent(nullptr, 0, 4, 0, 0);
    manager->handleKickOutEvent("KickOut", 1);  // no session has index 1
    EXPECT_FALSE(log.contains("close for KickOut event!"));
    EXPECT_EQ(peer->count(CRPCSession::MSG_CLOSE), 0);

    // A kick-out of index 0 closes the in-process session: its peer is told.
    manager->onEvent("KickOut", 0, 4, 0, 0);
    EXPECT_TRUE(log.contains("close for KickOut event!"));
    EXPECT_TRUE(log.contains("inproc session[0] Close!"));
    ASSERT_TRUE(peer->waitCount(CRPCSession::MSG_CLOSE, 1));

    session.reset();
    // The manager keeps raw pointers, so the test waits until this one is gone from the registry
    // before it ends.
    ASSERT_TRUE(waitUntil([&] { return !manager->isManaged(raw); }));
}

TEST_F(RPCServerTest, AMessageFromTheOtherSideClosesAndLoginResponseNeedsOne)
{
    LumaTest::LogCapture log;
    RPCSessionPtr session = CRPCServer::createInprocSession(peer->GetID());
    ASSERT_TRUE(session);
    // With no login response stored there is nothing to send.
    EXPECT_EQ(session->set_service_auth(nullptr), -1);
    // No login response is stored, so this message must not produce a ready message; the zero
    // count further down checks that.
    peer->Notify(session->GetID(), CRPCSession::MSG_SERVICE_AUTH, 0);
    // 0x2000 from another handler: the in-process session tells its peer.
    peer->Notify(session->GetID(), CRPCSession::MSG_CLOSE, 0);
    ASSERT_TRUE(peer->waitCount(CRPCSession::MSG_CLOSE, 1));
    EXPECT_EQ(peer->count(CRPCSession::MSG_RESPONSE_READY), 0);
    // Telling the peer about the close does not change the session's own state. It is freed only
    // when the last reference goes, below.
    EXPECT_EQ(session->getState(), CRPCSession::stateOpen);
    CRPCSession* raw = session.get();
    session.reset();
    ASSERT_TRUE(waitUntil([&] { return log.contains(deleted(raw)); }));
}

// A module whose connection is in-process: every request is refused by the
// server, so the login times out; closing the module frees the session.
TEST_F(RPCServerTest, InprocClientSendIsRefusedAndItsLoginTimesOut)
{
    LumaTest::LogCapture log;
    RpcTest::Description desc(1);
    desc.info.connectType = 4;
    CSessionManager* manager = CSessionManager::instance();
    // The manager is shared by the suite, and the later check for a size of exactly 1 holds only
    // if it starts empty.
    ASSERT_TRUE(waitUntil([&] { return manager->size() == 0; }));  // earlier tests' sessions

    RpcTest::TestModule* without = new RpcTest::TestModule;
    EXPECT_EQ(without->Init(desc.get()), -1);  // no in-process server linked
    // A module whose Init failed still has to be closed by its owner.
    without->Close();

    CRPCServer::installInprocLink();
    EXPECT_TRUE(CRPCServer::isInprocLinkInstalled());
    RpcTest::TestModule* module = new RpcTest::TestModule;
    ASSERT_EQ(module->Init(desc.get()), 0);
    Json::Value response;
    // The refused request never gets a reply, so the call runs into its timeout: 0, a null
    // response and errorTimeout, not -1.
    EXPECT_EQ(module->BlockLogin(response, 1), 0);
    EXPECT_TRUE(response.isNull());
    EXPECT_EQ(Infra::getLastError(), CRPCModule::errorTimeout);
    EXPECT_TRUE(log.contains("m_rpcServer is NULL!"));
    EXPECT_TRUE(log.contains("inproc Send error!"));
    EXPECT_TRUE(log.contains("CRPCSession create"));
    // The refusal concerns requests only: the session behind the connection exists and stays
    // registered until the module closes.
    EXPECT_EQ(manager->size(), 1u);

    module->Close();
    EXPECT_TRUE(RpcTest::waitNoModules());
    EXPECT_TRUE(waitUntil([&] { return manager->size() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return log.contains("CRPCSession delete!"); }));
    CRPCServer::removeInprocLink();
    EXPECT_FALSE(CRPCServer::isInprocLinkInstalled());
}

} // namespace
