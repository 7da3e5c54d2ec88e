/*
 * Pins down how the JsonUtil accessors read a Json::Value of whatever kind. Tables of small
 * literals cover conversion to integers and booleans, and shared documents cover kinds, member
 * lookup and text. A value of an unsuitable kind is expected to give zero, null or empty text, not
 * an exception.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include "json/JsonAccess.h"

using namespace Orvane::JsonUtil;

namespace {

Json::Value parse(const char* text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v)) << text;
    return v;
}

// Integers keep their low 32 bits: 2^32 + 1 gives 1, and 2^64 - 1 gives -1 or 0xffffffff. Reals
// lose their fraction towards zero first, so -3.9 becomes -3, which is 0xfffffffd unsigned. 1e300
// gives 0, as do strings and containers.
TEST(JsonAccess, NumbersTruncateToLow32Bits)
{
    struct Case {
        const char* json;
        int32_t i32;
        uint32_t u32;
    } cases[] = {
        {"0", 0, 0},
        {"-1", -1, 0xffffffffu},
        {"4294967297", 1, 1},                 // 2^32 + 1
        {"-4294967297", -1, 0xffffffffu},
        {"18446744073709551615", -1, 0xffffffffu},
        {"2147483648", -2147483647 - 1, 0x80000000u},
        {"3.9", 3, 3},
        {"-3.9", -3, 0xfffffffdu},
        {"1e300", 0, 0},
        {"true", 1, 1},
        {"false", 0, 0},
        {"null", 0, 0},
        {"\"12\"", 0, 0},
        {"[1]", 0, 0},
        {"{\"a\":1}", 0, 0},
    };
    for (const Case& c : cases) {
        // The literal is wrapped in an array so that the parsed root is always a container, then
        // taken out again as element 0.
        Json::Value v = parse((std::string("[") + c.json + "]").c_str())[0];
        EXPECT_EQ(toInt32(v), c.i32) << c.json;
        EXPECT_EQ(toUInt32(v), c.u32) << c.json;
    }
}

// Strings and containers count by being non-empty, not by content: "false" and [0] are both true.
TEST(JsonAccess, ReadAsBoolForEveryKind)
{
    struct Case {
        const char* json;
        bool value;
    } cases[] = {
        {"null", false}, {"0", false}, {"7", true}, {"-1", true}, {"0.0", false},
        {"0.5", true}, {"true", true}, {"false", false}, {"\"\"", false},
        {"\"false\"", true}, {"[]", false}, {"[0]", true}, {"{}", false},
        {"{\"a\":0}", true},
    };
    for (const Case& c : cases) {
        Json::Value v = parse((std::string("[") + c.json + "]").c_str())[0];
        EXPECT_EQ(toBool(v), c.value) << c.json;
    }
    EXPECT_TRUE(isTrue(Json::Value(true)));
    // isTrue is stricter than toBool: a number 1 is not enough.
    EXPECT_FALSE(isTrue(Json::Value(1)));
}

TEST(JsonAccess, IntegerKindsExcludeReals)
{
    Json::Value v = parse("[1, -1, 2.0, true, \"1\", null]");
    EXPECT_TRUE(isInteger(v[0]));
    EXPECT_TRUE(isInteger(v[1]));
    EXPECT_FALSE(isInteger(v[2]));  // the value library calls an integral real an int
    EXPECT_TRUE(v[2].isInt());
    EXPECT_FALSE(isInteger(v[3]));
    // Booleans are the difference between the two checks: isIntegral takes them, isInteger does
    // not.
    EXPECT_TRUE(isIntegral(v[3]));
    EXPECT_FALSE(isIntegral(v[2]));
    EXPECT_FALSE(isIntegral(v[4]));
    EXPECT_FALSE(isIntegral(v[5]));
}

TEST(JsonAccess, MembersOfAnyKindNeverThrow)
{
    Json::Value v = parse("{\"params\":\"text\",\"list\":[1,2],\"o\":{\"k\":\"v\"}}");
    // Looking up a member of a string gives null, and so does an index past the end or into an
    // object, so lookups can be chained without checking each step.
    EXPECT_TRUE(member(member(v, "params"), "SID").isNull());
    EXPECT_TRUE(member(member(v, "list"), "x").isNull());
    EXPECT_EQ(toText(member(member(v, "o"), "k")), "v");
    EXPECT_FALSE(hasMember(v["list"], "x"));
    EXPECT_TRUE(hasMember(v, "o"));
    EXPECT_EQ(toInt32(element(v["list"], 1)), 2);
    EXPECT_TRUE(element(v["list"], 2).isNull());
    EXPECT_TRUE(element(v["o"], 0).isNull());
    EXPECT_TRUE(isObjectOrNull(Json::Value()));
    EXPECT_FALSE(isObjectOrNull(v["list"]));
}

// Reals are written with two decimals, 1.5 as "1.50"; null and containers give empty text.
TEST(JsonAccess, TextOfEveryKind)
{
    Json::Value v = parse("[\"abc\", true, 12, -3, 1.5, null, [1], {}]");
    const char* expected[] = {"abc", "true", "12", "-3", "1.50", "", "", ""};
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(toText(v[i]), expected[i]) << i;
    const char* p = nullptr;
    // Starts at a value no result here has, so that the reset to 0 by the failed call at the end
    // is a real change from the 3 before it.
    size_t n = 9;
    EXPECT_TRUE(textOf(v[0], &p, &n));
    EXPECT_EQ(std::string(p, n), "abc");
    EXPECT_FALSE(textOf(v[2], &p, &n));
    EXPECT_EQ(n, 0u);
}

} // namespace
