// Proxies and modules against the test device: shared logins, the two-step
// login, keep-alive, blocking calls, routing of replies and notifications.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "devsim/DevSim.h"
#include "infra/LastError.h"
#include "rpcframework/client/RPCProxy.h"
#include "support/RpcTestUtil.h"
#include "support/RpcSessionTestUtil.h"

namespace {

using Orvane::Infra::getLastError;
using Orvane::RPCFramework::CRPCModule;
using RpcTest::Description;
using RpcTest::TestModule;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The tag lets an echoing device handler show which call a reply belongs to. No id is set, because
// the module assigns it and BlockCall returns it.
Json::Value call(const std::string& method, int tag = 0)
{
    Json::Value req;
    req["method"] = method;
    req["params"]["tag"] = tag;
    return req;
}

class RPCSessionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Orvane::NetFramework::CNetThread::CreateThreadPool(4, false), 0); }
    static void TearDownTestSuite() { Orvane::NetFramework::CNetThread::DestroyThreadPool(); }

    // The port is known only once the device has started, so the description has to be built after
    // that.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        desc = Description(sim.port());
    }

    // Modules go first and are waited for while the device still runs; stopping it earlier would
    // turn their closing into lost connections. Slots cleared by forget() are null, which
    // closeModule has to accept.
    void TearDown() override
    {
        for (TestModule* m : modules)
            RpcTest::closeModule(m);
        EXPECT_TRUE(RpcTest::waitNoModules());
        sim.stop();
    }

    // The module is recorded before it is initialised, so TearDown closes it even if the start
    // fails. With own set it gets a connection that is not shared, otherwise equal descriptions
    // may share one.
    TestModule* module(Description& d, bool own = false)
    {
        TestModule* m = new TestModule;
        modules.push_back(m);
        EXPECT_EQ(own ? m->InitNewSession(d.get()) : m->Init(d.get()), 0);
        return m;
    }

    // A module logged in on the device (BlockLogin > 0 and a good reply).
    TestModule* loggedIn(Description& d, bool own = false)
    {
        TestModule* m = module(d, own);
        Json::Value rsp;
        EXPECT_GT(m->BlockLogin(rsp, 8), 0);
        EXPECT_TRUE(CRPCModule::getResult(rsp)) << rsp.toStyledString();
        return m;
    }

    // The device answers "eventManager.attach" with the SID next() gives and
    // "eventManager.detach" with success.
    void answerSubscriptions(std::function<int()> next)
    {
        // The handler keeps its own copy of next and calls it once per attach, on the device's
        // side. Tests that change the SID between attaches therefore hand in a function that reads
        // an atomic.
        sim.onMethod("eventManager.attach", [next](const DevSim::Request&) {
            Json::Value out;
            out["result"] = true;
            out["params"]["SID"] = next();
            return DevSim::Reply::of(out);
        });
        sim.onMethod("eventManager.detach", [](const DevSim::Request&) {
            Json::Value out;
            out["result"] = true;
            return DevSim::Reply::of(out);
        });
    }

    // Must be called for a module the test closes itself, or TearDown would close it a second
    // time. It only compares pointers, so the module may already be gone.
    void forget(TestModule* m)
    {
        for (auto& p : modules)
            if (p == m)
                p = nullptr;
    }

    DevSim::Server sim;
    Description desc;
    // Modules that TearDown still has to close; null marks those that the test has dealt with.
    std::vector<TestModule*> modules;
};

TEST_F(RPCSessionTest, EqualLoginsShareOneConnectionAndLogOutLocallyUntilTheLast)
{
    TestModule* a = module(desc);
    TestModule* b = module(desc);
    Json::Value ra, rb;
    int resA = 0, resB = 0;
    // The two logins overlap on purpose. Both callers get 2, the second step, yet the device sees
    // two requests in total and not four, as both wait for the same login.
    std::thread t([&] { resA = a->BlockLogin(ra, 8); });
    resB = b->BlockLogin(rb, 8);
    t.join();
    EXPECT_EQ(resA, 2);
    EXPECT_EQ(resB, 2);
    EXPECT_TRUE(CRPCModule::getResult(ra));
    EXPECT_TRUE(CRPCModule::getResult(rb));
    EXPECT_EQ(sim.connectionCount(), 1);
    EXPECT_EQ(sim.requestCount("global.login"), 2);

    // The first request names the user, hides the password and carries the
    // connection's own address; the second answers the challenge.
    std::vector<DevSim::Request> logins = sim.requests();
    // The list is not filtered by method, so indexes 0 and 1 hold the logins only because nothing
    // else has been sent yet.
    ASSERT_GE(logins.size(), 2u);
    const Json::Value& first = logins[0].message.json["params"];
    EXPECT_EQ(first["password"].asString(), "*******");
    EXPECT_EQ(first["ipAddr"].asString(), "127.0.0.1");
    EXPECT_EQ(first["userName"].asString(), "admin");
    const DevSim::LoginConfig cfg = sim.login();
    // The second request's password field is computed from user, password, realm and random, so
    // the realm and random value must have been taken from the device's challenge.
    EXPECT_EQ(logins[1].message.json["params"]["password"].asString(),
              DevSim::Server::defaultAnswer(cfg.user, cfg.password, cfg.realm, cfg.random));

    // A late module gets the stored replies without traffic.
    TestModule* c = loggedIn(desc);
    EXPECT_EQ(sim.requestCount("global.login"), 2);
    EXPECT_EQ(sim.connectionCount(), 1);

    // Calls of all three go over the one connection.
    Json::Value req = call("magicBox.getDeviceType"), rsp;
    EXPECT_GT(c->BlockCall(req, rsp, 4), 0);

    // Each of the two gets a successful reply under its own request id, although the device
    // receives no logout: the connection is still in use by c. Each is closed before the next logs
    // out, which leaves c as the last user, whose logout then goes to the device.
    for (TestModule* m : {a, b}) {
        Json::Value out;
        int id = m->BlockLogout(out);
        ASSERT_GT(id, 0);
        EXPECT_TRUE(out["result"].asBool());
        EXPECT_EQ(out["id"].asInt(), id);
        m->Close();
        forget(m);
    }
    EXPECT_EQ(sim.requestCount("global.logout"), 0);
    Json::Value out;
    EXPECT_GT(c->BlockLogout(out), 0);
    EXPECT_EQ(sim.requestCount("global.logout"), 1);
}

TEST_F(RPCSessionTest, DifferentUsersAndOwnSessionsNeverShare)
{
    Description other(sim.port());
    other.user = "guest";
    module(desc);
    module(other);
    // Init returns before the device has accepted the connection, so the count has to be waited
    // for.
    EXPECT_TRUE(sim.waitForConnections(2, 3000));

    Description own(sim.port());
    // Both modules use the very same description, so only InitNewSession keeps them apart: two
    // connections from above plus these two make four.
    TestModule* first = loggedIn(own, true);
    TestModule* second = loggedIn(own, true);
    EXPECT_TRUE(sim.waitForConnections(4, 3000));
    EXPECT_EQ(sim.connectionCount(), 4);

    // A connection of its own always logs out on the wire.
    Json::Value out;
    EXPECT_GT(first->BlockLogout(out), 0);
    EXPECT_TRUE(out["result"].asBool());
    EXPECT_GT(second->LogoutDirectly(), 0);
    // LogoutDirectly takes no response argument, so its effect is checked at the device: one
    // logout from each of the two modules.
    EXPECT_TRUE(sim.waitForRequests(2, 3000, "global.logout"));

    // An unknown login type builds neither login nor logout.
    Description odd(sim.port());
    odd.info.loginType = 7;
    // The odd type passes initialisation and is noticed only when a login request has to be built.
    TestModule* m = module(odd, true);
    EXPECT_EQ(m->BlockLogin(out, 4), -1);
    EXPECT_EQ(getLastError(), 0x10070003u);
    // requestCount() without a method counts everything, so earlier traffic has to be cleared for
    // the zero below to speak about the logout alone.
    sim.clearRequests();
    EXPECT_EQ(m->BlockLogout(out), -1);
    EXPECT_EQ(sim.requestCount(), 0);
}

// A positive result is the step whose reply ended the login, whether good or bad. Success or
// refusal has to be read from the reply with getResult.
TEST_F(RPCSessionTest, BlockLoginStepsByReply)
{
    DevSim::LoginConfig cfg = sim.login();
    // Without a challenge the device accepts the first request, so the login ends at step 1 after
    // a single request.
    cfg.challenge = false;
    sim.setLogin(cfg);
    TestModule* direct = module(desc);
    Json::Value rsp;
    EXPECT_EQ(direct->BlockLogin(rsp, 8), 1);
    EXPECT_EQ(sim.requestCount("global.login"), 1);

    // A refusal other than the challenge ends after the first step.
    cfg.challenge = true;
    cfg.challengeCode = 286;
    sim.setLogin(cfg);
    Description d(sim.port());
    // Needs a connection of its own: sharing with the module above would hand it that login's good
    // reply, and the new device settings would not be exercised.
    TestModule* refused = module(d, true);
    sim.clearRequests();
    EXPECT_EQ(refused->BlockLogin(rsp, 8), 1);
    EXPECT_FALSE(CRPCModule::getResult(rsp));
    EXPECT_EQ(getLastError(), 286u);
    EXPECT_EQ(sim.requestCount("global.login"), 1);

    // A wrong password is refused in the second step with the device's code.
    cfg.challengeCode = 401;
    cfg.refuseCode = 268632085;
    sim.setLogin(cfg);
    Description wrong(sim.port());
    wrong.password = "nope";
    TestModule* bad = module(wrong, true);
    sim.clearRequests();
    EXPECT_EQ(bad->BlockLogin(rsp, 8), 2);
    EXPECT_FALSE(CRPCModule::getResult(rsp));
    EXPECT_EQ(getLastError(), 268632085u);
    EXPECT_EQ(sim.requestCount("global.login"), 2);
    // A refusal of the second step leaves the module broken, so it needs a new start and not just
    // another login.
    EXPECT_TRUE(bad->IsBroken());
}

// First measures the rhythm of the answered keep-alives, then silences the device and checks how a
// waiting call and the module learn about it.
TEST_F(RPCSessionTest, KeepAliveTicksAndItsFailureEndsWaitingCalls)
{
    DevSim::LoginConfig cfg = sim.login();
    cfg.keepAliveInterval = 2;
    sim.setLogin(cfg);
    std::mutex mu;
    std::vector<double> ticks;
    Clock::time_point start;
    // The handler runs on the device's side and uses locals of this test by reference, hence the
    // mutex. It is removed again further down, before those locals go out of scope.
    sim.onMethod("global.keepAlive", [&](const DevSim::Request& req) {
        std::lock_guard<std::mutex> g(mu);
        ticks.push_back(secondsSince(start));
        Json::Value out;
        out["result"] = true;
        out["params"]["timeout"] = 2;
        EXPECT_EQ(req.message.json["params"]["timeout"].asUInt(), 2u);
        EXPECT_EQ(req.message.json["session"].asInt(), cfg.session);
        return DevSim::Reply::of(out);
    });
    TestModule* m = module(desc);
    Json::Value rsp;
    // Set before the login, since the handler reads it as soon as keep-alives begin. The first
    // measured time therefore includes the login itself.
    start = Clock::now();
    ASSERT_GT(m->BlockLogin(rsp, 8), 0);
    ASSERT_TRUE(sim.waitForRequests(3, 5000, "global.keepAlive"));
    {
        std::lock_guard<std::mutex> g(mu);
        // Ticks come at about half the interval the device gave: for 2 seconds that is roughly one
        // each second, and the bounds leave room for a busy machine.
        EXPECT_GT(ticks[0], 0.3);
        EXPECT_LT(ticks[0], 1.2);
        for (size_t i = 1; i < ticks.size(); ++i) {
            EXPECT_GT(ticks[i] - ticks[i - 1], 0.6);
            EXPECT_LT(ticks[i] - ticks[i - 1], 1.6);
        }
    }

    // Unanswered: the next tick breaks the connection.
    sim.removeMethod("global.keepAlive");
    // With the test's own handler gone the device would use its built-in answer, so that has to be
    // turned off as well.
    sim.setKeepAliveAnswered(false);
    sim.onMethod("test.silent", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    LumaTest::LogCapture log(Orvane::Infra::logLevelWarn);
    Json::Value req = call("test.silent");
    Clock::time_point t = Clock::now();
    // A timeout of 20 would last about ten seconds. Ending with -1 in under four shows that the
    // failed keep-alive ended the call, not its own timeout.
    EXPECT_EQ(m->BlockCall(req, rsp, 20), -1);
    EXPECT_EQ(getLastError(), 0x10070006u);
    EXPECT_LT(secondsSince(t), 4.0);
    EXPECT_TRUE(rsp.isNull());
    EXPECT_TRUE(log.contains("time out! proxy keep alive failed !"));
    EXPECT_TRUE(m->IsBroken());
    // The silence is the connection's cause, for the owner's one line.
    const Orvane::RPCFramework::ConnectFailure failure = m->GetConnectFailure();
    EXPECT_EQ(failure.cause, Orvane::RPCFramework::ConnectFailure::keepAlive);
    EXPECT_EQ(failure.describe(), "connection to 127.0.0.1:" + std::to_string(desc.info.port) +
                                      " lost: no answer to the keep-alive");
    // The connection is already broken when this call starts, so it fails with the lost-connection
    // code 0x10070007. The call that was waiting when the keep-alive failed got 0x10070006.
    EXPECT_EQ(m->BlockCall(req, rsp, 2), -1);
    EXPECT_EQ(getLastError(), 0x10070007u);
}

TEST_F(RPCSessionTest, CallTimeOutsAndLostConnections)
{
    sim.onMethod("test.silent", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    sim.onMethod("test.drop", [](const DevSim::Request&) { return DevSim::Reply::close(); });
    TestModule* m = loggedIn(desc);

    // A value left from before must not survive: on a timeout the call has to hand back null.
    Json::Value rsp = "stale";
    Json::Value req = call("test.silent");
    Clock::time_point t = Clock::now();
    // Timeouts count in units of about half a second, so 4 should take close to two seconds, which
    // the bounds of 1.4 and 2.6 allow for.
    EXPECT_EQ(m->BlockCall(req, rsp, 4), 0);
    double took = secondsSince(t);
    EXPECT_EQ(getLastError(), 0x10070005u);
    EXPECT_GT(took, 1.4);
    EXPECT_LT(took, 2.6);
    EXPECT_TRUE(rsp.isNull());

    t = Clock::now();
    // A timeout of 0 does not mean waiting without end: the call returns soon, with the same
    // result 0.
    EXPECT_EQ(m->BlockCall(req, rsp, 0), 0);
    EXPECT_LT(secondsSince(t), 1.0);

    req = call("test.drop");
    // A lost connection gives -1 and ends the wait at once, whereas a silent device gives 0.
    // Callers can tell the two apart by the sign here.
    EXPECT_EQ(m->BlockCall(req, rsp, 8), -1);
    EXPECT_EQ(getLastError(), 0x10070007u);
    EXPECT_TRUE(m->IsBroken());
}

TEST_F(RPCSessionTest, ConcurrentCallsGetTheirOwnRepliesInAnyOrder)
{
    // Each reply echoes the tag of its request, and only "test.slow" is delayed, so the second
    // call's reply overtakes the first one's. Matching has to go by id and not by order.
    sim.setDefaultHandler([](const DevSim::Request& req) {
        Json::Value out;
        out["result"] = true;
        out["params"]["echo"] = req.message.json["params"]["tag"];
        DevSim::Reply r = DevSim::Reply::of(out);
        r.delayMs = req.method == "test.slow" ? 400 : 0;
        return r;
    });
    TestModule* m = loggedIn(desc);
    Json::Value slowRsp, fastRsp;
    int slowId = 0;
    std::thread slow([&] {
        Json::Value req = call("test.slow", 1);
        slowId = m->BlockCall(req, slowRsp, 8);
    });
    // The slow request must be on the device before the fast one is made; otherwise the ids could
    // be given in the other order and the comparison below would fail.
    ASSERT_TRUE(sim.waitForRequests(1, 3000, "test.slow"));
    Json::Value req = call("test.fast", 2);
    int fastId = m->BlockCall(req, fastRsp, 8);
    // Checked before the join, to show that the fast call has its reply without having waited for
    // the slow thread. The slow thread's variables are read only after the join.
    EXPECT_TRUE(fastRsp.isMember("params"));
    slow.join();
    EXPECT_GT(slowId, 0);
    EXPECT_GT(fastId, slowId);
    EXPECT_EQ(slowRsp["params"]["echo"].asInt(), 1);
    EXPECT_EQ(fastRsp["params"]["echo"].asInt(), 2);
    EXPECT_EQ(fastRsp["id"].asInt(), fastId);
}

TEST_F(RPCSessionTest, CloseEndsAWaitingCallAtOnceAndRefusesLaterUse)
{
    sim.onMethod("test.silent", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    TestModule* m = loggedIn(desc);
    // Takes a hold on the module. Close() would otherwise be free to let it go while the caller
    // thread and the checks below still use it.
    ASSERT_TRUE(m->Fin());
    // A value that BlockCall does not return in this test, so a thread that never stored a result
    // would be noticed.
    int result = 99;
    std::uint32_t error = 0;
    double took = 0;
    std::thread caller([&] {
        Json::Value req = call("test.silent");
        Json::Value rsp;
        Clock::time_point t = Clock::now();
        result = m->BlockCall(req, rsp, 20);
        took = secondsSince(t);
        error = getLastError();
    });
    // Closing only after the request has arrived makes sure that the call is really waiting; an
    // earlier Close() would have it refused with -1.
    ASSERT_TRUE(sim.waitForRequests(1, 3000, "test.silent"));
    m->Close();
    caller.join();
    // A call cut short by Close() reports the same as a timeout, 0 and 0x10070005, but within a
    // second and not after its full ten.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, 0x10070005u);
    EXPECT_LT(took, 1.0);
    // After Close() no new hold can be taken, though the one taken earlier still keeps the object
    // alive.
    EXPECT_FALSE(m->Fin());
    Json::Value req = call("x"), rsp;
    EXPECT_EQ(m->BlockCall(req, rsp, 2), -1);
    EXPECT_EQ(TestModule::live().load(), 1);  // held until the last Fout
    // Gives up the last hold, after which m must not be dereferenced.
    m->Fout();
    forget(m);
    EXPECT_TRUE(RpcTest::waitNoModules());
}

TEST_F(RPCSessionTest, AsynchronousLoginAndATimeOutHandlerThatClosesAModule)
{
    TestModule* m = module(desc);
    // Login returns before any reply and already names the request id that the completion will
    // carry. The first step takes id 1 and the second takes 2, so the handler runs once, with key
    // 2.
    int id = m->Login(TestModule::loginHandler(), 8);
    EXPECT_EQ(id, 2);  // first request id + 1
    ASSERT_TRUE(m->waitLogins(1));
    std::vector<RpcTest::Delivery> got = m->logins();
    EXPECT_TRUE(CRPCModule::getResult(got[0].message));
    EXPECT_EQ(got[0].key, 2u);  // the second step's own request id
    EXPECT_EQ(sim.requestCount("global.login"), 2);

    // A silent device: the completion gets a null reply on the timer thread,
    // where it closes another module and waits for it to go.
    sim.onMethod("global.login", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    Description d(sim.port());
    TestModule* silent = module(d, true);
    TestModule* victim = module(d, true);
    // The handler below closes this module, so it is taken off TearDown's list beforehand.
    forget(victim);
    std::atomic<bool> victimGone{false};
    silent->m_onLogin = [&] {
        victim->Close();
        // Three modules exist at this point: m, silent and victim. Two left means that the victim
        // has gone, and this must happen while the thread running the handler is blocked here.
        victimGone = RpcTest::waitUntil([] { return TestModule::live().load() <= 2; }, 3000);
    };
    // Ids start afresh on a new connection, hence 2 again. The device never answers even the first
    // step, yet the completion is still reported under this promised id.
    EXPECT_EQ(silent->Login(TestModule::loginHandler(), 1), 2);
    ASSERT_TRUE(silent->waitLogins(1, 5000));
    EXPECT_TRUE(silent->logins()[0].message.isNull());
    EXPECT_EQ(silent->logins()[0].key, 2u);
    // The handler writes to locals of this test, so the test may not end before it has finished
    // its own wait of up to three seconds.
    EXPECT_TRUE(RpcTest::waitUntil([&] { return victimGone.load(); }, 4000));
}

// A subscription is known by the proc the client chose and the SID the device returned. Either is
// enough to find it, and the handler's key is the proc, or the SID if there was no proc.
TEST_F(RPCSessionTest, SubscriptionsRouteByProcOrSid)
{
    std::atomic<int> sid{5};
    answerSubscriptions([&] { return sid.load(); });
    TestModule* m = loggedIn(desc);
    Json::Value req, rsp;
    req["method"] = "eventManager.attach";
    req["params"]["proc"] = 7;
    ASSERT_GT(m->BlockAttach(req, TestModule::eventHandler(), rsp), 0);
    EXPECT_EQ(rsp["params"]["SID"].asInt(), 5);

    // By callback alone, by SID alone: both reach the proc-7 subscription.
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 7, 0))));
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 0, 5))));
    ASSERT_TRUE(m->waitEvents(2));
    EXPECT_EQ(m->events()[0].key, 7u);
    EXPECT_EQ(m->events()[1].key, 7u);

    // Proc 0 is refused without traffic; no proc binds by SID alone.
    sim.clearRequests();
    Json::Value zero = req;
    zero["params"]["proc"] = 0;
    EXPECT_EQ(m->BlockAttach(zero, TestModule::eventHandler(), rsp), -1);
    EXPECT_EQ(sim.requestCount("eventManager.attach"), 0);
    // Changed before the attach is sent, because the device reads it while answering; this gives
    // the new subscription a SID different from the first one's 5.
    sid = 9;
    Json::Value bySid;
    bySid["method"] = "eventManager.attach";
    bySid["params"]["code"] = "All";
    ASSERT_GT(m->BlockAttach(bySid, TestModule::eventHandler(), rsp), 0);
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 0, 9))));
    ASSERT_TRUE(m->waitEvents(3));
    EXPECT_EQ(m->events()[2].key, 9u);

    // Detach by SID removes that binding only.
    Json::Value detach;
    detach["method"] = "eventManager.detach";
    detach["params"]["SID"] = 9;
    ASSERT_GT(m->BlockDetach(detach, rsp), 0);
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 0, 9))));
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 7, 0))));
    // The notification for SID 9 was sent first. If its binding were still there it would be the
    // fourth event with key 9, but the fourth has key 7.
    ASSERT_TRUE(m->waitEvents(4));
    // Leaves time for a fifth event to show up before the count is taken as final.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(m->events().size(), 4u);
    EXPECT_EQ(m->events()[3].key, 7u);
}

TEST_F(RPCSessionTest, ExactDetachLeavesTheOtherBindingOfTheSameProc)
{
    std::atomic<int> sid{21};
    // Consecutive attaches get SIDs 21 and 22, so two bindings share proc 1 and differ only in the
    // SID.
    answerSubscriptions([&] { return sid.fetch_add(1); });
    TestModule* m = loggedIn(desc);
    Json::Value req, rsp;
    req["method"] = "eventManager.attach";
    req["params"]["proc"] = 1;
    ASSERT_GT(m->BlockAttach(req, TestModule::eventHandler(), rsp), 0);  // {21, 1}
    ASSERT_GT(m->BlockAttach(req, TestModule::eventHandler(), rsp), 0);  // {22, 1}

    // Detaching {22, 1} exactly keeps {21, 1}; the key-order rule would
    // have removed {21, 1}.
    Json::Value detach;
    detach["method"] = "eventManager.detach";
    detach["params"]["proc"] = 1;
    // The request names only proc 1, which fits both bindings; the extra arguments 22 and 1 say
    // which local one has to go.
    ASSERT_GT(m->BlockDetachExact(detach, 22, 1, rsp), 0);
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 0, 21))));
    ASSERT_TRUE(m->waitEvents(1));
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 0, 22))));
    // Nothing signals that a notification was dropped, so the test waits a moment and then checks
    // that 21 is still the only one delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(m->events().size(), 1u);
    EXPECT_EQ(m->events()[0].key, 1u);
    EXPECT_EQ(m->events()[0].message["params"]["SID"].asInt(), 21);
}

TEST_F(RPCSessionTest, UnclaimedNotificationsGoToTheDefaultModuleOrAreDropped)
{
    answerSubscriptions([] { return 0; });  // SID 0: the connection records nothing
    TestModule* m = loggedIn(desc);
    LumaTest::LogCapture log(Orvane::Infra::logLevelError);
    Json::Value req, rsp;
    req["method"] = "eventManager.attach";
    req["params"]["proc"] = 7;
    ASSERT_GT(m->BlockAttach(req, TestModule::eventHandler(), rsp), 0);
    // The attach itself succeeds, since the device answered with result true; only the routing
    // entry is not made.
    EXPECT_TRUE(log.contains("subscribeID == 0"));

    // Carries the proc the module subscribed with, but with nothing recorded on the connection it
    // finds no receiver and is dropped with a log line.
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 7, 0))));
    EXPECT_TRUE(RpcTest::waitUntil([&] { return log.contains("not found in nofity map!"); }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(m->events().size(), 0u);

    // From now on this module receives what no subscription claims. The same notification as
    // before is delivered, with its proc as key.
    m->setDefaultHandler();
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 7, 0))));
    ASSERT_TRUE(m->waitEvents(1));
    EXPECT_EQ(m->events()[0].key, 7u);

    // Neither callback nor SID: dropped with a line.
    log.clear();
    // Has neither proc nor SID, so it is dropped even though a default module is set by now.
    Json::Value bare;
    bare["method"] = "client.notifyEvent";
    ASSERT_TRUE(sim.send(DevSim::Reply::of(bare)));
    EXPECT_TRUE(RpcTest::waitUntil([&] { return log.contains("callback and sid are 0!"); }, 3000));
}

TEST_F(RPCSessionTest, IdZeroGoesToEveryModuleRequestButNotTheKeepAlive)
{
    DevSim::LoginConfig cfg = sim.login();
    // Leaves about two seconds between keep-alives. The silent calls below time out after about
    // one and a half, so they end before the next tick finds the unanswered keep-alive and breaks
    // the connection.
    cfg.keepAliveInterval = 4;
    sim.setLogin(cfg);
    sim.setKeepAliveAnswered(false);
    sim.onMethod("test.silent", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    TestModule* a = loggedIn(desc);
    // The keep-alive has to be outstanding when the message with id 0 arrives, or the test would
    // not show that it is left out.
    ASSERT_TRUE(sim.waitForRequests(1, 3000, "global.keepAlive"));
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) {
        callers.emplace_back([&, i] {
            Json::Value req = call("test.silent", i), rsp;
            EXPECT_EQ(a->BlockCall(req, rsp, 3), 0);
        });
    }
    ASSERT_TRUE(sim.waitForRequests(2, 3000, "test.silent"));
    // Started after the login so that the line counts below hold only what the message and the
    // late module cause.
    LumaTest::LogCapture log(Orvane::Infra::logLevelInfo);
    Json::Value zero;
    zero["id"] = 0;
    zero["result"] = true;
    ASSERT_TRUE(sim.send(DevSim::Reply::of(zero)));
    // One line is expected for each of the two waiting calls. The search resumes one character
    // past each hit so that repeated lines are counted separately.
    EXPECT_TRUE(RpcTest::waitUntil([&] {
        std::string t = log.text();
        size_t n = 0;
        for (size_t p = t.find("the message has no proc!"); p != std::string::npos;
             p = t.find("the message has no proc!", p + 1))
            ++n;
        return n == 2;
    }, 3000));

    // A late module on the same connection sees one queue, a's: none was
    // made for the connection's own keep-alive.
    TestModule* b = module(desc);
    Json::Value rsp;
    EXPECT_GT(b->BlockLogin(rsp, 8), 0);
    // The line break is part of the pattern, so a size such as 10 does not pass as 1.
    EXPECT_TRUE(log.contains("m_response_map size = 1\n"));
    EXPECT_FALSE(log.contains("m_response_map size = 2\n"));
    // The message with id 0 did not answer these calls: they still run to their timeout and return
    // 0.
    for (auto& t : callers)
        t.join();
}

TEST_F(RPCSessionTest, ProtocolViolationsBreakTheConnection)
{
    sim.onMethod("test.silent", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    TestModule* m = loggedIn(desc);
    std::thread sender([&] {
        // The odd reply is sent only once the call is waiting, so that the call is seen to end
        // through the broken connection.
        ASSERT_TRUE(sim.waitForRequests(1, 3000, "test.silent"));
        Json::Value odd;
        // An id that is not a number cannot be matched to a request. It ends the connection, so
        // the waiting call gets -1 long before its timeout.
        odd["id"] = "seven";
        odd["result"] = true;
        sim.send(DevSim::Reply::of(odd));
    });
    Json::Value req = call("test.silent"), rsp;
    EXPECT_EQ(m->BlockCall(req, rsp, 10), -1);
    EXPECT_EQ(getLastError(), 0x10070007u);
    sender.join();
    EXPECT_TRUE(m->IsBroken());

    // Anything from the device between challenge and answer breaks it too.
    Description d(sim.port());
    TestModule* s = module(d, true);
    Orvane::Component::ServerInfo info = *d.get();
    // This form does one step at a time. Step 1 returns with the challenge, which counts as a
    // negative result, and leaves the connection waiting for the answer.
    EXPECT_EQ(s->BlockLogin(1, &info, rsp), 1);
    EXPECT_FALSE(CRPCModule::getResult(rsp));
    ASSERT_TRUE(sim.send(DevSim::Reply::of(DevSim::Server::notification("client.notifyEvent", Json::Value(), 3, 0))));
    EXPECT_TRUE(RpcTest::waitUntil([&] { return s->IsBroken(); }, 3000));
    // The second step is refused, since the connection that received the challenge no longer
    // exists.
    EXPECT_EQ(s->BlockLogin(2, &info, rsp), -1);
}

TEST_F(RPCSessionTest, StartByParametersRefusedPortsAndAdoptedSockets)
{
    LumaTest::LogCapture log(Orvane::Infra::logLevelWarn);
    TestModule* m = new TestModule;
    modules.push_back(m);
    Json::Value req = call("x"), rsp;
    // Before any Init there is no proxy: calls return -1 at once and the module counts as broken.
    EXPECT_EQ(m->BlockCall(req, rsp, 1), -1);
    EXPECT_TRUE(log.contains("m_proxy is NULL, return -1"));
    EXPECT_TRUE(m->IsBroken());

    Description zero(0);
    // A failed Init leaves the module usable, so the same object is started again below with other
    // parameters.
    EXPECT_EQ(m->Init(zero.get()), -1);
    EXPECT_EQ(getLastError(), 0x10070007u);
    EXPECT_TRUE(log.contains("Param error, ServerInfo invalid"));

    Description old(sim.port());
    old.info.passwordType = "OldDigest";
    // This password type is refused for a connection that could be shared, but the same
    // description is accepted by InitNewSession.
    EXPECT_EQ(m->Init(old.get()), -1);
    EXPECT_TRUE(log.contains("Param invalid"));
    EXPECT_EQ(m->InitNewSession(old.get()), 0);

    // Nothing listens: the connect fails later and the login gets no reply.
    DevSim::Server closed;
    // Started and stopped only to learn a port on which nobody listens any more.
    ASSERT_TRUE(closed.start());
    Description gone(closed.port());
    closed.stop();
    TestModule* lost = module(gone);
    // Here the result is 0 although the connection was lost, so the value alone does not separate
    // this from a timeout; the last error 0x10070007 does.
    EXPECT_EQ(lost->BlockLogin(rsp, 8), 0);
    EXPECT_EQ(getLastError(), 0x10070007u);
    EXPECT_TRUE(lost->IsBroken());

    // An adopted, already connected socket logs in without a connect event.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sim.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    Description adopted(sim.port());
    // Passes the connected descriptor to the module. The test does not close it, and the login has
    // to begin without waiting for a connect to complete.
    adopted.info.socket = fd;
    TestModule* a = loggedIn(adopted);
    Json::Value r2;
    // The device does not know the method and answers with an error. That is still a reply, so the
    // result is positive and the error is found in the message.
    EXPECT_GT(a->BlockCall(req, r2, 4), 0);
    EXPECT_EQ(r2["error"]["code"].asInt(), -32601);
}

TEST_F(RPCSessionTest, ModuleTimerRunsWhileModulesExist)
{
    // Modules of earlier tests would keep the timer running, so the first check is meaningful only
    // once they have gone.
    ASSERT_TRUE(RpcTest::waitNoModules());
    EXPECT_FALSE(CRPCModule::IsTimerStarted());
    TestModule* m = new TestModule;
    // Constructing the first module starts the timer, without any Init; once the last one has gone
    // it stops.
    EXPECT_TRUE(CRPCModule::IsTimerStarted());
    m->Close();
    ASSERT_TRUE(RpcTest::waitNoModules());
    EXPECT_FALSE(CRPCModule::IsTimerStarted());
    TestModule* again = loggedIn(desc);
    EXPECT_TRUE(CRPCModule::IsTimerStarted());
    sim.onMethod("test.silent", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    Json::Value req = call("test.silent"), rsp;
    EXPECT_EQ(again->BlockCall(req, rsp, 1), 0);  // the restarted timer ticks
}

TEST_F(RPCSessionTest, TheLogNeverShowsThePassword)
{
    // Each round runs one good and one refused login, since both kinds of traffic end up in the
    // log.
    for (const char* encryption : {"Default", "Basic", "OldDigest"}) {
        DevSim::LoginConfig cfg = sim.login();
        cfg.encryption = encryption;
        sim.setLogin(cfg);
        LumaTest::LogCapture log(Orvane::Infra::logLevelDebug);
        Description d(sim.port());
        d.password = "s3cr3t-Pw";
        cfg.password = d.password;
        // The device must expect the same password that the module uses, or the good login would
        // be refused.
        sim.setLogin(cfg);
        // Needs its own connection: the shared start refuses "OldDigest", and a new login must
        // really take place in each round.
        TestModule* m = loggedIn(d, true);
        Json::Value req = call("magicBox.getDeviceType"), rsp;
        m->BlockCall(req, rsp, 4);
        // Refused logins and odd replies log their messages too.
        Description w(sim.port());
        w.password = "Wr0ng-s3cr3t";
        TestModule* bad = module(w, true);
        bad->BlockLogin(rsp, 8);
        std::string text = log.text();
        // Makes sure that something was captured; in an empty log the searches below would pass
        // without showing anything.
        EXPECT_NE(text.find("BlockLogin"), std::string::npos);
        // Besides the plain passwords, the computed answers for the right one are searched for, as
        // they should not appear in the log either.
        for (const std::string& secret :
             {std::string("s3cr3t-Pw"), std::string("Wr0ng-s3cr3t"), DevSim::Server::basicAnswer("admin", d.password),
              DevSim::Server::defaultAnswer("admin", d.password, cfg.realm, cfg.random)})
            EXPECT_EQ(text.find(secret), std::string::npos) << encryption << ": " << secret;
    }
}

} // namespace

// A module that retries on another connection after a failed connect must
// not take the failed proxy's late loss report for its new connection.
TEST_F(RPCSessionTest, RetryAfterAFailedConnectIgnoresTheOldProxysLoss)
{
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding with port 0 lets the system pick a free port, and getsockname tells which. The
    // socket never listens and is closed again, so connecting to that port fails.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Description closed(ntohs(addr.sin_port));
    ::close(probe);

    // The late report shows on a busy machine: keep every processor busy.
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    // Two spinning threads per processor. hardware_concurrency() may return 0 when the number is
    // unknown, in which case the rounds simply run without extra load.
    for (unsigned i = 0; i < 2 * std::thread::hardware_concurrency(); ++i)
        load.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        // Runs on every way out, including a failed ASSERT. Destroying a thread that is still
        // joinable would terminate the program, so the object is declared after the flag and the
        // threads and is destroyed before them.
        ~Joiner()
        {
            stop = true;
            for (auto& t : threads)
                t.join();
        }
    } joiner{stop, load};

    // Whether the old proxy's report arrives after the new start depends on timing, so a single
    // round would prove little.
    for (int round = 0; round < 30; ++round) {
        TestModule* m = new TestModule;
        modules.push_back(m);
        Json::Value rsp;
        ASSERT_EQ(m->InitNewSession(closed.get()), 0);
        // Both 0 and -1 are accepted, because the connect may fail before or during the login.
        EXPECT_LE(m->BlockLogin(rsp, 8), 0);
        // The same module is started again while the first proxy may still have its loss to
        // report.
        ASSERT_EQ(m->InitNewSession(desc.get()), 0);
        rsp = Json::Value();
        EXPECT_GT(m->BlockLogin(rsp, 8), 0) << "round " << round;
        EXPECT_TRUE(CRPCModule::getResult(rsp)) << "round " << round;
        RpcTest::closeModule(m);
        forget(m);
    }
}

// While the logout is on its way, a message the device pushes before its
// reply (a notification, a reply to no request, the late reply to the last
// keep-alive) is not the logout's reply: the logout still ends with the
// device's own answer, at once.
TEST_F(RPCSessionTest, LogoutWaitsForItsOwnReplyPastPushedMessages)
{
    struct Case
    {
        const char* name;
        Json::Value pushed;  // null: the reply to the last keep-alive
    };
    // No request carries the id 9999, so this reply belongs to nobody.
    Json::Value stray;
    stray["id"] = 9999;
    stray["result"] = true;
    Json::Value picParams;
    picParams["SID"] = 3;
    const Case cases[] = {
        {"picture notification", DevSim::Server::notification("snapManager.notifyPicture", picParams, 7, 3)},
        {"event notification", DevSim::Server::notification("client.notifyEvent", Json::Value(), 9, 0)},
        {"reply to no request", stray},
        {"late keep-alive reply", Json::Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool keepAlive = c.pushed.isNull();
        DevSim::LoginConfig cfg = sim.login();
        // At 60 no keep-alive falls into the short test. The last case needs one soon, so it uses
        // 2, which gives the first tick after about a second.
        cfg.keepAliveInterval = keepAlive ? 2 : 60;
        sim.setLogin(cfg);
        sim.setKeepAliveAnswered(!keepAlive);
        const Json::Value pushed = c.pushed;
        DevSim::Server* device = &sim;
        // The handler stays installed after the round ends, so it holds its own copy of the pushed
        // message and not a reference to the loop's.
        sim.onMethod("global.logout", [device, pushed](const DevSim::Request&) {
            Json::Value first = pushed;
            if (first.isNull()) {
                // Goes through all requests and keeps the last match, so the id is that of the
                // newest keep-alive. The test has waited for one to arrive before logging out.
                for (const DevSim::Request& r : device->requests())
                    if (r.method == "global.keepAlive")
                        first["id"] = r.message.json["id"];
                first["result"] = true;
                first["params"]["timeout"] = 2;
            }
            // Sent from within the handler, so it leaves the device before the logout's own reply,
            // which is what the handler returns.
            device->send(DevSim::Reply::of(first));
            Json::Value out;
            out["result"] = true;
            out["params"]["bye"] = "see you";
            return DevSim::Reply::of(out);
        });
        // Removes the previous round's keep-alives, whose ids belong to another connection.
        sim.clearRequests();
        TestModule* m = loggedIn(desc, true);
        // With a default receiver set, a pushed notification that slipped through during the
        // logout would be counted as an event; the check at the end of the round expects none.
        m->setDefaultHandler();
        if (keepAlive) {
            ASSERT_TRUE(sim.waitForRequests(1, 3000, "global.keepAlive"));
        }
        LumaTest::LogCapture log(Orvane::Infra::logLevelDebug);
        Json::Value out;
        const Clock::time_point began = Clock::now();
        const int id = m->BlockLogout(out);
        EXPECT_GT(id, 0);
        EXPECT_LT(secondsSince(began), 1.0);
        EXPECT_TRUE(out["result"].asBool()) << out.toStyledString();
        // Only the device's reply contains this text, so neither the pushed message nor a locally
        // made answer could pass for it.
        EXPECT_EQ(out["params"]["bye"].asString(), "see you");
        EXPECT_EQ(out["id"].asInt(), id);
        // Only the two notifications have a method; the other two cases are plain replies and are
        // not expected to log this line.
        if (pushed.isMember("method")) {
            EXPECT_TRUE(log.contains("notification while logging out")) << log.text();
        }
        EXPECT_EQ(m->events().size(), 0u);
        RpcTest::closeModule(m);
        forget(m);
    }
}
