// The codec against GStreamer's RTSP server: a URL built for the device and
// read back, then OPTIONS, DESCRIBE, SETUP per track (TCP interleaved), PLAY
// and TEARDOWN written by the request writer and answered by the server;
// the media arrives on the interleaved channels the SETUPs asked for. Basic
// and Digest answers to the server's own challenges are accepted.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "support/GstRtspServer.h"
#include "streamapp/RtspClientAuth.h"
#include "streamapp/RtspInfo.h"
#include "streamapp/RtspReqParser.h"
#include "streamapp/RtspUrl.h"
#include "streamapp/RtspUrlInfo.h"
#include "netframework/StrParser.h"
#include "streamsvr/format/SdpParser.h"

using namespace Orvane::StreamApp;

namespace {

// A client connection to the local server that sorts one byte stream into text messages and
// interleaved media. Bytes read past the current message stay in m_buf for the next call, so both
// reading methods must go through that buffer.
class Connection
{
public:
    explicit Connection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Each receive gives up after ten seconds, so a silent server ends in a failed check and
        // not in a test that hangs.
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // A constructor cannot report through ASSERT, so the result is kept for ok().
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Connection() { ::close(m_fd); }
    bool ok() const { return m_ok; }

    bool send(const std::string& text)
    {
        // MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would end the test
        // program. An empty request and a partial write both count as failures; the rest is not
        // sent again.
        return !text.empty() && ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // The next text message; '$' blocks before it are counted by channel.
    std::string answer(RtspInfo::Header& header)
    {
        CRtspParser framer;
        for (;;) {
            while (m_buf.size() >= 4 && m_buf[0] == '$') {
                // A block is '$', a channel byte, a 16-bit length with the high byte first, and
                // the payload. Length bytes 0x05 and 0xDC give 1280 + 220 = 1500, so 1504 bytes
                // are removed. The casts keep bytes above 127 from turning negative.
                std::size_t n = (static_cast<unsigned char>(m_buf[2]) << 8) | static_cast<unsigned char>(m_buf[3]);
                // An incomplete block stays in the buffer. Its '$' also keeps the text branch
                // below from running, so the loop goes on to receive more.
                if (m_buf.size() < 4 + n)
                    break;
                channels.insert(static_cast<unsigned char>(m_buf[1]));
                m_buf.erase(0, 4 + n);
            }
            if (!m_buf.empty() && m_buf[0] != '$') {
                std::size_t length = m_buf.size();
                // preParse gets all buffered bytes and sets length to the size of the first
                // message; what follows stays in the buffer. A result that is neither a message
                // nor an error leads to another receive.
                int r = framer.preParse(m_buf.data(), length, header);
                if (r == CRtspParser::PRE_RESPONSE || r == CRtspParser::PRE_REQUEST) {
                    std::string message = m_buf.substr(0, length);
                    m_buf.erase(0, length);
                    return message;
                }
                if (r == CRtspParser::PRE_ERROR)
                    return std::string();
            }
            char chunk[65536];
            ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            // Timeout, closed connection and receive error all end here, and the caller gets an
            // empty answer.
            if (got <= 0)
                return std::string();
            m_buf.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Reads until a '$' block of each channel has been seen (or time runs out).
    void drainMedia(std::size_t wanted)
    {
        RtspInfo::Header h;
        m_buf.reserve(1 << 20);
        // Counts distinct channels, not blocks, and includes those already seen by answer(). The
        // limit of 2000 receives ends the loop when media keeps flowing but a channel stays
        // silent.
        for (int i = 0; i < 2000 && channels.size() < wanted; ++i) {
            char chunk[65536];
            ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            m_buf.append(chunk, static_cast<std::size_t>(got));
            // Stops at the first byte that is not '$', which leaves a text message in the buffer
            // for answer().
            while (m_buf.size() >= 4 && m_buf[0] == '$') {
                std::size_t n = (static_cast<unsigned char>(m_buf[2]) << 8) | static_cast<unsigned char>(m_buf[3]);
                if (m_buf.size() < 4 + n)
                    break;
                channels.insert(static_cast<unsigned char>(m_buf[1]));
                m_buf.erase(0, 4 + n);
            }
        }
    }

    std::set<int> channels;

private:
    int m_fd = -1;
    bool m_ok = false;
    std::string m_buf;
};

}  // namespace

TEST(RtspGstInterop, ConversationWrittenAndReadByTheCodec)
{
    std::string why;
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    // The server is mounted at the path and query that the built device URL has to lead to. If
    // building or parsing changed that text, DESCRIBE would not find the mount.
    LumaTest::GstRtspServer srv({"--mount", "/cam/realmonitor?channel=1&subtype=0"});
    ASSERT_TRUE(srv.start(&why)) << why;

    Orvane::Component::ServerInfo device;
    device.address = "127.0.0.1";
    device.mediaPort = static_cast<std::uint32_t>(srv.port());
    const std::string built = buildLiveUrl(device, 0, streamTypeIndex("Main"), "Private");
    RtspUrlInfo parsed;
    ASSERT_TRUE(parseUrl(built.c_str(), parsed));
    ASSERT_EQ(parsed.protoKind, RtspUrlInfo::PROTO_PRIVATE);

    RtspInfo info;
    // The built URL is not requested directly; the address is put together again from the parsed
    // content, which brings the parser into the check.
    info.url = "rtsp://127.0.0.1:" + std::to_string(srv.port()) + "/" + parsed.cleanContent;
    info.userAgent = "Lumastrel test";
    CRtspReqParser codec;
    Connection c(srv.port());
    ASSERT_TRUE(c.ok());
    RtspInfo::Header h;

    // One round trip. The writer takes the next CSeq, lastMethod is set before the answer is
    // parsed, and h is shared with the test body. Checking the CSeq ensures that the answer
    // belongs to this request.
    auto exchange = [&](int method) {
        std::uint32_t cseq = info.nextCSeq++;
        std::string request = codec.getRequest(method, cseq, info);
        info.lastMethod = method;
        EXPECT_TRUE(c.send(request)) << request;
        std::string answer = c.answer(h);
        EXPECT_EQ(h.cseq, cseq) << answer;
        EXPECT_EQ(h.status, 200u) << request << answer;
        EXPECT_EQ(codec.parseResponse(method, answer.data(), answer.size(), h.cseq, info), 0) << answer;
        return answer;
    };

    exchange(RTSP_OPTIONS);
    EXPECT_GE(info.optionsReply.publicCount, 6u);
    exchange(RTSP_DESCRIBE);
    ASSERT_FALSE(info.describeReply.body.empty());
    EXPECT_EQ(info.url.back(), '/');  // the server's Content-Base

    Orvane::StreamSvr::CSdpParser sdp;
    ASSERT_EQ(sdp.parse(info.describeReply.body.c_str()), 0);
    const int tracks = sdp.getMediaTotalNum();
    // The channel numbers and the index checks below are laid out for exactly two tracks.
    ASSERT_EQ(tracks, 2);
    for (int i = 0; i < tracks; ++i) {
        SetupRequest s;
        s.mediaIndex = i;
        s.control = sdp.getMediaControl(i);
        s.transport.kind = TransportInfo::TCP;
        s.transport.packetForm = 2;
        // Channels other than the server's defaults, so the answer must follow the request.
        s.transport.clientPair[0] = static_cast<std::uint32_t>(4 + 2 * i);
        // Track 0 asks for channels 4 and 5, track 1 for 6 and 7.
        s.transport.clientPair[1] = static_cast<std::uint32_t>(5 + 2 * i);
        info.setupRequests.push_back(s);
    }
    // The index is not passed on: all tracks are queued already, and each SETUP written takes the
    // next one in the queue.
    for (int i = 0; i < tracks; ++i)
        exchange(RTSP_SETUP);
    ASSERT_EQ(info.setupResponses.size(), 2u);
    EXPECT_FALSE(info.session.empty());
    for (int i = 0; i < tracks; ++i) {
        EXPECT_EQ(info.setupResponses[i].transport.serverPair[0], static_cast<std::uint32_t>(4 + 2 * i));
        EXPECT_NE(info.setupResponses[i].transport.ssrc, 0u);
    }

    exchange(RTSP_PLAY);
    ASSERT_EQ(info.playReply.rtpInfo.size(), 2u);
    EXPECT_EQ(info.playReply.rtpInfo[0].trackIndex, 0);
    EXPECT_EQ(info.playReply.rtpInfo[1].trackIndex, 1);
    // Waits for all four channels, but only 4 and 6, the first of each pair, are required. These
    // carry the media; the second channel of a pair is by convention for RTCP, which may not
    // arrive in time.
    c.drainMedia(4);
    EXPECT_TRUE(c.channels.count(4) && c.channels.count(6)) << c.channels.size();

    // Media may still be queued ahead of this answer; answer() takes those blocks out before it
    // returns the text.
    exchange(RTSP_TEARDOWN);
}

namespace {

// DESCRIBE, the 401's challenge answered through an 'r' edit, DESCRIBE again:
// the second status.
unsigned describeWithAuth(const char* scheme, const std::string& password, std::string* challengeOut = nullptr)
{
    // Each call starts its own server, so no login carries over from one to the next. The space in
    // the password shows that it is kept whole.
    LumaTest::GstRtspServer srv({"--mount", "/live", "--auth", scheme, "--user", "admin", "--password", "s3cr et"});
    std::string why;
    if (!srv.start(&why)) {
        ADD_FAILURE() << why;
        // 0 is not an RTSP status, so it can match neither the 200 nor the 401 that the callers
        // expect.
        return 0;
    }
    RtspInfo info;
    info.url = srv.url("/live");
    CRtspReqParser codec;
    Connection c(srv.port());
    RtspInfo::Header h;
    // The first DESCRIBE goes out without credentials, to draw the challenge from the server.
    if (!c.send(codec.getRequest(RTSP_DESCRIBE, 1, info)))
        return 0;
    std::string answer = c.answer(h);
    EXPECT_EQ(h.status, 401u) << answer;
    CRtspParser grammar;
    Orvane::NetFramework::CStrParser scanner(answer.c_str());
    std::string challenge;
    EXPECT_GE(grammar.headerValue(scanner, "WWW-Authenticate:", challenge), 0) << answer;
    if (challengeOut)
        *challengeOut = challenge;

    RtspClientAuth auth;
    auth.setUser("admin");
    auth.setPassword(password);
    // The URI that is hashed must be the one in the request. The 401 is not passed to
    // parseResponse, so info.url is unchanged between the two requests.
    auth.setUri(info.url);
    auth.setMethod(RTSP_DESCRIBE);
    auth.setChallenge(challenge);
    std::string value;
    EXPECT_TRUE(auth.getAuthorization(value)) << challenge;
    // The edit must be in place before the second request is written, since that is where the
    // header is added.
    info.describe.edits.push_back(HeaderEdit{"Authorization", value, 'r'});
    if (!c.send(codec.getRequest(RTSP_DESCRIBE, 2, info)))
        return 0;
    answer = c.answer(h);
    // CSeq 2 shows that the returned status comes from the second answer and not from the first
    // 401.
    EXPECT_EQ(h.cseq, 2u);
    return h.status;
}

}  // namespace

TEST(RtspGstInterop, DigestAnswerAccepted)
{
    std::string why;
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    std::string challenge;
    EXPECT_EQ(describeWithAuth("digest", "s3cr et", &challenge), 200u);
    // Shows that the server did ask for Digest, so the 200 was not earned with another scheme.
    EXPECT_EQ(challenge.compare(0, 7, "Digest "), 0) << challenge;
    // A wrong password still yields a well-formed answer; it is the server that refuses it. This
    // shows that the 200 above depends on the hash.
    EXPECT_EQ(describeWithAuth("digest", "wrong"), 401u);
}

TEST(RtspGstInterop, BasicAnswerAccepted)
{
    std::string why;
    if (!LumaTest::GstRtspServer::available(&why))
        LUMA_PEER_MISSING(why);
    // The same pair of runs for Basic: the right password opens the stream, the wrong one brings
    // the 401 back.
    EXPECT_EQ(describeWithAuth("basic", "s3cr et"), 200u);
    EXPECT_EQ(describeWithAuth("basic", "wrong"), 401u);
}
