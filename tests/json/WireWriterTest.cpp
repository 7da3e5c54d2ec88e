/*
 * Compares the text that writeWire makes of a JSON value, and formatReal of a double, with exact
 * strings. The first three tests go through the wire helper, so brackets, spaces, member order,
 * escapes and the closing newline are checked byte for byte.
 */
#include <string>

#include <gtest/gtest.h>

#include "json/WireWriter.h"

using Orvane::JsonUtil::formatReal;
using Orvane::JsonUtil::writeWire;

namespace {

std::string wire(const Json::Value& v)
{
    // The old content must be gone afterwards: if writeWire appended, "stale" would lead the
    // result and the comparisons would fail.
    std::string out = "stale";
    writeWire(v, out);
    return out;
}

TEST(WireWriter, KeepAliveGoldenText)
{
    Json::Value v;
    v["session"] = 305419896;
    v["method"] = "global.keepAlive";
    v["id"] = 7;
    v["params"]["timeout"] = 30;
    // Members come out sorted by name, not in the order they were set: session was set first but
    // is written last.
    const std::string expected =
        "{ \"id\" : 7, \"method\" : \"global.keepAlive\", \"params\" : { \"timeout\" : 30 }, "
        "\"session\" : 305419896 }\n";
    EXPECT_EQ(wire(v), expected);
    EXPECT_EQ(expected.size(), 98u);
}

TEST(WireWriter, ScalarsSeparatorsAndEscapes)
{
    Json::Value arr(Json::arrayValue);
    arr.append(1);
    arr.append(true);
    arr.append(Json::Value());
    Json::Value nested;
    nested["z"] = Json::Value(Json::objectValue);
    nested["a"] = Json::Value(Json::arrayValue);
    Json::Value bytes(std::string("\x80\xff\x01\x1f", 4));

    // Reals keep one zero after their last non-zero digit (1.5 gives 1.50, 0.25 gives 0.250), but
    // with an exponent the zeros stay, as 1e20 shows.
    struct Case {
        Json::Value value;
        std::string text;
    } cases[] = {
        {Json::Value(1.5), "1.50"},
        {Json::Value(2.0), "2.0"},
        {Json::Value(0.25), "0.250"},
        {Json::Value(-100.0), "-100.0"},
        {Json::Value(0.1), "0.10"},
        {Json::Value(1.0 / 3), "0.3333333333333333"},
        {Json::Value(1e20), "1.000000000000000e+20"},
        {Json::Value(2), "2"},
        {Json::Value(-5), "-5"},
        {Json::Value(Json::UInt64(18446744073709551615ull)), "18446744073709551615"},
        {Json::Value(Json::Int64(-9223372036854775807ll - 1)), "-9223372036854775808"},
        {Json::Value(false), "false"},
        {Json::Value(), "null"},
        {Json::Value(Json::objectValue), "{  }"},
        {Json::Value(Json::arrayValue), "[  ]"},
        {arr, "[ 1, true, null ]"},
        {nested, "{ \"a\" : [  ], \"z\" : {  } }"},
        {Json::Value("q\"b\\s/\b\f\n\r\t"), "\"q\\\"b\\\\s\\/\\b\\f\\n\\r\\t\""},
        {bytes, std::string("\"\x80\xff\x01\x1f\"", 6)},
        {Json::Value(std::string("a\0b", 3)), std::string("\"a\0b\"", 5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wire(c.value), c.text + "\n") << c.text;
}

TEST(WireWriter, MembersInByteOrderAndEscapedNames)
{
    Json::Value v;
    v["b"] = 1;
    v["B"] = 2;
    v["\xc3\xa9"] = 3;
    v["a/b"] = 4;
    // Bytes compare as unsigned: 0x42, 0x61, 0x62, then 0xc3; with signed chars the last name
    // would come first.
    EXPECT_EQ(wire(v), "{ \"B\" : 2, \"a\\/b\" : 4, \"b\" : 1, \"\xc3\xa9\" : 3 }\n");
}

TEST(WireWriter, FormatRealKeepsExponent)
{
    EXPECT_EQ(formatReal(1e-7), "1.000000000000000e-07");
    EXPECT_EQ(formatReal(123456.0), "123456.0");
    EXPECT_EQ(formatReal(-0.0), "-0.0");
}

} // namespace
