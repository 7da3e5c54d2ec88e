// The session adaptor, the upgrader's rules and the login object from
// inside the library, against the test device.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/ApiFixture.h"
#include "support/ApiTestUtil.h"
#include "api/HandleList.h"
#include "component/ComponentHelper.h"
#include "api/J7Server.h"
#include "api/Login.h"
#include "api/Upgrader.h"
#include "devsim/DevSim.h"
#include "lumastrel/Lumastrel.h"
#include "rpcframework/server/RPCServer.h"

namespace {

using Orvane::J7Adaptor::CJ7Server;

// Only a complete pair of brackets is removed, so "[fe80::1]" becomes "fe80::1", while a lone "["
// is kept as given. "[]" has nothing between its brackets and gives an empty string.
TEST(SessionAdaptorRules, AddressCopy)
{
    struct Case
    {
        const char* given;
        const char* used;
    } cases[] = {
        {"192.168.1.108", "192.168.1.108"}, {"[fe80::1]", "fe80::1"}, {"[::1]", "::1"},
        {"localhost", "localhost"},         {"fe80::1", "fe80::1"},    {"camera.lan", "camera.lan"},
        {"[", "["},                         {"", ""},                  {"[]", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CJ7Server::adaptAddress(c.given), c.used) << c.given;
    // A null address is accepted and reads as an empty one. It sits outside the table because the
    // failure message there streams the given string.
    EXPECT_EQ(CJ7Server::adaptAddress(nullptr), "");
}

// The sizes asserted fit one two-hundredth of the total, held between 1600 and 32768: 1000000
// gives 5000, 100000 would give 500 and is raised to 1600, and 20000000 would give 100000 and is
// cut to 32768. A total of 0 still gives 1600, so a chunk is not empty.
TEST(UpgraderRules, ChunkSizesAndFailureStates)
{
    EXPECT_EQ(CUpgrader::chunkSize(1000000), 5000u);
    EXPECT_EQ(CUpgrader::chunkSize(100000), 1600u);
    EXPECT_EQ(CUpgrader::chunkSize(20000000), 32768u);
    EXPECT_EQ(CUpgrader::chunkSize(0), 1600u);
    for (const char* s : {"DownloadFailed", "Failed", "Cancelled", "NotEnoughMemory", "Invalid",
                          "HWUnSigned", "HWVerifyFailed"})
        EXPECT_TRUE(CUpgrader::isFailedState(s)) << s;
    // Matching is case sensitive: "Failed" is a failure but "failed" is not. An empty state does
    // not count as a failure either.
    for (const char* s : {"Succeeded", "Upgrading", "", "failed"})
        EXPECT_FALSE(CUpgrader::isFailedState(s)) << s;
}

class SessionAdaptorTest : public ::testing::Test
{
protected:
    // The device has to be started before its port is read into info. A failed assertion here
    // skips the test body, but TearDown still runs, which is one reason server starts as null.
    void SetUp() override
    {
        ASSERT_EQ(QVIX_Init(), 1);
        ASSERT_TRUE(sim.start());
        info.address = "127.0.0.1";
        info.port = sim.port();
        info.userName = "admin";
        info.password = "admin123";
        info.timeout = 3000;
        info.clientType = "Web";
    }

    void TearDown() override
    {
        // Stays null in tests that never call loggedIn(). The session is closed before the library
        // it runs on is cleaned up.
        if (server)
            server->Close();
        QVIX_Cleanup();
    }

    // Keeps the session in the fixture so that TearDown can close it. The checks are EXPECTs, so a
    // failed login is reported but the calling test goes on.
    CJ7Server* loggedIn()
    {
        server = new CJ7Server(&info);
        Json::Value response;
        int error = 0;
        EXPECT_TRUE(server->loginDevice(response, &error)) << error;
        EXPECT_EQ(server->getState(), CJ7Server::stateLoggedIn);
        return server;
    }

    void answer(const std::string& method, const Json::Value& reply)
    {
        // The reply is captured by value because the handler runs later, when the caller's
        // Json::Value may be gone.
        sim.onMethod(method, [reply](const DevSim::Request&) { return DevSim::Reply::of(reply); });
    }

    DevSim::Server sim;
    Orvane::Component::ServerInfo info;
    CJ7Server* server = nullptr;
};

// A call succeeds when "result" converts to true, so an instance number such as 7 passes, while 0
// and false do not. The test sets no answer for "a.unknown", and that call must fail too.
TEST_F(SessionAdaptorTest, InvokeReadsResultAsBool)
{
    loggedIn();
    Json::Value number, zero, no, error;
    number["result"] = 7;  // an instance number
    zero["result"] = 0;
    no["result"] = false;
    error["result"] = false;
    error["error"]["code"] = 268632085;
    answer("a.number", number);
    answer("a.zero", zero);
    answer("a.no", no);
    answer("a.error", error);
    struct Case
    {
        const char* method;
        bool expected;
    } cases[] = {{"a.number", true}, {"a.zero", false}, {"a.no", false}, {"a.error", false}, {"a.unknown", false}};
    for (const Case& c : cases) {
        Json::Value request, response;
        request["method"] = c.method;
        EXPECT_EQ(server->invoke(request, response, 10), c.expected) << c.method;
    }
}

TEST_F(SessionAdaptorTest, CallLockIsReleasedWhenTheNewLoginFails)
{
    loggedIn();
    sim.stop();
    // The break must be noticed first. Only then does the next invoke try a new login, which fails
    // because the device is stopped.
    ASSERT_TRUE(ApiTest::waitUntil([&] { return server->IsBroken(); }));
    Json::Value request, response;
    request["method"] = "a.call";
    EXPECT_FALSE(server->invoke(request, response, 4));
    EXPECT_EQ(server->getState(), CJ7Server::stateLoginFailed);
    // Another thread gets the lock (and fails the same way) instead of hanging.
    std::atomic<int> result{-1};
    // A separate thread is needed, since a lock that its owner may take again would not show the
    // problem on this one. If the first invoke had kept the lock, join() would not return.
    std::thread other([&] {
        Json::Value req, rsp;
        req["method"] = "a.call";
        result = server->invoke(req, rsp, 4) ? 1 : 0;
    });
    other.join();
    EXPECT_EQ(result.load(), 0);
}

struct Pictures
{
    std::atomic<int> count{0};
    // Stays 0 until a picture with a valid attachment arrives, so it tells the second notification
    // from the bare one.
    std::atomic<unsigned> lastKey{0};
};

void onPicture(Json::Value&, Orvane::Memory::CPacket& attachment, unsigned key, void* context)
{
    Pictures* p = static_cast<Pictures*>(context);
    if (attachment.valid())
        p->lastKey = key;
    // Counts every call, with or without an attachment, so a bare notification that got through
    // would show. It is raised after lastKey is stored, which is why the waiting test checks both.
    ++p->count;
}

TEST_F(SessionAdaptorTest, PictureNotificationsNeedTheirAttachment)
{
    Json::Value ok;
    ok["result"] = true;
    ok["params"]["SID"] = 21;
    answer("snapManager.attachFileProc", ok);
    loggedIn();
    Pictures pictures;
    Json::Value request, response;
    request["method"] = "snapManager.attachFileProc";
    request["params"]["proc"] = 9;
    ASSERT_TRUE(server->SnapBlockAttach(request, response, &onPicture, &pictures));

    // The 9 repeats the "proc" of the attach request and the 21 the SID the device answered with,
    // so the missing attachment is the only reason to drop this one.
    DevSim::Reply bare = DevSim::Reply::of(DevSim::Server::notification("client.notifyPicture", Json::Value(), 9, 21));
    ASSERT_TRUE(sim.send(bare));
    DevSim::Reply withPictures = bare;
    withPictures.attachment = std::string(64, 'j');
    ASSERT_TRUE(sim.send(withPictures));
    // The bare one came first on the connection: once the second is in,
    // the first was handled (and dropped).
    ASSERT_TRUE(ApiTest::waitUntil([&] { return pictures.lastKey.load() == 9u && pictures.count.load() >= 1; }));
    EXPECT_EQ(pictures.count.load(), 1);
}

// Empty on purpose: the test only compares their addresses after storing them.
void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER) {}
void onReconnect(QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER) {}

// Logs in through the exported functions instead of loggedIn(), so the fixture's info, with its
// timeout of 3000, plays no part and the login reports 5000.
TEST_F(SessionAdaptorTest, LoginStoresCallbacksAndCustomerInfo)
{
    int error = 0;
    QVIX_HANDLE h = ApiTest::logIn(sim.port(), 554, &error, "127.0.0.1", ApiTest::kPassword, 2);
    ASSERT_NE(h, 0) << error;
    CLoginRef held = checkLoginID(h);
    CLogin* login = held.get();
    // The handle is the address of the login object, cast to an integer.
    ASSERT_EQ(login, reinterpret_cast<CLogin*>(h));
    EXPECT_EQ(login->serverInfo().loginType, 2);
    EXPECT_EQ(login->serverInfo().timeout, 5000);
    EXPECT_STREQ(login->serverInfo().clientType, "Web");

    // The user values differ, 11 here and 12 for reconnect, so mixing up the two slots would be
    // seen.
    ASSERT_EQ(QVIX_SetDisconnectCallBack(h, QVIX_DisconnectCallBack(&onDisconnect), 11), 1);
    ASSERT_EQ(QVIX_SetAutoReconnect(h, QVIX_ReconnectCallBack(&onReconnect), 12), 1);
    QVIX_DisconnectCallBack disconnect;
    QVIX_ReconnectCallBack reconnect;
    QVIX_USER user = 0;
    login->getDisconnectCallback(disconnect, user);
    EXPECT_TRUE(disconnect == QVIX_DisconnectCallBack(&onDisconnect));
    EXPECT_EQ(user, 11);
    login->getReconnectCallback(reconnect, user);
    EXPECT_TRUE(reconnect == QVIX_ReconnectCallBack(&onReconnect));
    EXPECT_EQ(user, 12);

    // The return value tells whether the text parsed, not whether the port was used. The port
    // changes only when StreamEncrypted is true and rtspPort is a number: the first text lacks the
    // flag and the second has the port as a string, so both leave 554.
    EXPECT_TRUE(QVIX_SetCustomerInfo(h, "{\"info\":{\"rtspPort\":8554}}"));
    EXPECT_EQ(login->mediaPort(), 554u);
    EXPECT_TRUE(QVIX_SetCustomerInfo(h, "{\"info\":{\"StreamEncrypted\":true,\"rtspPort\":\"8554\"}}"));
    EXPECT_EQ(login->mediaPort(), 554u);
    EXPECT_TRUE(QVIX_SetCustomerInfo(h, "{\"info\":{\"StreamEncrypted\":true,\"rtspPort\":8554}}"));
    EXPECT_EQ(login->mediaPort(), 8554u);
    // Text that does not parse returns false and also leaves the stored customer info null, rather
    // than keeping the previous one.
    EXPECT_FALSE(QVIX_SetCustomerInfo(h, "{\"info\":"));
    EXPECT_TRUE(login->getCustomerInfo().isNull());
    EXPECT_EQ(QVIX_Logout(h), 1);
}

} // namespace

namespace {

// QVIX_Init registers the RPC client factory once, with the in-process
// server link: a second call finds the same factory under "Client".
TEST(ApiStartupTest, SecondInitRegistersNothingAgain)
{
    ASSERT_EQ(QVIX_Init(), 1);
    using Orvane::Component::Detail::CComponentHelper;
    Orvane::Component::IFactoryUnknown* first = CComponentHelper::getComponentFactory("Client", "Orvane3");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Orvane::RPCFramework::CRPCServer::isInprocLinkInstalled());
    ASSERT_EQ(QVIX_Init(), 1);
    Orvane::Component::IFactoryUnknown* second = CComponentHelper::getComponentFactory("Client", "Orvane3");
    // The same address means the second call neither replaced the factory nor made a new one.
    EXPECT_EQ(first, second);
    // One cleanup for each of the two successful inits.
    QVIX_Cleanup();
    QVIX_Cleanup();
}

} // namespace
