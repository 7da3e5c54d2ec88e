// Packet writer and reader, checked against the test device's own codec.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
// GCC defines this macro itself, while Clang reports the sanitizer through __has_feature, so both
// end up with one name to test. The nested #if is needed because a preprocessor without
// __has_feature cannot parse the call.
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "devsim/OvipCodec.h"
#include "rpcframework/common/RPCRebuiltPacket.h"
#include "rpcframework/common/RPCSplitPacket.h"
#include "support/RpcTestUtil.h"

using namespace Orvane;
using namespace Orvane::RPCFramework;
using RpcTest::hex;

namespace {

// Copies the bytes into a packet of the same size. An empty string skips the copy, as there is
// nothing to move and the buffer pointer need not be usable.
Memory::CPacket packetOf(const std::string& bytes)
{
    Memory::CPacket p(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(p.getBuffer(), bytes.data(), bytes.size());
    return p;
}

// Cuts one message with the writer and returns the wire bytes.
std::string split(const std::string& text, const std::string& att, uint32_t session = 1, uint32_t id = 2)
{
    // A message is built in order: session and id open it, then come text and attachment. An empty
    // attachment is left out, because the writer refuses an empty packet.
    CRPCSplitPacket w;
    EXPECT_EQ(w.Put(session, id), 0);
    EXPECT_EQ(w.Put(text.data(), static_cast<unsigned>(text.size())), 0);
    if (!att.empty()) {
        EXPECT_EQ(w.Put(packetOf(att)), 0);
    }
    std::string out;
    // Each successful build yields one packet, whose bytes are appended before the next build is
    // asked for. A result other than 0 means that nothing is left.
    while (w.build_split_pkt() == 0)
        out.append(reinterpret_cast<const char*>(w.getPacket()), w.getPacketLength());
    return out;
}

// An empty attachment string also stands for a message that had none.
struct Rebuilt
{
    std::string text;
    std::string attachment;
};

// Feeds bytes to the reader in the given piece sizes (cycled); collects messages.
int feed(CRPCRebuiltPacket& r, const std::string& bytes, const std::vector<size_t>& pieces,
         std::vector<Rebuilt>& out)
{
    // k runs on through pieces and wraps round. The list must not be empty, or the modulo divides
    // by zero, and must not hold only zeros, or off never moves.
    size_t off = 0, k = 0;
    int result = 1;
    while (off < bytes.size()) {
        // The piece is also cut to the room in the receive buffer, so a listed size such as 65536
        // may arrive in several steps.
        size_t n = std::min({pieces[k++ % pieces.size()], bytes.size() - off, size_t(r.getRecvBufferSize())});
        std::memcpy(r.getRecvBuffer(), bytes.data() + off, n);
        off += n;
        result = r.SetValidDataLen(static_cast<unsigned>(n));
        // Any result but 1 ends the feeding at once, and the reader's messages are not fetched
        // after that failed step.
        if (result != 1)
            return result;
        char* text = nullptr;
        uint32_t len = 0;
        Memory::CPacket att;
        // One piece can finish several messages, so the reader is drained before more bytes go in.
        while (r.get_full_node(&text, &len, att) == 0) {
            EXPECT_EQ(text[len], '\0');
            Rebuilt m{std::string(text, len),
                      att.valid() ? std::string(reinterpret_cast<char*>(att.getBuffer()), att.size()) : ""};
            // The reader hands over the text buffer, so the caller has to free it with delete[];
            // the string above already holds a copy.
            delete[] text;
            out.push_back(std::move(m));
        }
    }
    return result;
}

// Builds one 32-byte header. plen counts the bytes that follow this header, while body and ext are
// totals for the whole message and so stay the same in each of its packets.
std::string header(uint32_t index, uint32_t plen, uint32_t body, uint32_t ext, const char* magic = "OVIP")
{
    // Value-initialised, so the session and request id, which are not set here, are 0. magic must
    // supply at least four characters.
    head_struct h{};
    h.headerLength = 32;
    std::memcpy(h.magic, magic, 4);
    h.packetIndex = index;
    h.packetLength = plen;
    h.bodyLength = body;
    h.extLength = ext;
    uint8_t b[32];
    encodeHeader(h, b);
    // The length is given explicitly because the header is full of zero bytes, which would end a C
    // string early.
    return std::string(reinterpret_cast<char*>(b), 32);
}

TEST(RPCSplitPacket, KeepAliveGoldenBytes)
{
    Json::Value v;
    v["id"] = 7;
    v["method"] = "global.keepAlive";
    v["params"]["timeout"] = 30;
    // 305419896 is 0x12345678 and appears in the header as 78 56 34 12, so the lowest byte goes
    // first.
    v["session"] = 305419896;
    CRPCSplitPacket w;
    ASSERT_EQ(w.Put(305419896u, 7u), 0);
    ASSERT_EQ(w.Put(v), 0);
    ASSERT_EQ(w.build_split_pkt(), 0);
    // 32 header bytes plus 98 bytes of text. 98 is 0x62, which appears twice in the header: a
    // single packet makes the packet length equal to the body length.
    ASSERT_EQ(w.getPacketLength(), 130u);
    EXPECT_EQ(hex(w.getPacket(), 32),
              "200000004f5649507856341207000000620000000000000062000000" "00000000");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.getPacket()) + 32, 98),
              "{ \"id\" : 7, \"method\" : \"global.keepAlive\", \"params\" : { \"timeout\" : 30 }, "
              "\"session\" : 305419896 }\n");
    EXPECT_EQ(w.build_split_pkt(), -1);
}

TEST(RPCSplitPacket, RoundTripOverSizesAndSplits)
{
    // Text and attachment share packets of at most 32768 bytes: 32768 fits in one, 32769 needs
    // two. The last case has 3150745 bytes, which is 96 full packets and 5017 bytes more, so 97.
    struct Case {
        size_t text, att, packets;
    } cases[] = {
        {1, 0, 1},           {32767, 0, 1},       {32768, 0, 1},
        {32769, 0, 2},       {100, 40000, 2},     {5000, 3 * 1024 * 1024 + 17, 97},
    };
    // A fixed seed gives the same attachment bytes and piece sizes on every run, so a failure can
    // be repeated.
    std::mt19937 rng(42);
    for (const Case& c : cases) {
        std::string text(c.text, 'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + i % 26);
        std::string att(c.att, '\0');
        for (size_t i = 0; i < att.size(); ++i)
            att[i] = static_cast<char>(rng());
        // The four bytes differ within each number, so a wrong byte order or swapped fields would
        // show in the decoded packets.
        std::string wire = split(text, att, 0x11223344, 0x55667788);

        // The device's codec judges the frame.
        DevSim::Decoder dec;
        ASSERT_EQ(dec.feed(wire.data(), wire.size()), DevSim::Decoder::resultOk) << dec.error();
        DevSim::Message m;
        ASSERT_TRUE(dec.pop(m));
        EXPECT_EQ(m.text, text);
        // Compared as a bool so that a failure prints true or false and not megabytes of binary
        // data.
        EXPECT_EQ(m.attachment == att, true);
        ASSERT_EQ(m.packets.size(), c.packets) << c.text << "+" << c.att;
        for (size_t i = 0; i < m.packets.size(); ++i) {
            EXPECT_EQ(m.packets[i].packetIndex, i);
            EXPECT_EQ(m.packets[i].bodyLength, c.text);
            EXPECT_EQ(m.packets[i].extLength, c.att);
            EXPECT_EQ(m.packets[i].session, 0x11223344u);
            EXPECT_EQ(m.packets[i].requestId, 0x55667788u);
            // Every packet but the last must be filled to the limit; only the last may be shorter.
            if (i + 1 < m.packets.size()) {
                EXPECT_EQ(m.packets[i].packetLength, 32768u);
            }
        }

        // The same bytes go in whole, in uneven pieces and in random ones, since the result must
        // not depend on how the stream is cut. Single bytes are tried only below 200000 bytes to
        // keep the run short.
        std::vector<std::vector<size_t>> splits = {{wire.size()}, {7, 1, 4096, 33, 65536}};
        if (wire.size() < 200000)
            splits.push_back({1});
        std::vector<size_t> random;
        for (int i = 0; i < 64; ++i)
            random.push_back(1 + rng() % 70000);
        splits.push_back(random);
        for (const auto& pieces : splits) {
            CRPCRebuiltPacket r;
            std::vector<Rebuilt> got;
            ASSERT_EQ(feed(r, wire, pieces, got), 1);
            ASSERT_EQ(got.size(), 1u) << c.text << "+" << c.att << " pieces " << pieces[0];
            EXPECT_EQ(got[0].text, text);
            EXPECT_TRUE(got[0].attachment == att);
        }
    }
    // 100 + 40000: the first packet carries the text and 32668 attachment bytes.
    DevSim::Decoder dec;
    std::string wire = split(std::string(100, 't'), std::string(40000, 'a'));
    dec.feed(wire.data(), wire.size());
    DevSim::Message m;
    ASSERT_TRUE(dec.pop(m));
    EXPECT_EQ(m.packets[0].packetLength, 32768u);
    // 100 + 40000 is 40100, and 40100 - 32768 leaves 7332 for the second packet.
    EXPECT_EQ(m.packets[1].packetLength, 7332u);
}

TEST(RPCRebuiltPacket, AcceptsForeignPacketSizesAndKeepsOrder)
{
    // The first and third messages use packet sizes of 1000 and 3 instead of the writer's 32768.
    // The reader has to follow the lengths in the headers and assume no size of its own.
    std::string wire = DevSim::frameMessage("{\"a\":1}", std::string(5000, 'q'), 1, 1, 1000) +
                       DevSim::frameMessage("{\"b\":2}", "", 1, 2) +
                       DevSim::frameMessage("{\"c\":3}", "zz", 1, 3, 3);
    CRPCRebuiltPacket r;
    std::vector<Rebuilt> got;
    ASSERT_EQ(feed(r, wire, {wire.size()}, got), 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "{\"a\":1}");
    EXPECT_EQ(got[0].attachment, std::string(5000, 'q'));
    EXPECT_EQ(got[1].text, "{\"b\":2}");
    EXPECT_EQ(got[1].attachment, "");
    EXPECT_EQ(got[2].text, "{\"c\":3}");
    EXPECT_EQ(got[2].attachment, "zz");
}

TEST(RPCSplitPacket, QueueLimitAndMisuse)
{
    LumaTest::LogCapture log(Orvane::Infra::logLevelWarn);
    CRPCSplitPacket w;
    EXPECT_EQ(w.Put("{}", 2), -1);                 // text without a message
    EXPECT_EQ(w.Put(packetOf("x")), -1);           // attachment without a message
    // Opens a message. Until its text is put, no other can be opened, and it takes one text and
    // one attachment, in either order.
    ASSERT_EQ(w.Put(1u, 1u), 0);
    EXPECT_EQ(w.Put(1u, 2u), -1);                  // second start before the text
    EXPECT_TRUE(log.contains("u cannot Put session again before Put data!"));
    EXPECT_EQ(w.Put(Memory::CPacket()), -1);       // empty attachment
    EXPECT_EQ(w.Put(packetOf("x")), 0);            // attachment may come before the text
    EXPECT_EQ(w.Put(packetOf("y")), -1);           // second attachment
    EXPECT_EQ(w.Put("{}", 2), 0);
    EXPECT_EQ(w.Put("{}", 2), -1);                 // second text
    // Ids 2 to 10 add nine messages to the one above, which fills the queue to its limit of ten.
    for (uint32_t i = 2; i <= 10; ++i) {
        ASSERT_EQ(w.Put(1u, i), 0);
        ASSERT_EQ(w.Put("{}", 2), 0);
    }
    // Cleared so that the messages looked for next can only come from the eleventh start.
    log.clear();
    // A full queue gives -2, unlike the -1 for calls in the wrong order. The ten queued messages
    // stay, as the drained packets show.
    EXPECT_EQ(w.Put(1u, 11u), -2);
    EXPECT_TRUE(log.contains("there are too many Packet had to split!"));
    EXPECT_TRUE(log.contains("drop_pkt failed!"));
    EXPECT_EQ(w.queued(), 10u);
    std::string wire;
    while (w.build_split_pkt() == 0)
        wire.append(reinterpret_cast<const char*>(w.getPacket()), w.getPacketLength());
    DevSim::Decoder dec;
    ASSERT_EQ(dec.feed(wire.data(), wire.size()), 1);
    ASSERT_EQ(dec.ready(), 10u);
    DevSim::Message m;
    dec.pop(m);
    // The oldest message comes out first, with the attachment that was put before its text; the
    // refused "y" did not replace it.
    EXPECT_EQ(m.attachment, "x");
    EXPECT_EQ(m.packets[0].requestId, 1u);
}

TEST(RPCRebuiltPacket, WrongMagicAndTotalLimits)
{
    LumaTest::LogCapture log(Orvane::Infra::logLevelWarn);
    {
        CRPCRebuiltPacket r;
        std::vector<Rebuilt> got;
        // A wrong magic gives 0, where other bad headers give -1. The reader then stays at 0 even
        // for good input until clear() is called.
        EXPECT_EQ(feed(r, header(0, 2, 2, 0, "OVIX") + "{}", {64}, got), 0);
        EXPECT_TRUE(log.contains("magic error,O V I X"));
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(feed(r, header(0, 2, 2, 0) + "{}", {64}, got), 0);  // stays failed
        r.clear();
        EXPECT_EQ(feed(r, header(0, 2, 2, 0) + "{}", {64}, got), 1);  // sound again
        EXPECT_EQ(got.size(), 1u);
    }
    {
        CRPCRebuiltPacket r;
        std::vector<Rebuilt> got;
        // One byte over the limit: 0x20000001 is 536870913, the number in the log, while
        // 0x20000000 is still accepted below. The header alone is enough to refuse the message.
        EXPECT_EQ(feed(r, header(0, 0, 2, 0x20000001), {64}, got), -1);
        EXPECT_TRUE(log.contains("packet too large, body:2 pkt:536870913"));
    }
    {
        CRPCRebuiltPacket r;
        std::vector<Rebuilt> got;
        // Accepted, but the two text bytes have not come, so the message stays open. The next
        // header has index 0 and is refused for that reason, although its own totals are within
        // the limit.
        EXPECT_EQ(feed(r, header(0, 0, 2, 0x20000000), {64}, got), 1);
        EXPECT_EQ(feed(r, header(0, 0, 0x20000000, 0), {64}, got), -1);  // index 0 inside a message
    }
}

// Heap bytes in use by the process now.
static size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer build replaces the allocator, so the C library's own figures would not show
    // these allocations.
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    // Large blocks are mapped directly and counted in hblkhd, not in uordblks. Without that part a
    // huge buffer reserved in advance would go unnoticed.
    return m.uordblks + m.hblkhd;
#endif
}

TEST(RPCRebuiltPacket, MemoryFollowsTheBytesThatArriveNotTheAnnouncedTotals)
{
    // Every message announces the largest text and attachment the frame
    // allows and sends a few bytes of each: the readers hold about what
    // arrived, not 1 GiB per message.
    const uint32_t kMax = 0x20000000;
    const size_t before = heapInUse();
    // Keeps all eight readers alive until the heap is measured; a reader destroyed in the loop
    // would give its memory back first.
    std::vector<std::unique_ptr<CRPCRebuiltPacket>> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back(new CRPCRebuiltPacket);
        std::vector<Rebuilt> got;
        // Only 100 bytes follow the header, and the text is not complete, so nothing is delivered.
        EXPECT_EQ(feed(*readers.back(), header(0, 100, kMax, kMax) + std::string(100, '{'), {4096}, got), 1);
        EXPECT_TRUE(got.empty());
    }
    // 8 MiB for eight readers, about 1 MiB each, far below the 8 GiB that the headers announce
    // together.
    EXPECT_LT(heapInUse() - before, size_t(8) << 20);

    // Text and attachment still arrive whole when they grow in small pieces
    // across many packets.
    std::string text(300000, 'x');
    text.front() = '{';
    text.back() = '}';
    std::string att(200000, '\0');
    for (size_t i = 0; i < att.size(); ++i)
        att[i] = static_cast<char>(i * 7);
    // One size is smaller than a packet's 7000 bytes, so a packet arrives in parts; the other is
    // larger.
    for (size_t piece : {size_t(1000), size_t(65536)}) {
        std::string bytes;
        const uint32_t body = static_cast<uint32_t>(text.size()), ext = static_cast<uint32_t>(att.size());
        std::string all = text + att;
        // 500000 bytes make 72 packets, the last with 3000. Packet 42 starts at 294000 and crosses
        // the border: 6000 bytes of text, then 1000 of attachment.
        for (uint32_t at = 0, index = 0; at < all.size(); at += 7000, ++index) {
            uint32_t n = std::min<uint32_t>(7000, static_cast<uint32_t>(all.size()) - at);
            bytes += header(index, n, body, ext) + all.substr(at, n);
        }
        CRPCRebuiltPacket r;
        std::vector<Rebuilt> got;
        EXPECT_EQ(feed(r, bytes, {piece}, got), 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].text == text);
        EXPECT_TRUE(got[0].attachment == att);
    }
}

TEST(RPCRebuiltPacket, HostileHeadersGiveDefinedResults)
{
    // result is what feed() returns, delivered the number of messages that come out. In "later
    // announces too much", one of two text bytes has arrived and the next packet claims two, which
    // makes three. Empty packets are allowed as long as the index goes on counting.
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        size_t delivered;
    } cases[] = {
        {"first index not 0", header(1, 2, 2, 0) + "{}", -1, 0},
        {"later totals differ", header(0, 1, 2, 0) + "{" + header(1, 1, 3, 0) + "}", -1, 0},
        {"later ext differs", header(0, 1, 2, 0) + "{" + header(1, 1, 2, 5) + "}", -1, 0},
        {"first announces too much", header(0, 3, 2, 0) + "{}}", -1, 0},
        {"later announces too much", header(0, 1, 2, 0) + "{" + header(1, 2, 2, 0) + "}}", -1, 0},
        {"index 0 restarts", header(0, 1, 2, 0) + "{" + header(0, 1, 2, 0) + "}", -1, 0},
        {"empty packet inside", header(0, 1, 2, 0) + "{" + header(1, 0, 2, 0) + header(2, 1, 2, 0) + "}", 1, 1},
        {"empty first packet", header(0, 0, 2, 0) + header(1, 2, 2, 0) + "{}", 1, 1},
        {"bodyLength 0 dropped", header(0, 3, 0, 3) + "abc" + header(0, 2, 2, 0) + "{}", 1, 1},
        {"empty message dropped", header(0, 0, 0, 0) + header(0, 2, 2, 0) + "{}", 1, 1},
        {"any header length", header(0, 2, 2, 0).replace(0, 1, "\x07") + "{}", 1, 1},
    };
    LumaTest::LogCapture log(Orvane::Infra::logLevelWarn);
    for (const Case& c : cases) {
        // Single bytes and fives split the 32-byte headers, while 4096 delivers a whole case at
        // once. The outcome has to be the same for all three.
        for (size_t piece : {size_t(1), size_t(5), size_t(4096)}) {
            CRPCRebuiltPacket r;
            std::vector<Rebuilt> got;
            EXPECT_EQ(feed(r, c.bytes, {piece}, got), c.result) << c.what << " piece " << piece;
            EXPECT_EQ(got.size(), c.delivered) << c.what;
            // back() on an empty vector is undefined, so the text is checked only where a message
            // is expected.
            if (c.delivered) {
                EXPECT_EQ(got.back().text, "{}") << c.what;
            }
            // A broken reader refuses more bytes without touching them.
            if (c.result != 1) {
                // A valid message now gets the same error as before: after a failure the reader
                // does not look for the next good header.
                EXPECT_EQ(feed(r, header(0, 2, 2, 0) + "{}", {64}, got), c.result) << c.what;
            }
        }
    }
    EXPECT_TRUE(log.contains("message without text dropped"));
    CRPCRebuiltPacket r;
    EXPECT_FALSE(r.is_full_node());
    char* text = nullptr;
    uint32_t len = 0;
    Memory::CPacket att;
    EXPECT_EQ(r.get_full_node(&text, &len, att), -1);
    // Zero bytes are accepted even though getRecvBuffer() was never called on this reader; a
    // positive length is not.
    EXPECT_EQ(r.SetValidDataLen(0), 1);
    EXPECT_EQ(r.SetValidDataLen(10), -1);  // no receive buffer yet
}

TEST(RPCRebuiltPacket, CompleteMessagesWaitWhileTheNextIsPartial)
{
    // Both messages are complete: 32 + 8 bytes for the first and 32 + 8 + 2 for the second, 82 in
    // all.
    std::string two = split("{\"n\":1}\n", "") + split("{\"n\":2}\n", "ab");
    std::string partial = split("{\"n\":3}\n", std::string(50000, 'p'));
    CRPCRebuiltPacket r;
    std::memcpy(r.getRecvBuffer(), two.data(), two.size());
    // The first 1000 bytes of the third message hold its header, its 8 bytes of text and 960 of
    // the 50000 attachment bytes, so it cannot be complete.
    std::memcpy(r.getRecvBuffer() + two.size(), partial.data(), 1000);
    // All 1082 bytes are reported in one call, so the reader has to queue two finished messages
    // and keep a third one open.
    ASSERT_EQ(r.SetValidDataLen(static_cast<unsigned>(two.size() + 1000)), 1);
    char* text = nullptr;
    uint32_t len = 0;
    Memory::CPacket att;
    ASSERT_EQ(r.get_full_node(&text, &len, att), 0);
    EXPECT_STREQ(text, "{\"n\":1}\n");
    EXPECT_FALSE(att.valid());
    delete[] text;
    // att is passed in again; it was invalid after the first message and now has to hold the two
    // bytes of the second.
    ASSERT_EQ(r.get_full_node(&text, &len, att), 0);
    EXPECT_STREQ(text, "{\"n\":2}\n");
    EXPECT_EQ(att.size(), 2u);
    delete[] text;
    // The text of the third message is all there, but a message counts as full only when its
    // attachment is too.
    EXPECT_FALSE(r.is_full_node());
    EXPECT_EQ(r.get_full_node(&text, &len, att), -1);
    r.clear();  // frees the partial message
}

} // namespace
