// Login request builders, the reply reader and the connection reuse key,
// all without a network.

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "infra/LastError.h"
#include "rpcframework/client/RPCProxy.h"
#include "support/RpcSessionTestUtil.h"

namespace {

using Orvane::Component::ServerInfo;
using Orvane::RPCFramework::CRPCModule;
using Orvane::RPCFramework::CRPCProxy;
using RpcTest::Description;
using RpcTest::TestModule;

// Builds login requests from a server description and a hand-made challenge, and compares the
// resulting JSON field by field. The fixture gives each test a new module and a description to
// alter; second() copies that description into the module, makes the challenge and leaves the
// builder's return code in result. The reply reader and the reuse key are called as static
// functions, so their table tests need neither the fixture nor its thread pool.
class LoginRequestTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Orvane::NetFramework::CNetThread::CreateThreadPool(4, false), 0); }
    static void TearDownTestSuite() { Orvane::NetFramework::CNetThread::DestroyThreadPool(); }
    void SetUp() override { module = new TestModule; }
    void TearDown() override
    {
        RpcTest::closeModule(module);
        EXPECT_TRUE(RpcTest::waitNoModules());
    }

    // The second request for a challenge with the given encryption.
    Json::Value second(const std::string& encryption, const char* realm = "Login to 1A2B3C",
                       const char* random = "987654321")
    {
        // The second builder takes no description and works from the module's copy, so the copy is
        // renewed on each call to pick up changes a test made to desc.
        EXPECT_TRUE(module->serverinfo_cpy(desc.get()));
        Json::Value challenge;
        challenge["result"] = false;
        challenge["error"]["code"] = 401;
        challenge["params"]["encryption"] = encryption;
        // A null realm or random leaves the member out of the challenge altogether, which is
        // different from sending it empty.
        if (realm)
            challenge["params"]["realm"] = realm;
        if (random)
            challenge["params"]["random"] = random;
        Json::Value request;
        // Callers look at result before they rely on the returned request, since a refused
        // challenge still returns one.
        result = module->get_second_login_req(challenge, request);
        return request;
    }

    TestModule* module = nullptr;
    Description desc{37777};
    int result = 0;
};

TEST_F(LoginRequestTest, DefaultAnswerIsTheKnownUpperCaseDigest)
{
    // first digest ECA8E48B3E9AA1724B7293D5A49E50E4 = MD5("admin:Login to 1A2B3C:admin123")
    for (const char* encryption : {"Default", ""}) {
        // An empty encryption name is handled as Default: both passes expect the same digest, and
        // both requests name Default as the password type.
        Json::Value req = second(encryption);
        ASSERT_EQ(result, 0) << encryption;
        EXPECT_EQ(req["params"]["password"].asString(), "606C1954C41481FF06BE8FE0AD3AD939");
        EXPECT_EQ(req["params"]["random"].asString(), "987654321");
        EXPECT_EQ(req["params"]["realm"].asString(), "Login to 1A2B3C");
        EXPECT_EQ(req["params"]["passwordType"].asString(), "Default");
        EXPECT_EQ(req["params"]["userName"].asString(), "admin");
        EXPECT_EQ(req["params"]["clientType"].asString(), "Orvane3.0");
        EXPECT_EQ(req["method"].asString(), "global.login");
    }
    // A challenge without realm or random is not answered.
    second("Default", nullptr, "1");
    // The refusal is told by the return code alone; realm and random are each needed for the
    // digest.
    EXPECT_EQ(result, -1);
    second("Default", "r", nullptr);
    EXPECT_EQ(result, -1);
}

TEST_F(LoginRequestTest, BasicOldDigestAndUnknownEncryptions)
{
    Json::Value basic = second("Basic");
    ASSERT_EQ(result, 0);
    // Basic encodes user, colon and password as Base64. The 14 bytes of "admin:admin123" make 20
    // characters, the last of them padding.
    EXPECT_EQ(basic["params"]["password"].asString(), "YWTgcM24RBDrbV9oRdF=");
    // An empty password is still answered; what remains is the user name and the colon.
    desc.password = "";
    EXPECT_EQ(second("Basic")["params"]["password"].asString(), "YWRtaW46");  // "admin:"

    desc.password = "0123456789ABCDEF";
    desc.info.passwordType = "OldDigest";
    Json::Value old = second("OldDigest");
    ASSERT_EQ(result, 0);
    // For OldDigest the stored password goes out unchanged, since it is taken to be a digest
    // already.
    EXPECT_EQ(old["params"]["password"].asString(), "0123456789ABCDEF");
    EXPECT_EQ(old["params"]["passwordType"].asString(), "OldDigest");

    second("Kerberos");
    EXPECT_EQ(result, -1);
    Json::Value challenge;
    // An encryption that is not a string is refused like an unknown name. This call still uses the
    // description copied by the last second().
    challenge["params"]["encryption"] = 5;
    Json::Value req;
    EXPECT_EQ(module->get_second_login_req(challenge, req), -1);
}

TEST_F(LoginRequestTest, HttpDigestSendsThePasswordOnlyWithRandom)
{
    desc.info.authorityType = "HttpDigest";
    desc.info.authorityInfo = "opaque-info";
    desc.info.random = "r-123";
    Json::Value with = second("Default");
    ASSERT_EQ(result, 0);
    // With HttpDigest and a random in the description, the password goes out as it stands. The
    // random sent is the description's "r-123", not the challenge's "987654321", and no password
    // type is named.
    EXPECT_EQ(with["params"]["password"].asString(), "admin123");
    EXPECT_EQ(with["params"]["authorityInfo"].asString(), "opaque-info");
    EXPECT_EQ(with["params"]["random"].asString(), "r-123");
    EXPECT_FALSE(with["params"].isMember("passwordType"));

    // Without the description's random the authority data is left out of the first request, and
    // the second falls back to the Default digest of 32 hex digits.
    desc.info.random = nullptr;
    Json::Value first;
    ASSERT_EQ(module->get_login_req_from_svrinfo(first, desc.get(), true), 0);
    EXPECT_FALSE(first["params"].isMember("authorityInfo"));
    EXPECT_FALSE(first["params"].isMember("random"));
    Json::Value without = second("Default");
    ASSERT_EQ(result, 0);
    EXPECT_EQ(without["params"]["password"].asString().size(), 32u);
    EXPECT_NE(without["params"]["password"].asString(), "admin123");
    EXPECT_EQ(without["params"]["passwordType"].asString(), "Default");
}

TEST_F(LoginRequestTest, LoginTypesAndTheFirstRequest)
{
    struct Case
    {
        int type;
        const char* method;
        const char* loginType;
    };
    // Types 1 and 2 select another method and send no loginType; types 3 to 5 keep the global
    // method and name the type in the parameters.
    const Case cases[] = {
        {0, "global.login", nullptr},
        {1, "centerManagerSupport.login", nullptr},
        {2, "centerManagerServer.login", nullptr},
        {3, "global.login", "LDAP"},
        {4, "global.login", "ActiveDirectory"},
        {5, "global.login", "Loopback"},
    };
    desc.info.deviceId = "dev-1";
    desc.info.authorityType = "Plain";
    for (const Case& c : cases) {
        desc.info.loginType = static_cast<std::uint8_t>(c.type);
        Json::Value req;
        ASSERT_EQ(module->get_login_req_from_svrinfo(req, desc.get(), true), 0) << c.type;
        EXPECT_EQ(req["method"].asString(), c.method);
        EXPECT_EQ(req["params"].isMember("loginType"), c.loginType != nullptr);
        // The guard is needed because a std::string cannot be compared with a null pointer.
        if (c.loginType) {
            EXPECT_EQ(req["params"]["loginType"].asString(), c.loginType);
        }
        // The first request carries a fixed mask in place of the password, since there is no
        // challenge to answer yet. It also starts at id 1 with session 0.
        EXPECT_EQ(req["params"]["password"].asString(), "*******");
        EXPECT_EQ(req["id"].asInt(), 1);
        EXPECT_EQ(req["session"].asInt(), 0);
        EXPECT_EQ(req["params"]["deviceId"].asString(), "dev-1");
        // JsonCpp reads an absent member as an empty string too, so this line rules out a value
        // but does not prove that the member is there.
        EXPECT_EQ(req["params"]["authorityInfo"].asString(), "");
    }
    // 6 is the first value past the table and 255 the largest that the 8-bit field can hold.
    for (int bad : {6, 7, 255}) {
        desc.info.loginType = static_cast<std::uint8_t>(bad);
        Json::Value req;
        EXPECT_EQ(module->get_login_req_from_svrinfo(req, desc.get(), true), -1) << bad;
    }
    // The user name is optional for the first step only.
    desc.info.loginType = 0;
    desc.user = "";
    Json::Value req;
    EXPECT_EQ(module->get_login_req_from_svrinfo(req, desc.get(), true), 0);
    EXPECT_EQ(req["params"]["userName"].asString(), "");
    EXPECT_EQ(module->get_login_req_from_svrinfo(req, desc.get(), false), -1);
}

TEST(GetResultTest, ReplyTable)
{
    struct Case
    {
        const char* text;
        bool result;
        int code;
    };
    // Only false, null or a missing result count as failure; 0 and an empty string count as
    // success. The error code is read independently, so a true result can still carry code 7. A
    // code that is not a number is ignored, and an array has to be recognised before any member is
    // looked up in it.
    const Case cases[] = {
        {"{\"result\": true}", true, 200},
        {"{\"result\": false}", false, 200},
        {"{\"result\": 0}", true, 200},
        {"{\"result\": \"\"}", true, 200},
        {"{\"result\": null}", false, 200},
        {"{\"params\": {}}", false, 200},
        {"[1, 2]", false, 200},
        {"{\"result\": false, \"error\": {\"code\": 268632079}}", false, 268632079},
        {"{\"result\": true, \"error\": {\"code\": 7}}", true, 7},
        {"{\"result\": false, \"error\": {\"code\": \"x\"}}", false, 200},
    };
    for (const Case& c : cases) {
        Json::Value reply;
        Json::Reader().parse(c.text, reply);
        // Set again for each row, so that no row starts with the code the previous one left
        // behind. Rows without a usable code expect 200 in both places.
        Orvane::Infra::setLastError(200);
        // The start value of -1 shows up if the reader leaves the output unwritten.
        int code = -1;
        EXPECT_EQ(CRPCModule::getResult(reply, &code), c.result) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(Orvane::Infra::getLastError(), static_cast<std::uint32_t>(c.code)) << c.text;
    }
    EXPECT_EQ(Orvane::Infra::getLastError(), 200u);
    Json::Value coded;
    Json::Reader().parse("{\"result\": false, \"error\": {\"code\": 268632079}}", coded);
    // The output pointer may be omitted; the code still reaches the last error. 268632079 is
    // 0x1003000F.
    CRPCModule::getResult(coded);
    EXPECT_EQ(Orvane::Infra::getLastError(), 0x1003000Fu);
}

TEST(ReuseKeyTest, Table)
{
    struct Side
    {
        const char* address;
        const char* user;
        const char* password;
        const char* ipAddr;
        const char* authorityType;
        const char* deviceId;
        int socket;
    };
    struct Case
    {
        Side a, b;
        bool same;
        const char* what;
    };
    // Each variant below changes one field of this side, so a row that differs points to that
    // field alone.
    const Side base = {"127.0.0.1", "admin", "pw", "0.0.0.0", nullptr, nullptr, 0};
    auto with = [&](Side s) { return s; };
    Side localhost = base; localhost.address = "localhost";
    Side v6a = base; v6a.address = "::1";
    Side v6b = base; v6b.address = "0:0:0:0:0:0:0:1";
    Side otherUser = base; otherUser.user = "guest";
    Side noUser = base; noUser.user = nullptr;
    Side noPassword = base; noPassword.password = nullptr;
    Side otherHost = base; otherHost.address = "127.0.0.2";
    Side localIp = base; localIp.ipAddr = "0:0:0:0:0:0:0:0";
    Side authA = base; authA.authorityType = "Default";
    Side authB = base; authB.authorityType = "HttpDigest";
    Side device = base; device.deviceId = "d1";
    Side adopted = base; adopted.socket = 9;
    const Case cases[] = {
        {base, with(base), true, "identical"},
        {base, localhost, true, "127.0.0.1 vs localhost"},
        {v6a, v6b, true, "::1 vs long form"},
        {base, v6a, false, "IPv4 vs IPv6 loopback"},
        {base, otherHost, false, "other address"},
        {base, otherUser, false, "other user"},
        {noUser, noUser, false, "user absent on both sides"},
        {base, noUser, false, "user absent on one side"},
        {base, noPassword, false, "password absent on one side"},
        {base, localIp, false, "0.0.0.0 vs ::"},
        {base, authA, true, "authority type absent on one side"},
        {authA, authB, false, "authority types differ"},
        {base, device, true, "device id absent on one side"},
        {base, adopted, false, "adopted socket differs"},
    };
    for (const Case& c : cases) {
        auto fill = [](const Side& s) {
            ServerInfo info;
            info.address = s.address;
            info.port = 37777;
            info.userName = s.user;
            info.password = s.password;
            info.clientType = "Orvane3.0";
            info.ipAddr = s.ipAddr;
            info.authorityType = s.authorityType;
            info.deviceId = s.deviceId;
            info.socket = s.socket;
            return info;
        };
        ServerInfo a = fill(c.a);
        ServerInfo b = fill(c.b);
        EXPECT_EQ(CRPCProxy::IsSameServer(a, b), c.same) << c.what;
        // Both directions are checked, because a rule about an absent field could easily hold for
        // only one side.
        EXPECT_EQ(CRPCProxy::IsSameServer(b, a), c.same) << c.what;
    }
    ServerInfo a;
    a.address = "127.0.0.1";
    a.port = 1;
    a.userName = a.password = "x";
    a.clientType = a.ipAddr = "0.0.0.0";
    // The copy differs from its source in one field at a time: first the port, then, with the port
    // put back, the login type.
    ServerInfo b = a;
    b.port = 2;
    EXPECT_FALSE(CRPCProxy::IsSameServer(a, b));
    b.port = 1;
    b.loginType = 3;
    EXPECT_FALSE(CRPCProxy::IsSameServer(a, b));
}

} // namespace
