// The talkback separator fed like its TCP transport feeds it: bytes written
// where GetBuffer points, then separate.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "streamapp/HttpTalkbackStreamSeparator.h"

#include "support/TalkPeer.h"

using Orvane::StreamApp::CHttpTalkbackStreamSeparator;
using Orvane::StreamApp::readTalkResponse;
using Orvane::StreamSvr::SeparatedPacket;
using LumaTest::talkBlock;

namespace {

struct Unit
{
    int channel;
    std::string bytes;
    bool operator==(const Unit& o) const { return channel == o.channel && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Unit& u)
{
    return os << "{" << u.channel << ", " << u.bytes.size() << " bytes}";
}

// Feeds bytes in pieces of at most `piece` (0: all at once); the units of
// every round, or the round's -1 as a unit {-2, ""} and stops.
std::vector<Unit> feed(CHttpTalkbackStreamSeparator& s, const std::string& bytes, std::size_t piece = 0,
                       std::vector<int>* counts = nullptr)
{
    std::vector<Unit> out;
    std::size_t off = 0;
    do {
        int room = 0;
        std::uint8_t* buf = s.GetBuffer(&room);
        if (buf == nullptr) {
            out.push_back({-2, "full"});
            return out;
        }
        std::size_t n = bytes.size() - off;
        if (piece && n > piece)
            n = piece;
        if (n > static_cast<std::size_t>(room))
            n = static_cast<std::size_t>(room);
        std::memcpy(buf, bytes.data() + off, n);
        off += n;
        int count = s.separate(static_cast<int>(n));
        if (counts)
            counts->push_back(count);
        if (count < 0) {
            out.push_back({-2, ""});
            return out;
        }
        int num = 0;
        SeparatedPacket* p = s.getPackets(&num);
        EXPECT_EQ(count, num);
        for (int i = 0; i < num; ++i)
            out.push_back({p[i].channel, std::string(reinterpret_cast<const char*>(p[i].frame.getBuffer()),
                                                     p[i].frame.size())});
    } while (off < bytes.size());
    return out;
}

const std::string kOk = LumaTest::talkOk();

TEST(HttpTalkbackSeparator, CutsAnswersAndBlocks)
{
    const std::string big(32762, 'z');
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<Unit> units;
    } cases[] = {
        {"200 answer", kOk, {{-1, kOk}}},
        {"answer and block in one read", kOk + talkBlock("abc"), {{-1, kOk}, {0, "abc"}}},
        {"empty block", talkBlock(""), {{0, ""}}},
        // The channel byte is signed: 0xff reads -1, as a text message would.
        {"signed channel byte", talkBlock("q", 0xff), {{-1, "q"}}},
        {"largest block", talkBlock(big), {{0, big}}},
        {"401 with challenge", LumaTest::talkChallenge("Basic realm=\"a\""),
         {{-1, LumaTest::talkChallenge("Basic realm=\"a\"")}}},
        {"403", LumaTest::talkForbidden(), {{-1, LumaTest::talkForbidden()}}},
        {"answer with a body",
         "HTTP/1.1 403 Forbidden\r\nHOST: Talk Server/1.0\r\nContent-Length: 4\r\n\r\nnope" + talkBlock("k"),
         {{-1, "HTTP/1.1 403 Forbidden\r\nHOST: Talk Server/1.0\r\nContent-Length: 4\r\n\r\nnope"}, {0, "k"}}},
        {"request echo", "POST /videotalk HTTP/1.1\r\nX: y\r\n\r\n", {{-1, "POST /videotalk HTTP/1.1\r\nX: y\r\n\r\n"}}},
        {"500 without host", "HTTP/1.1 500 Internal Server Error\r\n\r\n", {{-2, ""}}},
        {"200 without host", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", {{-2, ""}}},
        {"401 without challenge", "HTTP/1.1 401 Unauthorized\r\nHOST: Talk Server/1.0\r\n\r\n", {{-2, ""}}},
        {"stray bytes", "garbage!", {{-2, ""}}},
        {"block that can never fit", std::string("$\0\0\0\x7f\xfb", 6), {{-2, ""}}},
        {"length 2^31", std::string("$\0\x80\0\0\0", 6), {{-2, ""}}},
        {"length 2^32-1", std::string("$\0\xff\xff\xff\xff", 6), {{-2, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Unit>& expected = c.units;
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(1460)}) {
            SCOPED_TRACE(piece);
            CHttpTalkbackStreamSeparator s;
            std::vector<Unit> got = feed(s, c.bytes, piece);
            EXPECT_EQ(expected, got);
        }
    }
}

TEST(HttpTalkbackSeparator, HeaderInPiecesStaysBuffered)
{
    CHttpTalkbackStreamSeparator s;
    std::string block = talkBlock("payload");
    std::vector<int> counts;
    feed(s, block.substr(0, 5), 0, &counts);
    EXPECT_EQ(std::vector<int>{0}, counts);
    std::vector<Unit> got = feed(s, block.substr(5), 0, &counts);
    EXPECT_EQ(std::vector<int>({0, 1}), counts);
    EXPECT_EQ(std::vector<Unit>({{0, "payload"}}), got);
}

TEST(HttpTalkbackSeparator, ThirtyThreeBlocksTakeTwoRounds)
{
    CHttpTalkbackStreamSeparator s;
    std::string bytes;
    for (int i = 0; i < 33; ++i)
        bytes += talkBlock(std::string(10, static_cast<char>('a' + i % 26)));
    std::vector<int> counts;
    std::vector<Unit> got = feed(s, bytes, 0, &counts);
    EXPECT_EQ(std::vector<int>{32}, counts);
    EXPECT_EQ(32u, got.size());
    got = feed(s, "", 0, &counts);
    EXPECT_EQ(std::vector<int>({32, 1}), counts);
    EXPECT_EQ(std::vector<Unit>({{0, std::string(10, 'g')}}), got);
}

TEST(HttpTalkbackSeparator, RefusedTextEmptiesTheBuffer)
{
    CHttpTalkbackStreamSeparator s;
    EXPECT_EQ(std::vector<Unit>({{-2, ""}}), feed(s, "HTTP/1.1 500 Oops\r\n\r\n" + talkBlock("x")));
    int room = 0;
    ASSERT_NE(nullptr, s.GetBuffer(&room));
    EXPECT_EQ(32768, room);
}

TEST(HttpTalkbackSeparator, ResponseReader)
{
    std::string challenge;
    EXPECT_EQ(200, readTalkResponse(kOk.data(), kOk.size(), &challenge));
    std::string r401 = LumaTest::talkChallenge("Digest realm=\"r\", nonce=\"n\"");
    EXPECT_EQ(401, readTalkResponse(r401.data(), r401.size(), &challenge));
    EXPECT_EQ("Digest realm=\"r\", nonce=\"n\"", challenge);
    std::string longer = LumaTest::talkChallenge("Basic realm=\"" + std::string(600, 'r') + "\"");
    EXPECT_EQ(401, readTalkResponse(longer.data(), longer.size(), &challenge));
    EXPECT_EQ(511u, challenge.size());
    std::string last = "HTTP/1.1 401 Unauthorized\r\nHOST: Talk Server/1.0\r\nWWW-Authenticate: Basic x";
    EXPECT_EQ(401, readTalkResponse(last.data(), last.size(), &challenge));
    EXPECT_EQ("Basic x", challenge);
    std::string other = "HTTP/1.1 404 Not Found\r\nHOST: Talk Server/1.0\r\n\r\n";
    EXPECT_EQ(0, readTalkResponse(other.data(), other.size(), &challenge));
}

} // namespace
