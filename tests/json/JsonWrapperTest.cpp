/*
 * Checks the wrappers around the JSON writers, reader and member list by their exact output.
 * Writers are compared with literal text or with Json::StyledWriter, sizes with strlen. One reader
 * object is used for several parses in a row, to show that a failure leaves nothing behind for the
 * next one.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "lumastrel/JsonWrapper.h"

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v)) << text;
    return v;
}

// Members come out sorted by name, reals with two decimals and slashes escaped. The closing
// newline is part of the size, so "{}" counts 3.
TEST(FastWriterWrapper, CompactFormWithCountedNewline)
{
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"{\"a\":1}", "{ \"a\" : 1 }\n"},
        {"{}", "{}\n"},
        {"[]", "[]\n"},
        {"null", "null\n"},
        {"{\"b\":[1,2.5,\"x/y\"],\"a\":{},\"c\":[]}",
         "{ \"a\" : {}, \"b\" : [ 1, 2.50, \"x\\/y\" ], \"c\" : [] }\n"},
    };
    for (const Case& c : cases) {
        // The longest expected text is well over 16 characters, so the second argument must not
        // limit the output.
        Json::FastWriterWrapper w(parse(c.json), 16);
        EXPECT_STREQ(w.data(), c.text) << c.json;
        EXPECT_EQ(w.size(), std::strlen(c.text)) << c.json;
    }
}

TEST(StyledWriterWrapper, MatchesStyledWriterWithIndentThreeAndMargin74)
{
    Json::Value v = parse(
        "{\"method\":\"global.login\",\"params\":{\"userName\":\"admin\",\"list\":"
        "[1,2,3],\"long\":[\"aaaaaaaaaaaaaaaaaaaa\",\"bbbbbbbbbbbbbbbbbbbb\","
        "\"cccccccccccccccccccc\",\"dddddddddddddddddddd\"]},\"id\":1}");
    Json::StyledWriterWrapper w(v, 1024);
    Json::StyledWriter reference;
    EXPECT_EQ(std::string(w.data()), reference.write(v));
    EXPECT_EQ(w.size(), std::strlen(w.data()));
    // Short arrays stay on one line, the long one is broken, three blanks per level.
    const std::string text = w.data();
    EXPECT_NE(text.find("\n   \"method\" : \"global.login\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"list\" : [ 1, 2, 3 ]"), std::string::npos) << text;
    // Nine blanks are three levels of three: the root object, params, and the long array, whose
    // elements each get a line.
    EXPECT_NE(text.find("\n         \"aaaaaaaaaaaaaaaaaaaa\""), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(ReaderWrapper, ErrorTextFollowsTheLastParse)
{
    Json::ReaderWrapper r;
    Json::Value root;
    const char bad[] = "{\"a\":}";
    EXPECT_FALSE(r.parse(bad, bad + std::strlen(bad), root, true));
    // Copied into a string because the reader's text changes with the next parse.
    std::string err = r.getFormattedErrorMessages();
    EXPECT_NE(err.find("Line 1"), std::string::npos) << err;

    const char good[] = "/* note */ {\"a\": 2}";
    EXPECT_TRUE(r.parse(good, good + std::strlen(good), root, true));
    EXPECT_STREQ(r.getFormattedErrorMessages(), "");
    EXPECT_EQ(root["a"].asInt(), 2);

    // Root need not be an object or array.
    const char scalar[] = "42";
    EXPECT_TRUE(r.parse(scalar, scalar + 2, root, true));
    EXPECT_EQ(root.asInt(), 42);
}

// Covers 5000 unclosed brackets, a null range and a range whose end lies before its start. Each
// must return false, and the same reader must then parse "{}" and report no error.
TEST(ReaderWrapper, HostileInputFailsWithoutThrowing)
{
    Json::ReaderWrapper r;
    Json::Value root;
    std::string deep(5000, '[');
    EXPECT_FALSE(r.parse(deep.data(), deep.data() + deep.size(), root, true));
    EXPECT_STRNE(r.getFormattedErrorMessages(), "");
    EXPECT_FALSE(r.parse(nullptr, nullptr, root, true));
    const char text[] = "{}";
    EXPECT_FALSE(r.parse(text + 2, text, root, true));
    EXPECT_TRUE(r.parse(text, text + 2, root, true));
    EXPECT_STREQ(r.getFormattedErrorMessages(), "");
}

TEST(MemberNames, ListsObjectMembersAndNothingElse)
{
    // Braces are needed: with round brackets this line would declare a function.
    Json::MemberNames none{Json::Value()};
    EXPECT_EQ(none.count(), 0u);
    EXPECT_STREQ(none[0], "");

    // The parsed value is a temporary that is gone after this line, so the object has to keep the
    // names itself. An index at or past count() gives an empty string, here names[2].
    Json::MemberNames names(parse("{\"b\":1,\"a\":2}"));
    ASSERT_EQ(names.count(), 2u);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[1], "b");
    EXPECT_STREQ(names[2], "");

    for (const char* other : {"[1,2]", "\"text\"", "3"}) {
        Json::MemberNames n(parse(other));
        EXPECT_EQ(n.count(), 0u) << other;
    }
}

} // namespace
