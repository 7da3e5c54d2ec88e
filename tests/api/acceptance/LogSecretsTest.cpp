// No secret of any service's request or reply reaches the log, at any level:
// each row sends its request through QVIX_SyncRequest to a device that
// answers with the row's reply, the whole log (every level once QVIX_Init
// ran) is taken from standard error, and none of the row's secret values is
// in it, while the method and the other members still are. The
// application still gets the reply whole.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "support/CommonTestSupport.h"
#include "support/DeviceFixture.h"
#include "support/LogLines.h"

namespace {

// One request and its reply, with the text that must vanish from the log and the text that must
// stay. Each secret ends in its own letter or digit, so a failure shows at once which member
// leaked.
struct ServiceRow
{
    const char* service;
    const char* method;
    // Pasted into the request as it stands, so it must be a complete JSON value.
    const char* params;  // the request's "params"
    const char* reply;   // the device's whole reply
    // Searched for as plain text, without decoding JSON. A value with an escaped quote is
    // therefore listed by the part after the quote: "aped-3" for Esc\"aped-3.
    std::vector<std::string> secrets;
    // Guards against a log that hides secrets by hiding everything.
    std::vector<std::string> kept;  // besides the method
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A row with broken
// JSON fails the test and shows its text.
Json::Value parsed(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
    return v;
}

// The device, the login and the helpers that set replies and list requests come from the base
// fixture.
class LogSecretsTest : public DeviceServiceTest
{
};

TEST_F(LogSecretsTest, NoServiceSecretReachesTheLog)
{
    const ServiceRow rows[] = {
        {"password change", "userManager.modifyPassword",
         R"({"name":"admin","pwd":"N3w-pass-A","pwdOld":"0ld-pass-B"})", R"({"result":true})",
         {"N3w-pass-A", "0ld-pass-B"}, {"\"admin\""}},
        {"user management", "userManager.addUser",
         R"({"user":{"Name":"operator1","Password":"Op-pass-C","Group":"user"}})", R"({"result":true})",
         {"Op-pass-C"}, {"operator1"}},
        {"user list echoing passwords", "userManager.getUserInfoAll", R"({})",
         R"({"result":true,"params":{"users":[{"Name":"viewer2","PassWord":"Echo-pass-D"},
            {"Name":"viewer3","password":"Echo-pass-E"}]}})",
         {"Echo-pass-D", "Echo-pass-E"}, {"viewer2", "viewer3"}},
        {"password reset", "userManager.resetPassword",
         R"({"name":"admin","pwd":"R3set-pass-F","securityCode":"Sec-code-G","answer":"Blue-whale-H"})",
         R"({"result":true,"params":{"cipher":"Cipher-text-I"}})",
         {"R3set-pass-F", "Sec-code-G", "Blue-whale-H", "Cipher-text-I"}, {"\"admin\""}},
        {"Wi-Fi", "configManager.setConfig",
         R"({"name":"WLan","table":{"eth2":{"SSID":"home-net","Encryption":"WPA2-PSK","KeyID":0,
            "Keys":["Wifi-key-J","Wifi-key-K"],"PSK":"Wifi-psk-L"}}})",
         R"({"result":true})", {"Wifi-key-J", "Wifi-key-K", "Wifi-psk-L"}, {"home-net", "WPA2-PSK"}},
        {"Wi-Fi read back", "configManager.getConfig", R"({"name":"WLan"})",
         R"({"result":true,"params":{"table":{"eth2":{"SSID":"cafe-net","Keys":["Wifi-key-M"]}}}})",
         {"Wifi-key-M"}, {"cafe-net"}},
        {"PPPoE", "configManager.setConfig",
         R"({"name":"PPPoE","table":{"Enable":true,"UserName":"isp-user","Password":"Pppoe-pass-N"}})",
         R"({"result":true})", {"Pppoe-pass-N"}, {"isp-user"}},
        {"DDNS", "configManager.setConfig",
         R"({"name":"DDNS","table":[{"Protocol":"Dyndns","HostName":"cam.example","UserName":"ddns-user",
            "Password":"Ddns-pass-O"}]})",
         R"({"result":true})", {"Ddns-pass-O"}, {"cam.example", "ddns-user"}},
        {"e-mail", "configManager.setConfig",
         R"({"name":"Email","table":{"Address":"smtp.example","UserName":"mailer","Password":"Mail-pass-P",
            "Receivers":["ops@example"]}})",
         R"({"result":true})", {"Mail-pass-P"}, {"smtp.example", "ops@example"}},
        {"FTP upload", "configManager.setConfig",
         R"({"name":"NAS","table":[{"Protocol":"FTP","Address":"ftp.example","UserName":"ftp-user",
            "Password":"Ftp-pass-Q"}]})",
         R"({"result":true})", {"Ftp-pass-Q"}, {"ftp.example", "ftp-user"}},
        {"SNMP", "configManager.setConfig",
         R"({"name":"SNMP","table":{"Enable":true,"ReadCommunity":"Snmp-read-R","WriteCommunity":"Snmp-write-S",
            "Users":[{"Name":"v3user","AuthPassword":"Snmp-auth-T","PrivPassword":"Snmp-priv-U"}]}})",
         R"({"result":true})", {"Snmp-read-R", "Snmp-write-S", "Snmp-auth-T", "Snmp-priv-U"}, {"v3user"}},
        {"802.1x", "configManager.setConfig",
         R"({"name":"802Dot1x","table":[{"Enable":true,"Identity":"dev-id","Password":"Dot1x-pass-V",
            "PrivateKeyPassword":"Key-pass-W"}]})",
         R"({"result":true})", {"Dot1x-pass-V", "Key-pass-W"}, {"dev-id"}},
        {"platform access", "configManager.setConfig",
         R"({"name":"PlatformAccess","table":{"ServerAddress":"plat.example","DeviceID":"dev-42",
            "RegisterPassword":"Reg-pass-X","AccessToken":"Plat-token-Y","AppSecret":"Plat-secret-Z"}})",
         R"({"result":true,"params":{"proxyToken":"Proxy-token-1","authorityInfo":"Auth-info-2"}})",
         {"Reg-pass-X", "Plat-token-Y", "Plat-secret-Z", "Proxy-token-1", "Auth-info-2"},
         {"plat.example", "dev-42"}},
        // A name written with an escape and a value with an escaped quote.
        {"escaped request text", "userManager.modifyPassword",
         R"({"name":"admin","p\u0077d":"Esc\"aped-3","pwdOld":"Old-4"})", R"({"result":true})",
         {"aped-3", "Old-4"}, {"\"admin\""}},
    };
    for (const ServiceRow& row : rows) {
        SCOPED_TRACE(row.service);
        // Set before every request, since many rows share configManager.setConfig but not all have
        // the same reply.
        answer(row.method, parsed(row.reply));
        const std::string request =
            std::string(R"({"method":")") + row.method + R"(","params":)" + row.params + "}";
        // Filled with zeros, so a reply shorter than the buffer reads back below as a terminated
        // string.
        std::vector<char> reply(8192, 0);
        int ok = 0;
        // Only the call runs inside the capture, so out holds what was logged during this row's
        // request and the checks print normally.
        std::string out = LumaTest::captureStderr([&] {
            ok = QVIX_SyncRequest(login, request.c_str(), reply.data(), static_cast<std::uint32_t>(reply.size()));
        });
        EXPECT_EQ(ok, 1);
        // Shows that the request really reached the device, so the log examined is that of a
        // complete exchange.
        ASSERT_EQ(requestsOf(row.method).size(), 1u);
        // Eight rows use configManager.setConfig; without this the second of them would count two
        // requests.
        sim.clearRequests();
        for (const std::string& secret : row.secrets)
            EXPECT_EQ(out.find(secret), std::string::npos) << secret << " logged:\n" << out;
        // An empty log would pass the search for secrets, so the method name has to be there.
        EXPECT_NE(out.find(row.method), std::string::npos) << out;
        for (const std::string& kept : row.kept)
            EXPECT_NE(out.find(kept), std::string::npos) << kept << " not logged:\n" << out;
        // The mask itself must show: a secret is replaced, not dropped without trace.
        EXPECT_NE(out.find("******"), std::string::npos) << out;
        // Nothing went wrong: nothing at warning level or above.
        EXPECT_TRUE(LumaTest::warningLines(out).empty()) << LumaTest::joinLines(LumaTest::warningLines(out));
        EXPECT_TRUE(LumaTest::errorLines(out).empty()) << LumaTest::joinLines(LumaTest::errorLines(out));
        // The wire and the application see the real values.
        const std::string replyText(reply.data());
        for (const std::string& secret : row.secrets) {
            // Only secrets the device sent can come back to the application. In the platform
            // access row that means Proxy-token-1 and Auth-info-2, while Reg-pass-X was in the
            // request alone and is passed over.
            if (std::string(row.reply).find(secret) != std::string::npos) {
                EXPECT_NE(replyText.find(secret), std::string::npos) << replyText;
            }
        }
    }
}

} // namespace
