// The "Orvane3" component client against the test device: factory, ids,
// login states, the caller's two-step login, status procs, time requests.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "component/ComponentHelper.h"
#include "devsim/DevSim.h"
#include "infra/LastError.h"
#include "netframework/NetThread.h"
#include "rpcframework/client/RPCClient.h"
#include "rpcframework/client/RPCClientCore.h"
#include "support/RpcTestUtil.h"
#include "support/RpcSessionTestUtil.h"

namespace {

using namespace Orvane;
using Component::IClient;
using Component::TComPtr;
using Infra::getLastError;
using RPCFramework::CRPCClient;
using RPCFramework::CRPCClientCore;
using RPCFramework::CRPCFactory;
using RpcTest::Description;
using RpcTest::waitUntil;
using Clock = std::chrono::steady_clock;

// What the status procs were called with.
class StatusRecorder
{
public:
    // The client is kept as a bare pointer, so a record holds no reference; the tests compare it
    // by address only.
    struct Call
    {
        std::string classId;
        IClient* client;
        IClient::Status status;
        int value;
    };

    // Runs while the test thread polls calls(), so both take m_mutex. A null class id is stored as
    // "", because building a std::string from a null pointer is undefined.
    void onStatus(void*, Component::ClassID classId, TComPtr<IClient> client, IClient::Status status, int value)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.push_back(Call{classId ? classId : "", client.get(), status, value});
    }
    // Each call builds a new StatusProc from the same method and object. The tests rely on two
    // such procs counting as equal: a second attach is noticed and a detach finds the first.
    IClient::StatusProc proc() { return IClient::StatusProc(&StatusRecorder::onStatus, this); }
    // Returns a copy made under the lock, so the caller can walk it while further calls are being
    // appended.
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// A core whose login completion the test calls itself, as the timer thread would.
class TestCore : public CRPCClientCore
{
public:
    using CRPCClientCore::CRPCClientCore;
    // Runs the completion on whichever thread calls it, with an empty packet in place of an
    // attachment, so a test chooses both the moment and the thread.
    void complete(Json::Value reply)
    {
        Memory::CPacket none;
        onLoginComplete(reply, none, 1);
    }
};

// The cast is unchecked. It holds because the clients passed in come from the "Orvane3" factory or
// pool; another IClient class here would be undefined behaviour.
int stateOf(const TComPtr<IClient>& client)
{
    return static_cast<CRPCClient*>(client.get())->getCore()->getState();
}

// For clients taken straight from the factory, which the tests hold as plain pointers.
int stateOf(IClient* client)
{
    return static_cast<CRPCClient*>(client)->getCore()->getState();
}

// The thread pool and the factory live for the whole suite, while each test gets its own device
// and description, so request and connection counts start afresh.
class RPCClientTest : public ::testing::Test
{
protected:
    // The thread pool comes up before the factory and goes down after it. If the pool fails, the
    // ASSERT returns at once and factory stays null.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(NetFramework::CNetThread::CreateThreadPool(4, false), 0);
        factory = new CRPCFactory;
    }
    static void TearDownTestSuite()
    {
        delete factory;
        factory = nullptr;
        NetFramework::CNetThread::DestroyThreadPool();
    }

    // The port is read only after start(), as the description has to name the running device. If
    // the start fails, gtest skips the test body but still calls TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        desc = Description(sim.port());
    }
    void TearDown() override { sim.stop(); }

    // Goes through the component lookup, which returns the same client for an equal description.
    // factory->create() instead makes a new client on every call, outside the pool, and the test
    // must destroy() it.
    TComPtr<IClient> pooled(Description& d)
    {
        return Component::getComponentInstance<IClient>("Client", "Orvane3", *d.get());
    }

    static CRPCFactory* factory;
    DevSim::Server sim;
    Description desc;
};

CRPCFactory* RPCClientTest::factory = nullptr;

TEST_F(RPCClientTest, FactoryVersionIdsAndLoginCountdown)
{
    LumaTest::LogCapture log;
    EXPECT_STREQ(factory->getClassID(), "Orvane3");
    // Two clients from one description: the factory does not merge them, and the ids compared
    // below must differ.
    IClient* a = factory->create(*desc.get());
    IClient* b = factory->create(*desc.get());
    ASSERT_TRUE(a && b);

    Infra::CVersion v = a->getVersion();
    EXPECT_STREQ(v.name, "RPCClient");
    EXPECT_EQ(v.majorVersion, 1);
    EXPECT_EQ(v.minorVersion, 0);
    EXPECT_EQ(v.revision, 0);
    EXPECT_EQ(v.year, 2017);
    EXPECT_EQ(v.month, 7);
    EXPECT_EQ(v.day, 28);

    // Both start at 0, so a getId() that returned true without writing an id would fail the checks
    // for greater than 0.
    int ia = 0, ib = 0;
    EXPECT_TRUE(a->getId(ia));
    EXPECT_TRUE(b->getId(ib));
    EXPECT_GT(ia, 0);
    EXPECT_GT(ib, 0);
    EXPECT_NE(ia, ib);

    // One tick for each full 500 ms, rounded down: 999 gives 1, 1000 gives 2, and 65535 gives 131
    // because 131 * 500 is 65500. Anything under 500 gives 0.
    struct Case
    {
        std::uint16_t timeout;
        unsigned ticks;
    } cases[] = {{5000, 10}, {499, 0}, {500, 1}, {999, 1}, {1000, 2}, {0, 0}, {65535, 131}};
    for (const Case& c : cases)
        EXPECT_EQ(CRPCClientCore::loginCountdown(c.timeout), c.ticks) << c.timeout;

    // Nothing logged in, no challenge received.
    EXPECT_FALSE(static_cast<CRPCClient*>(a)->isLogined());
    EXPECT_EQ(getLastError(), Component::errorLoginChallenge);
    IClient::Challenge challenge;
    EXPECT_FALSE(a->getChallenge(&challenge));
    // The first loginAgain() is refused for its null user name. The second has a name but no
    // challenge to answer, so it fails too, and the request count of 0 shows that neither reached
    // the device.
    Component::ServerInfo answer = *desc.get();
    answer.userName = nullptr;
    EXPECT_FALSE(a->loginAgain(answer));
    EXPECT_TRUE(log.contains("userName is NULL!"));
    answer.userName = "admin";
    EXPECT_FALSE(a->loginAgain(answer));
    EXPECT_EQ(sim.requestCount(), 0);
    EXPECT_FALSE(a->reserved(nullptr));
    EXPECT_EQ(getLastError(), Component::errorNotSupported);

    a->destroy();
    b->destroy();
}

TEST_F(RPCClientTest, ASecondLoginNeedsNoTrafficAndEqualDescriptionsShareOneConnection)
{
    TComPtr<IClient> c = pooled(desc);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->login());
    // A full login is two "global.login" requests: the first fetches the challenge, the second
    // carries the answer to it.
    EXPECT_EQ(sim.requestCount("global.login"), 2);
    EXPECT_EQ(stateOf(c), CRPCClientCore::stateLoggedIn);
    EXPECT_TRUE(static_cast<CRPCClient*>(c.get())->isLogined());

    // The count is taken before the second login, and the pause gives a stray request time to
    // reach the device; comparing at once could pass too early.
    const int requests = sim.requestCount();
    EXPECT_TRUE(c->login());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sim.requestCount(), requests);

    // The pool hands out the same client; a separate client object of an
    // equal description shares the connection.
    TComPtr<IClient> again = pooled(desc);
    EXPECT_EQ(again.get(), c.get());
    IClient* other = factory->create(*desc.get());
    ASSERT_TRUE(other);
    // The second client succeeds on the login already made: still one connection, and still the
    // two login requests of the first client.
    EXPECT_TRUE(other->login());
    EXPECT_EQ(sim.connectionCount(), 1);
    EXPECT_EQ(sim.requestCount("global.login"), 2);

    // Looked up by its id, as the status notification does.
    int id = 0;
    c->getId(id);
    TComPtr<IClient> byId = Component::getComponentInstance<IClient>("Orvane3", id);
    EXPECT_EQ(byId.get(), c.get());
    // Having an id is not enough to be found. This client has one, but the lookup knows only
    // pooled clients.
    int otherId = 0;
    other->getId(otherId);
    EXPECT_FALSE(Component::getComponentInstance<IClient>("Orvane3", otherId));  // not pooled

    // A logout goes straight to the wire, whoever else shares the connection.
    EXPECT_TRUE(c->logout());
    EXPECT_FALSE(static_cast<CRPCClient*>(c.get())->isLogined());
    // Waits for the device to count the request, as logout() returning does not prove that it has
    // arrived there.
    EXPECT_TRUE(sim.waitForRequests(1, 3000, "global.logout"));
    // The first client has already logged out on the shared connection, so this logout reports
    // failure.
    EXPECT_FALSE(other->logout());
    other->destroy();
}

TEST_F(RPCClientTest, BlockingLoginFailuresLeaveTheStateIdle)
{
    LumaTest::LogCapture log;
    // An unusual string, so that the search through the whole log at the end of this part cannot
    // match some other text by chance.
    desc.password = "Xq7-not-the-password";
    TComPtr<IClient> c = pooled(desc);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->login());
    EXPECT_EQ(getLastError(), 1u);  // the device's refusal code
    EXPECT_TRUE(log.contains("CRPCClient response Error[1],response:"));
    EXPECT_EQ(stateOf(c), CRPCClientCore::stateIdle);
    // After a refusal the state is idle, so the next login() must send new requests instead of
    // repeating the stored result. The count has to grow, though the login fails again.
    const int logins = sim.requestCount("global.login");
    EXPECT_FALSE(c->login());  // starts over
    EXPECT_GT(sim.requestCount("global.login"), logins);
    EXPECT_EQ(log.text().find("Xq7-not-the-password"), std::string::npos);

    // A device that never answers: a time-out under 500 ms waits one tick.
    sim.onMethod("global.login", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    Description silent(sim.port());
    // Another user name keeps this description from being equal to the refused one, so the pool
    // has to supply a different client.
    silent.user = "silent";
    // loginCountdown(499) is 0, yet the login still waits one tick. The 4 second limit lies
    // between that and the 5 seconds of a 10-tick wait.
    silent.info.timeout = 499;
    TComPtr<IClient> s = pooled(silent);
    ASSERT_TRUE(s);
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(s->login());
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 4.0);  // 10 ticks would be 5 s
    EXPECT_EQ(getLastError(), RPCFramework::CRPCModule::errorTimeout);
    EXPECT_TRUE(log.contains("CRPCClient response Error,error code:10070005"));
    EXPECT_EQ(stateOf(s), CRPCClientCore::stateIdle);
}

TEST_F(RPCClientTest, TheCallerAnswersTheChallenge)
{
    TComPtr<IClient> c = pooled(desc);
    ASSERT_TRUE(c);
    // False is the expected result here: the device's 401 reply brings the challenge, and the
    // client stays in stateChallenged until the caller answers.
    EXPECT_FALSE(c->loginFirst());
    EXPECT_EQ(getLastError(), 401u);
    EXPECT_EQ(stateOf(c), CRPCClientCore::stateChallenged);
    IClient::Challenge challenge;
    ASSERT_TRUE(c->getChallenge(&challenge));
    // The realm and random value the device is set up with, to compare with what the client took
    // from the reply.
    DevSim::LoginConfig login = sim.login();
    EXPECT_EQ(challenge.realm, login.realm);
    EXPECT_EQ(challenge.random, login.random);
    EXPECT_EQ(challenge.encryption, "Default");
    EXPECT_EQ(challenge.mac, "");
    EXPECT_EQ(challenge.authorization, "");

    // Must outlive the loginAgain() call: answer.password is a plain pointer into this string, not
    // a copy.
    const std::string digest = DevSim::Server::defaultAnswer(desc.user, desc.password, challenge.realm,
                                                             challenge.random);
    // Starts from the description in use and replaces only what the caller supplies: the digest in
    // place of the password, the client type and the address.
    Component::ServerInfo answer = *desc.get();
    answer.password = digest.c_str();
    answer.clientType = "Orvane3.0";
    answer.ipAddr = "127.0.0.1";
    EXPECT_TRUE(c->loginAgain(answer));
    EXPECT_EQ(stateOf(c), CRPCClientCore::stateLoggedIn);
    EXPECT_FALSE(c->getChallenge(&challenge));  // only while challenged
    Component::ServerInfo saved;
    ASSERT_TRUE(c->getServerInfo(saved));
    EXPECT_STREQ(saved.userName, "admin");
    std::vector<DevSim::Request> sent = sim.requests();
    // One request from loginFirst() and one from loginAgain(), so index 1 is the answer. Its
    // password field must hold the digest exactly as given, not hashed a second time.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message.json["params"]["password"].asString(), digest);
    EXPECT_TRUE(c->login());  // logged in already
    EXPECT_EQ(sim.requestCount(), 2);
}

TEST_F(RPCClientTest, ARefusedAnswerFailsOnceThenLoginStartsOver)
{
    TComPtr<IClient> c = pooled(desc);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->loginFirst());
    Component::ServerInfo answer = *desc.get();
    answer.password = "not the digest";
    answer.clientType = "Orvane3.0";
    answer.ipAddr = "127.0.0.1";
    // A refused answer leaves stateFailed rather than stateIdle. The failure is kept for the next
    // login(), which returns false once and resets the state.
    EXPECT_FALSE(c->loginAgain(answer));
    EXPECT_EQ(stateOf(c), CRPCClientCore::stateFailed);
    EXPECT_FALSE(c->login());  // reports the failure and goes idle
    EXPECT_EQ(stateOf(c), CRPCClientCore::stateIdle);
}

TEST_F(RPCClientTest, AsynchronousLoginCompletesInTheBackground)
{
    // Set before pooled() is called, as the client is made from the description passed there.
    desc.info.asyncLogin = 1;
    TComPtr<IClient> c = pooled(desc);
    ASSERT_TRUE(c);
    // False together with errorTryingLogin means the login is under way, not refused. The result
    // shows later in the state, which is why the test polls it.
    EXPECT_FALSE(c->login());
    EXPECT_EQ(getLastError(), Component::errorTryingLogin);
    ASSERT_TRUE(waitUntil([&] { return stateOf(c) == CRPCClientCore::stateLoggedIn; }));
    EXPECT_TRUE(c->login());

    Description wrong(sim.port());
    wrong.password = "wrong";
    wrong.info.asyncLogin = 1;
    TComPtr<IClient> w = pooled(wrong);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->login());
    ASSERT_TRUE(waitUntil([&] { return stateOf(w) == CRPCClientCore::stateFailed; }));
    // The background failure is handed over here: this call returns false and moves the state from
    // failed to idle, so a later login can begin again.
    EXPECT_FALSE(w->login());
    EXPECT_EQ(stateOf(w), CRPCClientCore::stateIdle);
}

TEST_F(RPCClientTest, StatusProcsHearOfALostConnectionOnce)
{
    LumaTest::LogCapture log;
    TComPtr<IClient> c = pooled(desc);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->login());
    StatusRecorder first, second;
    EXPECT_TRUE(c->attachStatusProc(first.proc()));
    // Attaching the same proc twice returns true but only logs a message. The single recorded call
    // further down shows that it was not registered a second time.
    EXPECT_TRUE(c->attachStatusProc(first.proc()));
    EXPECT_TRUE(log.contains("CRPCClient attachStatusProc already."));
    EXPECT_TRUE(c->attachStatusProc(second.proc()));
    EXPECT_TRUE(c->detachStatusProc(second.proc()));
    EXPECT_FALSE(c->detachStatusProc(second.proc()));
    EXPECT_TRUE(log.contains("CRPCClient detachStatusProc failed."));

    ASSERT_TRUE(sim.closeConnection(-1));
    ASSERT_TRUE(waitUntil([&] { return !first.calls().empty(); }));
    // The first call has arrived by now; the extra wait gives a wrongly repeated one time to show
    // up before the calls are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<StatusRecorder::Call> calls = first.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].classId, "Orvane3");
    EXPECT_EQ(calls[0].client, c.get());
    EXPECT_EQ(calls[0].status, IClient::statusBroken);
    EXPECT_EQ(calls[0].value, -1);
    EXPECT_TRUE(second.calls().empty());
    EXPECT_EQ(stateOf(c), CRPCClientCore::stateIdle);
    EXPECT_TRUE(c->isBroken());
    // Detached while the recorder still exists. The proc points to it, and the recorders are
    // destroyed before c, which was declared earlier.
    EXPECT_TRUE(c->detachStatusProc(first.proc()));

    // It logs in again on a new connection.
    EXPECT_TRUE(c->login());
    // The device counts connections made, not those open: the closed one and the new one give 2.
    EXPECT_EQ(sim.connectionCount(), 2);
}

TEST_F(RPCClientTest, AClientOutsideThePoolCannotBeNamedToItsStatusProcs)
{
    LumaTest::LogCapture log;
    // Made by the factory, so a lookup by id does not find it. The notification needs that lookup
    // to name the client, so the proc is never called and the log carries the id instead.
    IClient* c = factory->create(*desc.get());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->login());
    StatusRecorder rec;
    EXPECT_TRUE(c->attachStatusProc(rec.proc()));
    int id = 0;
    c->getId(id);
    ASSERT_TRUE(sim.closeConnection(-1));
    char text[64];
    snprintf(text, sizeof(text), "getComponentInstance error, uid = %d", id);
    ASSERT_TRUE(waitUntil([&] { return log.contains(text); })) << log.text();
    EXPECT_TRUE(rec.calls().empty());
    // The state is reset even though no proc could be told of the broken connection.
    EXPECT_EQ(stateOf(c), CRPCClientCore::stateIdle);
    c->destroy();
}

// Null params leave the "params" member out altogether, while an empty object is sent as such. The
// refused replies in the time test need both forms.
Json::Value timeReply(const Json::Value& params)
{
    Json::Value r;
    r["result"] = true;
    if (!params.isNull())
        r["params"] = params;
    return r;
}

TEST_F(RPCClientTest, DeviceTimeIsReadAndSetAsText)
{
    Json::Value params;
    params["time"] = "2019-01-08 13:05:09";
    // The handler holds params by reference, so assigning to it changes the next reply without
    // registering again. The test does so only between requests, when no handler is running.
    // setReply works the same way.
    sim.onMethod("global.getCurrentTime", [&](const DevSim::Request&) { return DevSim::Reply::of(timeReply(params)); });
    Json::Value setReply;
    setReply["result"] = true;
    sim.onMethod("global.setCurrentTime", [&](const DevSim::Request&) { return DevSim::Reply::of(setReply); });

    TComPtr<IClient> c = pooled(desc);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->login());
    Infra::CTime t;
    ASSERT_TRUE(c->getCurrentTime(t));
    EXPECT_EQ(t, Infra::CTime(2019, 1, 8, 13, 5, 9));
    std::vector<DevSim::Request> sent = sim.requests();
    ASSERT_FALSE(sent.empty());
    // The request must carry an explicit null "params". isMember() is asked first, because
    // operator[] on a non-const value adds an absent member as null and the second check alone
    // would pass.
    EXPECT_TRUE(sent.back().message.json.isMember("params"));
    EXPECT_TRUE(sent.back().message.json["params"].isNull());

    EXPECT_TRUE(c->setCurrentTime(Infra::CTime(2020, 2, 29, 23, 59, 58), 5));
    sent = sim.requests();
    EXPECT_EQ(sent.back().method, "global.setCurrentTime");
    EXPECT_EQ(sent.back().message.json["params"]["time"].asString(), "2020-02-29 23:59:58");
    EXPECT_EQ(sent.back().message.json["params"]["tolerance"].asInt(), 5);

    setReply["result"] = false;
    // The device's own error code must come back unchanged through getLastError().
    setReply["error"]["code"] = 0x1234;
    EXPECT_FALSE(c->setCurrentTime(Infra::CTime(2020, 1, 1, 0, 0, 0), 0));
    EXPECT_EQ(getLastError(), 0x1234u);

    // A reply without a usable "params"."time" is no success, and the
    // caller's time stays as it was.
    Json::Value noTime(Json::objectValue);
    Json::Value number;
    number["time"] = 20190108;
    Json::Value garbage;
    garbage["time"] = "yesterday";
    // Four replies that all say "result" true: no params, params without "time", a number for the
    // time, and text that is no time. The marker value in kept shows any write made on failure.
    for (const Json::Value& p : {Json::Value(), noTime, number, garbage}) {
        params = p;
        Infra::CTime kept(2001, 2, 3, 4, 5, 6);
        EXPECT_FALSE(c->getCurrentTime(kept)) << p.toStyledString();
        EXPECT_EQ(kept, Infra::CTime(2001, 2, 3, 4, 5, 6));
    }
}

// A login completion on the timer thread must not wait for the core lock
// that a time request holds while its own time-out needs that thread.
TEST_F(RPCClientTest, ALoginCompletionDoesNotWaitForATimeRequest)
{
    // With no reply ever coming, the time request stays waiting and keeps hold of the core lock
    // for as long as the test needs it.
    sim.onMethod("global.getCurrentTime", [](const DevSim::Request&) { return DevSim::Reply::none(); });
    TestCore* core = new TestCore(*desc.get());
    ASSERT_TRUE(core->login());

    // Atomic because it is read while the caller thread is still running. timeError can be a plain
    // integer, as it is read only after join().
    std::atomic<bool> timeDone{false};
    std::uint32_t timeError = 0;
    std::thread caller([&] {
        Infra::CTime t;
        EXPECT_FALSE(core->getCurrentTime(t));
        timeError = getLastError();
        timeDone = true;
    });
    // The completion must not start until the request has reached the device; before that the lock
    // might not be held and the test would prove nothing.
    ASSERT_TRUE(sim.waitForRequests(1, 3000, "global.getCurrentTime"));

    std::future<void> completion = std::async(std::launch::async, [&] {
        // Set on the thread that runs the completion, so it looks like a login that timed out. The
        // next login() must report this same code.
        Infra::setLastError(RPCFramework::CRPCModule::errorTimeout);
        core->complete(Json::Value());
    });
    // If the completion needed the core lock, it would still be blocked after a second and the
    // status would be timeout instead of ready.
    EXPECT_EQ(completion.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_FALSE(timeDone.load());  // the time request still waits for its reply
    caller.join();
    // Differs from the errorTimeout given to the completion, so the two threads' errors have not
    // been mixed.
    EXPECT_EQ(timeError, RPCFramework::CRPCModule::errorNetwork);

    // The failed completion is reported once by the next login.
    EXPECT_EQ(core->getState(), CRPCClientCore::stateFailed);
    EXPECT_FALSE(core->login());
    EXPECT_EQ(getLastError(), RPCFramework::CRPCModule::errorTimeout);
    EXPECT_EQ(core->getState(), CRPCClientCore::stateIdle);
    core->Close();
}

} // namespace
