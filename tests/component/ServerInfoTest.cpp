/*
 * Checks the server description record: its zero default, the rule that decides whether two
 * descriptions may share a pooled client, and the copy that owns its texts. `full` supplies a
 * filled record, and the equality tests change single fields of it to see whether the rule
 * notices. The record itself just points to its texts, so the copy test changes the source string
 * afterwards to prove that `CServerInfoCopy` does not depend on it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "component/ServerInfo.h"

using namespace Orvane::Component;

namespace {

// The values differ from the defaults, so that setting a field to zero or null in the table is a
// real change. The texts are literals, which live as long as the program, so the record can be
// returned by value.
ServerInfo full()
{
    ServerInfo si;
    si.address = "192.168.1.108";
    si.port = 37777;
    si.userName = "admin";
    si.password = "secret";
    si.random = "r";
    si.loginType = 3;
    si.asyncLogin = 1;
    si.timeout = 5000;
    si.clientType = "Web";
    si.ipAddr = "10.0.0.5";
    si.authorityType = "HttpDigest";
    si.authorityInfo = "info";
    si.reserved = 9;
    si.passwordType = "Plain";
    si.connectType = 2;
    si.mediaPort = 554;
    si.socket = 7;
    si.deviceId = "dev";
    si.proxyToken = "token";
    si.reservedText = "text";
    si.reservedWords[3] = 4;
    return si;
}

} // namespace

// A default record and the process-wide empty one have every field zero or
// null.
TEST(ServerInfo, EmptyRecordIsZero)
{
    ServerInfo si;
    // The cast gives both list elements the same const pointer type, without which the list's type
    // could not be deduced.
    for (const ServerInfo* r : {static_cast<const ServerInfo*>(&si), &emptyServerInfo()}) {
        for (const char* text : {r->address, r->userName, r->password, r->random, r->clientType, r->ipAddr,
                                 r->authorityType, r->authorityInfo, r->passwordType, r->deviceId,
                                 r->proxyToken, r->reservedText})
            EXPECT_EQ(text, nullptr);
        EXPECT_EQ(r->port, 0u);
        EXPECT_EQ(r->loginType, 0u);
        EXPECT_EQ(r->asyncLogin, 0u);
        EXPECT_EQ(r->timeout, 0u);
        EXPECT_EQ(r->reserved, 0u);
        EXPECT_EQ(r->connectType, 0u);
        EXPECT_EQ(r->mediaPort, 0u);
        EXPECT_EQ(r->socket, 0);
        for (std::uint32_t w : r->reservedWords)
            EXPECT_EQ(w, 0u);
    }
    EXPECT_TRUE(isSameForClientPool(si, emptyServerInfo()));
}

TEST(ServerInfo, ClientPoolEqualityTable)
{
    struct Case
    {
        // Names the row in a failure message and plays no part in the comparison.
        const char* field;
        std::function<void(ServerInfo&)> change;
        // The expected answer once `change` has been applied to one of two equal records.
        bool same;
    } cases[] = {
        {"address", [](ServerInfo& s) { s.address = "192.168.1.109"; }, false},
        {"port", [](ServerInfo& s) { s.port = 80; }, false},
        {"userName", [](ServerInfo& s) { s.userName = "other"; }, false},
        {"password", [](ServerInfo& s) { s.password = "other"; }, false},
        {"random", [](ServerInfo& s) { s.random = "other"; }, false},
        {"loginType", [](ServerInfo& s) { s.loginType = 0; }, false},
        {"asyncLogin", [](ServerInfo& s) { s.asyncLogin = 0; }, false},
        {"reserved", [](ServerInfo& s) { s.reserved = 1; }, false},
        {"clientType", [](ServerInfo& s) { s.clientType = "Orvane3.0"; }, false},
        {"ipAddr", [](ServerInfo& s) { s.ipAddr = "10.0.0.6"; }, false},
        {"deviceId", [](ServerInfo& s) { s.deviceId = "dev2"; }, false},
        {"proxyToken", [](ServerInfo& s) { s.proxyToken = nullptr; }, false},
        {"connectType", [](ServerInfo& s) { s.connectType = 0; }, false},
        {"mediaPort", [](ServerInfo& s) { s.mediaPort = 0; }, false},
        {"passwordType", [](ServerInfo& s) { s.passwordType = "OldDigest"; }, false},
        {"authorityType", [](ServerInfo& s) { s.authorityType = "Default"; }, false},
        // Not part of the rule.
        {"timeout", [](ServerInfo& s) { s.timeout = 1; }, true},
        {"authorityInfo", [](ServerInfo& s) { s.authorityInfo = "x"; }, true},
        {"socket", [](ServerInfo& s) { s.socket = 0; }, true},
        {"reservedText", [](ServerInfo& s) { s.reservedText = nullptr; }, true},
        {"reservedWords", [](ServerInfo& s) { s.reservedWords[0] = 5; }, true},
        // Texts compare by content.
        {"address copy", [](ServerInfo& s) { static std::string a = "192.168.1.108"; s.address = a.c_str(); }, true},
    };
    for (const Case& c : cases) {
        // A fresh pair for each row keeps the changes from adding up.
        ServerInfo a = full(), b = full();
        c.change(b);
        EXPECT_EQ(isSameForClientPool(a, b), c.same) << c.field;
        // The rule must not depend on the order of its arguments, also where one side is null, as
        // in the proxyToken row.
        EXPECT_EQ(isSameForClientPool(b, a), c.same) << c.field;
    }
}

TEST(ServerInfo, NullTextEqualsEmptyText)
{
    ServerInfo a = full(), b = full();
    a.random = nullptr;
    b.random = "";
    // Null is on the left for one field and on the right for the other, so both directions are
    // covered in one comparison.
    a.deviceId = "";
    b.deviceId = nullptr;
    EXPECT_TRUE(isSameForClientPool(a, b));
    // A blank is content like any other; texts are not trimmed.
    b.random = " ";
    EXPECT_FALSE(isSameForClientPool(a, b));
}

TEST(ServerInfo, CopyOwnsItsTexts)
{
    std::string address = "10.1.2.3";
    ServerInfo si = full();
    si.address = address.c_str();
    CServerInfoCopy copy(si);
    address = "changed";
    EXPECT_STREQ(copy.get().address, "10.1.2.3");
    // A different pointer with the same content, as the next check shows, means the text was
    // duplicated.
    EXPECT_NE(copy.get().password, si.password);
    EXPECT_STREQ(copy.get().password, "secret");
    // 5000 in the source but 0 in the copy. The pool's equality rule ignores the timeout, so this
    // loss does not affect matching.
    EXPECT_EQ(copy.get().timeout, 0);
    EXPECT_EQ(copy.get().mediaPort, 554u);
    EXPECT_EQ(copy.get().socket, 7);
    EXPECT_STREQ(copy.get().reservedText, "text");
    EXPECT_EQ(copy.get().reservedWords[3], 0u);  // only fields up to the text are kept
    ServerInfo nulls;
    // Assigning replaces the earlier texts completely, and null stays null.
    copy.assign(nulls);
    EXPECT_EQ(copy.get().address, nullptr);
    EXPECT_EQ(copy.get().password, nullptr);
    // A single text can be set afterwards, even where the assigned record had none.
    copy.setUserName("u");
    EXPECT_STREQ(copy.get().userName, "u");
}
