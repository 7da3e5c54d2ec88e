/*
 * Checks the IPv4, IPv6 and family-neutral address classes and the host name lookup by setting
 * text, ports or system addresses and reading them back. The storage class numbers its families 1
 * for IPv4, 2 for IPv6 and 0 for none, while the system structures it fills carry the AF_ values.
 * Text output differs by class: storage gives back the text it was set from, IPv6 adds brackets
 * and a port, and IPv4 may cut the text to fit. Setters report refusal with -1, text getters with
 * null.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "netframework/GetHostByName.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockAddrIPv6.h"
#include "netframework/SockAddrStorage.h"

using namespace Orvane::NetFramework;

namespace {

// One row of input and expected results: text and port go in, the rest is read back from the
// object.
struct StorageCase
{
    const char* text;
    std::uint16_t port;
    int ipType;
    // The class's own number, not an AF_ value; nativeFamily below holds that one.
    int family;
    // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6.
    int addrLen;
    int nativeFamily;
};

} // namespace

TEST(SockAddrStorage, FormsAndLengths)
{
    // The IPv4-mapped row stays IPv6 here, with type 2 and length 28; it is not reduced to the
    // IPv4 address inside it.
    const StorageCase cases[] = {
        {"192.168.1.10", 80, 1, 1, 16, AF_INET},
        {"fe80::1", 554, 2, 2, 28, AF_INET6},
        {"::1", 8000, 2, 2, 28, AF_INET6},
        {"::ffff:10.0.0.1", 554, 2, 2, 28, AF_INET6},
        {"127.0.0.1", 1, 1, 1, 16, AF_INET},
    };
    for (const StorageCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        CSockAddrStorage a(c.text, c.port);
        EXPECT_TRUE(a.IsValid());
        EXPECT_EQ(a.GetIpType(), c.ipType);
        EXPECT_EQ(a.GetFamily(), c.family);
        EXPECT_EQ(a.GetAddrLen(), c.addrLen);
        EXPECT_EQ(a.GetPort(), c.port);
        char buf[64];
        ASSERT_NE(a.GetIpStr(buf, sizeof(buf)), nullptr);
        EXPECT_STREQ(buf, c.text);

        // Large enough for either family, so one buffer serves all rows.
        struct sockaddr_storage ss;
        ASSERT_NE(a.GetAddr(reinterpret_cast<struct sockaddr*>(&ss)), nullptr);
        EXPECT_EQ(ss.ss_family, c.nativeFamily);  // never the storage's own 1/2
        EXPECT_EQ(a.GetNativeFamily(), c.nativeFamily);
        // The port lies in a family-specific structure and in network byte order, hence the choice
        // by family and the ntohs below.
        std::uint16_t netPort = c.nativeFamily == AF_INET
                                    ? reinterpret_cast<struct sockaddr_in&>(ss).sin_port
                                    : reinterpret_cast<struct sockaddr_in6&>(ss).sin6_port;
        EXPECT_EQ(ntohs(netPort), c.port);
    }
}

TEST(SockAddrStorage, SixtyCharacterTextIsKeptTo47)
{
    // The first 47 characters are a numeric IPv6 address with a scope; the
    // 13 after them would make it no address if they were kept.
    std::string kept = "fe80:0000:0000:0000:0000:0000:0000:0001%0000001";
    // Eight groups of four digits and seven colons make 39 characters, and the scope with its %
    // adds 8, giving 47.
    ASSERT_EQ(kept.size(), 47u);
    std::string text = kept + "zzzzzzzzzzzzz";
    ASSERT_EQ(text.size(), 60u);
    CSockAddrStorage a;
    // Success already shows that the text is cut before it is parsed.
    ASSERT_EQ(a.SetAddr(text.c_str(), 554), 0);
    char buf[128];
    ASSERT_NE(a.GetIpStr(buf, sizeof(buf)), nullptr);
    EXPECT_EQ(std::string(buf), kept);
    EXPECT_EQ(a.GetFamily(), 2);
}

TEST(SockAddrStorage, RefusalsAndEmpty)
{
    CSockAddrStorage a;
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(a.GetAddrLen(), 0);
    struct sockaddr_storage ss;
    EXPECT_EQ(a.GetAddr(reinterpret_cast<struct sockaddr*>(&ss)), nullptr);
    // The cast picks the text overload; a plain nullptr would fit the sockaddr pointer overload as
    // well.
    EXPECT_EQ(a.SetAddr(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(a.SetAddr("zz::zz::zz", 80), -1);
    // After the refused calls the object is still empty, with no half-set family.
    EXPECT_EQ(a.GetFamily(), 0);
    EXPECT_EQ(a.GetIpType(), 0);

    CSockAddrStorage b("10.0.0.1", 80);
    char small[8];
    EXPECT_EQ(b.GetIpStr(small, 8), nullptr);  // 8 is not above the length 8
    char ok[9];
    EXPECT_NE(b.GetIpStr(ok, 9), nullptr);
    EXPECT_EQ(b.GetIpStr(nullptr, 64), nullptr);

    // A good address with port 0 is not valid in this class.
    CSockAddrStorage noPort("10.0.0.1", 0);
    EXPECT_FALSE(noPort.IsValid());
    EXPECT_EQ(noPort.GetPort(), 0);
}

TEST(SockAddrStorage, FromSystemAddress)
{
    CSockAddrIPv6 v6("fe80::2", 9000);
    struct sockaddr_in6 raw;
    v6.GetAddr(reinterpret_cast<struct sockaddr*>(&raw));
    // The same object takes an IPv6 and then an IPv4 address, so the second call must replace both
    // text and family.
    CSockAddrStorage s;
    ASSERT_EQ(s.SetAddr(reinterpret_cast<struct sockaddr*>(&raw)), 0);
    EXPECT_EQ(s.GetFamily(), 2);
    EXPECT_EQ(s.GetPort(), 9000);

    CSockAddrIPv4 v4("10.9.8.7", 7);
    struct sockaddr_in raw4;
    v4.GetAddr(reinterpret_cast<struct sockaddr*>(&raw4));
    ASSERT_EQ(s.SetAddr(reinterpret_cast<struct sockaddr*>(&raw4)), 0);
    char buf[32];
    EXPECT_STREQ(s.GetIpStr(buf, sizeof(buf)), "10.9.8.7");
    EXPECT_EQ(s.GetFamily(), 1);

    struct sockaddr other;
    std::memset(&other, 0, sizeof(other));
    // Only the two internet families are accepted.
    other.sa_family = AF_UNIX;
    EXPECT_EQ(s.SetAddr(&other), -1);
}

TEST(SockAddrStorage, LocalhostResolves)
{
    CSockAddrStorage a("localhost", 80);
    ASSERT_TRUE(a.IsValid());
    // Either family may come back for this name, depending on the host's setup, so only "some
    // family" is checked.
    EXPECT_NE(a.GetFamily(), 0);
    char buf[64];
    EXPECT_STREQ(a.GetIpStr(buf, sizeof(buf)), "localhost");  // the text given

    CSockAddrIPv4 v4;
    ASSERT_EQ(v4.SetIp("localhost"), 0);
    EXPECT_EQ(v4.GetIpHost(), 0x7F000001u);
}

TEST(SockAddrIPv4, ParsingAndValidity)
{
    CSockAddrIPv4 a;
    EXPECT_TRUE(a.IsValid());  // all zero is valid
    EXPECT_EQ(a.GetAddrLen(), 16);

    EXPECT_EQ(a.SetIp("::1"), -1);
    ASSERT_EQ(a.SetIp("::ffff:10.0.0.1"), 0);
    EXPECT_EQ(a.GetIpHost(), 0x0A000001u);
    ASSERT_EQ(a.SetIp(""), 0);
    EXPECT_EQ(a.GetIpHost(), 0u);
    // Null is accepted here, unlike in the storage class, which returns -1 for it.
    ASSERT_EQ(a.SetIp(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(a.SetIp("no-such-host.invalid"), -1);

    // All ones with port 0 is the invalid state; setting a port alone makes the same address
    // valid.
    CSockAddrIPv4 bcast(0xFFFFFFFFu, 0);
    EXPECT_FALSE(bcast.IsValid());
    bcast.SetPort(1);
    EXPECT_TRUE(bcast.IsValid());
    ASSERT_EQ(a.SetIp("255.255.255.255"), 0);  // a real address, not "no address"
    EXPECT_EQ(a.GetIpHost(), 0xFFFFFFFFu);

    CSockAddrIPv4 b("192.168.1.10", 80);
    struct sockaddr_in raw;
    b.GetAddr(reinterpret_cast<struct sockaddr*>(&raw));
    EXPECT_EQ(raw.sin_family, AF_INET);
    EXPECT_EQ(ntohs(raw.sin_port), 80);
    EXPECT_EQ(b.GetPort(), 80);

    // A buffer of 6 is refused outright, while 7 is accepted and filled with 6 characters and the
    // terminator.
    char six[6];
    EXPECT_EQ(b.GetIpStr(six, 6), nullptr);
    char seven[7];
    ASSERT_NE(b.GetIpStr(seven, 7), nullptr);
    EXPECT_STREQ(seven, "192.16");  // cut at size - 1
    char full[16];
    EXPECT_STREQ(b.GetIpStr(full, 16), "192.168.1.10");
}

TEST(SockAddrIPv6, ParsingTextAndRefusals)
{
    CSockAddrIPv6 a("fe80::1", 554);
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(a.GetAddrLen(), 28);
    char buf[64];
    ASSERT_NE(a.GetIpStr(buf, sizeof(buf)), nullptr);
    EXPECT_STREQ(buf, "[fe80::1]:554");  // bracketed with the port
    // The text has 13 characters and would fit in 16 bytes, yet 16 is refused and 17 accepted: the
    // size is checked apart from the text's length.
    char small[16];
    EXPECT_EQ(a.GetIpStr(small, 16), nullptr);
    char tight[17];
    EXPECT_STREQ(a.GetIpStr(tight, 17), "[fe80::1]:554");
    // 19 address characters, two brackets and ":65535" make 27, too long for the 17 bytes.
    CSockAddrIPv6 wide("2001:db8::1234:5678", 65535);
    EXPECT_EQ(wide.GetIpStr(tight, 17), nullptr);  // does not fit: logged, null

    // Without a port the object is invalid but can still be printed, as the bare address with no
    // brackets.
    CSockAddrIPv6 noPort("::1", 0);
    EXPECT_FALSE(noPort.IsValid());
    ASSERT_NE(noPort.GetIpStr(buf, sizeof(buf)), nullptr);
    EXPECT_STREQ(buf, "::1");

    CSockAddrIPv6 b;
    // The bracketed form sets address and port in one call.
    ASSERT_EQ(b.SetIp("[2001:db8::5]:8080"), 0);
    EXPECT_EQ(b.GetPort(), 8080);
    // The number after % ends up in sin6_scope_id.
    ASSERT_EQ(b.SetIp("fe80::1%1"), 0);
    struct sockaddr_in6 raw;
    b.GetAddr(reinterpret_cast<struct sockaddr*>(&raw));
    EXPECT_EQ(raw.sin6_family, AF_INET6);
    EXPECT_EQ(raw.sin6_scope_id, 1u);

    // An IPv4 name is stored in the IPv4-mapped form.
    CSockAddrIPv6 c;
    ASSERT_EQ(c.SetIp("127.0.0.1"), 0);
    c.GetAddr(reinterpret_cast<struct sockaddr*>(&raw));
    EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&raw.sin6_addr));

    EXPECT_EQ(c.SetIp("no-such-host.invalid"), -1);
    // An IPv6 structure marked as IPv4: SetAddr can return -1, but the constructor has no return
    // value, so its refusal shows as an invalid object.
    struct sockaddr_in6 wrong;
    std::memset(&wrong, 0, sizeof(wrong));
    wrong.sin6_family = AF_INET;
    EXPECT_EQ(c.SetAddr(wrong), -1);
    CSockAddrIPv6 zero(wrong);
    EXPECT_FALSE(zero.IsValid());
}

TEST(GetHostByName, FamiliesAndFallbacks)
{
    CGetHostByName* r = CGetHostByName::instance();
    struct sockaddr_in v4;
    ASSERT_TRUE(r->GetAddressInfo("localhost", AF_INET, reinterpret_cast<struct sockaddr*>(&v4),
                                  sizeof(v4), 2000));
    EXPECT_EQ(v4.sin_family, AF_INET);
    struct sockaddr_in6 v6;
    // An IPv4 literal asked for as IPv6 succeeds and comes back in mapped form, as the check below
    // confirms.
    ASSERT_TRUE(r->GetAddressInfo("10.1.2.3", AF_INET6, reinterpret_cast<struct sockaddr*>(&v6),
                                  sizeof(v6), 2000));
    EXPECT_EQ(v6.sin6_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr));
    EXPECT_FALSE(r->GetAddressInfo("no-such-host.invalid", AF_INET6,
                                   reinterpret_cast<struct sockaddr*>(&v6), sizeof(v6), 2000));
    // Output too small for the family.
    EXPECT_FALSE(r->GetAddressInfo("::1", AF_INET6, reinterpret_cast<struct sockaddr*>(&v4),
                                   sizeof(v4), 2000));
}

TEST(GetHostByName, NumericHostKeepsLiteralsAndResolvesNames)
{
    const struct
    {
        const char* text;
        bool ok;
        // In the failing rows this is the value preset before the call, so it proves that a failed
        // lookup leaves the output alone.
        const char* numeric;  // "" for the loopback of a name
    } cases[] = {
        {"192.168.1.10", true, "192.168.1.10"},
        {"::1", true, "::1"},
        {"[fe80::1]", true, "fe80::1"},
        {"fe80::1%lo", true, "fe80::1%lo"},  // a zone stays as written
        {"localhost", true, ""},
        {"device.invalid", false, "unchanged"},
        {"", false, "unchanged"},
    };
    for (const auto& k : cases) {
        // Set afresh for each row, so that no result carries over from the one before.
        std::string numeric = "unchanged";
        EXPECT_EQ(CGetHostByName::instance()->GetNumericHost(k.text, numeric), k.ok) << k.text;
        if (*k.numeric) {
            EXPECT_EQ(numeric, k.numeric) << k.text;
        } else {
            // The name may resolve to either family, so both loopback addresses pass.
            EXPECT_TRUE(numeric == "127.0.0.1" || numeric == "::1") << k.text << ": " << numeric;
        }
    }
    // Null is refused like the other bad input, and the output again keeps its preset value.
    std::string numeric = "unchanged";
    EXPECT_FALSE(CGetHostByName::instance()->GetNumericHost(nullptr, numeric));
    EXPECT_EQ(numeric, "unchanged");
}
