/*
 * Checks that secrets are masked before a message is logged, by two routes: styledForLog works on
 * a parsed value, maskText on raw text that may be JSON, a query or cut short. Both go by the
 * member's name, which isSecretName judges. The last test feeds one message through both routes
 * and expects identical text.
 */
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "json/LogMask.h"

using namespace Orvane::JsonUtil;

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// The rule looks at where a word stands in the name, not just whether it occurs: Key and
// PrivateKey are secret, KeyID and KeyType are not, and likewise password but not passwordType.
// Case does not matter.
TEST(LogMask, SecretNamesByOneRuleInAnyCase)
{
    const char* secret[] = {"password", "Password", "PASSWORD", "pwd", "pwdOld", "PwdNew", "oldPwd",
                            "passwd", "Passphrase", "AuthPassword", "PrivPassword", "Keys", "Key", "PSK",
                            "PreSharedKey", "PrivateKey", "ReadCommunity", "WriteCommunities", "proxyToken",
                            "AccessToken", "authorityInfo", "AppSecret", "cipher", "SecurityCode", "Answer",
                            "Authorization", "Credentials"};
    for (const char* name : secret)
        EXPECT_TRUE(isSecretName(name)) << name;
    const char* plain[] = {"passwordType", "userName", "Name", "Passport", "KeyID", "KeyType", "method",
                           "id", "session", "SID", "Enable", "EncryptionType", "Address", "realm", "random",
                           "encryption", ""};
    for (const char* name : plain)
        EXPECT_FALSE(isSecretName(name)) << name;
}

TEST(LogMask, StyledCopyMasksSecretsAtAnyDepthAndLeavesMessage)
{
    Json::Value msg = parse(R"({"method":"configManager.setConfig","id":7,
        "params":{"name":"WLan","table":{"eth2":{"SSID":"home","Keys":["k-one","k-two"],
        "KeyID":0,"Encryption":"WPA2-PSK"}},"users":[{"Name":"op","Password":"p-nested"}],
        "password":"s3cret-pass","PROXYTOKEN":12345,"auth":{"user":"u","realm":"r"}}})");
    std::string text = styledForLog(msg);
    // The member auth is masked as a whole, so even the name realm inside it must be gone. The
    // numeric PROXYTOKEN has to disappear just like a string.
    for (const char* secret : {"k-one", "k-two", "p-nested", "s3cret-pass", "12345", "\"realm\""})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    // Only names decide: the value WPA2-PSK stays, since Encryption is not a secret name. A masked
    // array such as Keys becomes one masked string.
    for (const char* kept : {"configManager.setConfig", "\"id\" : 7", "home", "WPA2-PSK", "\"KeyID\" : 0",
                             "\"Name\" : \"op\"", "\"Keys\" : \"******\"", "\"password\" : \"******\""})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " missing in " << text;
    // The message itself is left as it was.
    EXPECT_EQ(msg["params"]["password"].asString(), "s3cret-pass");
    EXPECT_EQ(msg["params"]["table"]["eth2"]["Keys"][1].asString(), "k-two");

    Json::Value plain = parse(R"({"params":{"timeout":30,"list":[1,{"a":"b"}]}})");
    // With nothing to mask, the output must equal the plain styled form, byte for byte.
    EXPECT_EQ(styledForLog(plain), Json::StyledWriter().write(plain));
    EXPECT_EQ(styledForLog(Json::Value("s")), "\"s\"\n");
}

// Only the value is replaced; the spelling of the name, the blanks and all else stay as they were.
// A secret word standing as a value is left alone, as in "note":"password" or
// action=modifyPassword. In pairs the value ends at '&', ';', a blank or the closing quote, so
// mypassword=q;x=1 keeps x=1.
TEST(LogMask, TextMasksMembersAndPairs)
{
    struct Case
    {
        std::string in;
        std::string out;
    } cases[] = {
        // Strings with escaped quotes, numbers, any case, blanks around ':'.
        {"{ \"params\" : { \"password\" : \"abc\\\"d\", \"x\" : 1 } }",
         "{ \"params\" : { \"password\" : \"******\", \"x\" : 1 } }"},
        {"{\"authorityInfo\":\"q\",\"ProxyToken\" :  \"t\"}",
         "{\"authorityInfo\":\"******\",\"ProxyToken\" :  \"******\"}"},
        {"{\"pwd\":1234,\"pwdOld\":true,\"note\":\"password\"}",
         "{\"pwd\":\"******\",\"pwdOld\":\"******\",\"note\":\"password\"}"},
        // A name spelt with escapes is still the name.
        {"{\"pass\\u0077ord\":\"x1\",\"n\\\"a\":\"y\"}", "{\"pass\\u0077ord\":\"******\",\"n\\\"a\":\"y\"}"},
        // Arrays and objects as values go whole; the members after them stay.
        {"{\"Keys\":[\"a\",\"b]\"],\"SSID\":\"s\"}", "{\"Keys\":\"******\",\"SSID\":\"s\"}"},
        {"{\"auth\":{\"pwd\":\"z\",\"x\":[1]},\"k\":2}", "{\"auth\":\"******\",\"k\":2}"},
        // Queries and forms, also inside a JSON string.
        {"GET /cgi-bin/userManager.cgi?action=modifyPassword&name=admin&pwd=n3w&pwdOld=0ld HTTP/1.1",
         "GET /cgi-bin/userManager.cgi?action=modifyPassword&name=admin&pwd=******&pwdOld=****** HTTP/1.1"},
        {"{\"url\":\"rtsp://h/live?token=abc&ch=1\"}", "{\"url\":\"rtsp://h/live?token=******&ch=1\"}"},
        {"mypassword=q;x=1 keyframe=3", "mypassword=******;x=1 keyframe=3"},
        // A value cut by the end of the text is masked to the end.
        {"{\"password\" : \"hunt", "{\"password\" : \"******"},
        {"{\"Keys\":[\"a\",", "{\"Keys\":\"******"},
        {"{\"password\" :", "{\"password\" :"},
        {"\x01\x02 binary \"", "\x01\x02 binary \""},
        {"no secret here: \"a\":\"b\"", "no secret here: \"a\":\"b\""},
    };
    // In the rows cut short, the mask gets an opening quote but no closing one. If the text ends
    // right after the colon there is no value, and it stays unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(maskText(c.in), c.out) << c.in;
    // A null pointer gives empty text even with a length of 4.
    EXPECT_EQ(maskText(nullptr, 4), "");
}

TEST(LogMask, TextOfAStyledMessageHidesWhatTheStructuredMaskHides)
{
    // The two forms agree: a message's text masked as text shows no more
    // than the masked message.
    Json::Value msg = parse(R"({"method":"PPPoE.set","params":{"UserName":"isp","Password":"ppp-1",
        "list":[{"ReadCommunity":"pub-x","WriteCommunity":"priv-y"}]}})");
    std::string text = maskText(Json::StyledWriter().write(msg));
    for (const char* secret : {"ppp-1", "pub-x", "priv-y"})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    // Stronger than hiding the same secrets: masking the styled text and styling the masked value
    // must give the same characters, layout included.
    EXPECT_EQ(text, styledForLog(msg));
}

} // namespace
