#include <string>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "json/LogMask.h"

using namespace Orvane::JsonUtil;

namespace {

TEST(LogMask, StyledCopyMasksSecretsAndLeavesMessage)
{
    Json::Value msg;
    msg["method"] = "global.login";
    msg["params"]["userName"] = "admin";
    msg["params"]["password"] = "s3cret-pass";
    msg["params"]["authorityInfo"] = "auth-info-x";
    msg["params"]["proxyToken"] = 12345;
    std::string text = styledForLog(msg);
    EXPECT_EQ(text.find("s3cret-pass"), std::string::npos) << text;
    EXPECT_EQ(text.find("auth-info-x"), std::string::npos) << text;
    EXPECT_EQ(text.find("12345"), std::string::npos) << text;
    EXPECT_NE(text.find("\"password\" : \"******\""), std::string::npos) << text;
    EXPECT_NE(text.find("admin"), std::string::npos);
    EXPECT_EQ(msg["params"]["password"].asString(), "s3cret-pass");

    Json::Value plain;
    plain["params"]["timeout"] = 30;
    EXPECT_EQ(styledForLog(plain), Json::StyledWriter().write(plain));
    // Only "params" members are secrets, and odd shapes are left as they are.
    Json::Value odd;
    odd["password"] = "top";
    odd["params"] = "x";
    EXPECT_NE(styledForLog(odd).find("top"), std::string::npos);
    EXPECT_EQ(styledForLog(Json::Value("s")), "\"s\"\n");
}

TEST(LogMask, RawTextMasksStringValues)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"{ \"params\" : { \"password\" : \"abc\\\"d\", \"x\" : 1 } }",
         "{ \"params\" : { \"password\" : \"******\", \"x\" : 1 } }"},
        {"{\"authorityInfo\":\"q\",\"proxyToken\" :  \"t\"}",
         "{\"authorityInfo\":\"******\",\"proxyToken\" :  \"******\"}"},
        {"{\"password\":12,\"note\":\"password\"}", "{\"password\":12,\"note\":\"password\"}"},
        {"\x01\x02 binary \"", "\x01\x02 binary \""},
    };
    for (const Case& c : cases) {
        bool open = false;
        EXPECT_EQ(maskRawText(c.in.data(), c.in.size(), open), c.out) << c.in;
        EXPECT_FALSE(open);
    }
}

TEST(LogMask, RawTextSecretSplitAcrossPieces)
{
    bool open = false;
    std::string a = "{\"password\" : \"hunt";
    std::string b = "er2\", \"id\" : 3}";
    std::string out = maskRawText(a.data(), a.size(), open);
    EXPECT_TRUE(open);
    EXPECT_EQ(out, "{\"password\" : \"******");
    out = maskRawText(b.data(), b.size(), open);
    EXPECT_FALSE(open);
    EXPECT_EQ(out, "******\", \"id\" : 3}");
}

} // namespace
