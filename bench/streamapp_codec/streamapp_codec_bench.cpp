// The RTSP codec per message: a SETUP and a PLAY request written, a
// DESCRIBE answer with its SDP and a PLAY answer with RTP-Info framed and
// read, and one Digest value computed. Baselines in the same run: the same
// request text from one snprintf, a memcpy of the answer, and the three MD5
// digests of a Digest answer through OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "streamapp/RtspClientAuth.h"
#include "streamapp/RtspInfo.h"
#include "streamapp/RtspReqParser.h"

using namespace Orvane::StreamApp;

namespace {

// Captured from GStreamer's RTSP server (tests/streamapp/fixtures).
const char kDescribe[] =
    "RTSP/1.0 200 OK\r\n"
    "CSeq: 2\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Base: rtsp://127.0.0.1:42905/live/\r\n"
    "Server: GStreamer RTSP server\r\n"
    "Date: Sun, 27 Dec 2026 17:15:11 GMT\r\n"
    "Content-Length: 836\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 14283623922609934857 1 IN IP4 127.0.0.1\r\n"
    "s=Session streamed with GStreamer\r\n"
    "i=rtsp-server\r\n"
    "t=0 0\r\n"
    "a=tool:GStreamer\r\n"
    "a=type:broadcast\r\n"
    "a=control:*\r\n"
    "a=range:npt=now-\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:2097\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=framerate:25\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAFdkBQfsBagwMDUoAAAMAAgAAAwBlHixckA==,aMuMsg==;profile-level-id=42c015;level-asymmetry-allowed=1\r\n"
    "a=control:stream=0\r\n"
    "a=ts-refclk:local\r\n"
    "a=mediaclk:sender\r\n"
    "a=ssrc:2169842121 cname:user597518351@host-1c2cc03a\r\n"
    "m=audio 0 RTP/AVP 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:97 MPEG4-GENERIC/48000/1\r\n"
    "a=fmtp:97 streamtype=5;profile-level-id=2;mode=AAC-hbr;config=118856e500;sizelength=13;indexlength=3;indexdeltalength=3\r\n"
    "a=control:stream=1\r\n"
    "a=ts-refclk:local\r\n"
    "a=mediaclk:sender\r\n"
    "a=ssrc:4185552683 cname:user597518351@host-1c2cc03a\r\n";
// An answer without a body, so it ends at the blank line and has no Content-Length. Its CSeq of 5
// is the number readAnswer puts into info.play.cseq; change one and the other has to follow.
const char kPlay[] =
    "RTSP/1.0 200 OK\r\n"
    "CSeq: 5\r\n"
    "RTP-Info: url=rtsp://127.0.0.1:42905/live/stream=0;seq=18460;rtptime=3555326522, url=rtsp://127.0.0.1:42905/live/stream=1;seq=14088;rtptime=34974429\r\n"
    "Range: npt=now-\r\n"
    "Server: GStreamer RTSP server\r\n"
    "Session: TEWHUR3iH8lgONqh\r\n"
    "Date: Sun, 27 Dec 2026 17:15:11 GMT\r\n"
    "\r\n";

// Builds the client-side state that the write and read benchmarks start from: two tracks over TCP,
// a session id and one extra header. The snprintf baseline takes the url, user agent and session
// from here too, so an edit reaches both sides of that comparison.
RtspInfo model()
{
    RtspInfo info;
    info.url = "rtsp://127.0.0.1:41491/cam/realmonitor?channel=1&subtype=0/";
    info.userAgent = "Lumastrel/1.0";
    info.session = "vFVyEY0+e--6nXsm";
    for (int i = 0; i < 2; ++i) {
        SetupRequest s;
        s.mediaIndex = i;
        s.control = i == 0 ? "stream=0" : "stream=1";
        s.transport.kind = TransportInfo::TCP;
        s.transport.packetForm = 2;
        // Each track gets its own pair of consecutive numbers: 0 and 1 for the first, 2 and 3 for
        // the second, so the pairs never overlap.
        s.transport.clientPair[0] = static_cast<std::uint32_t>(2 * i);
        s.transport.clientPair[1] = static_cast<std::uint32_t>(2 * i + 1);
        info.setupRequests.push_back(s);
    }
    // The snprintf baseline repeats this value as a literal, because it formats its header line
    // itself. The two must be changed together for both texts to stay the same.
    info.commonEdits.push_back(HeaderEdit{"Authorization", "Basic YWRtaW46c2VjcmV0", 'r'});
    return info;
}

void BM_WriteSetup(benchmark::State& state)
{
    RtspInfo info = model();
    CRtspReqParser codec;
    for (auto _ : state) {
        // The info object outlives the iteration, so the cursor is put back each time. Otherwise a
        // cursor moved by one write would carry over and later iterations would not start at the
        // first of the two setup requests.
        info.setupCursor = 0;
        std::string req = codec.getRequest(RTSP_SETUP, 3, info);
        benchmark::DoNotOptimize(req.data());
    }
}

void BM_WritePlay(benchmark::State& state)
{
    RtspInfo info = model();
    // Set once outside the loop. The baseline formats the same 12.5 with %.6f, which gives "Range:
    // npt=12.500000-".
    info.play.range.nptStart = 12.5;
    CRtspReqParser codec;
    for (auto _ : state) {
        std::string req = codec.getRequest(RTSP_PLAY, 5, info);
        benchmark::DoNotOptimize(req.data());
    }
}

// The same PLAY text from a single snprintf into a stack buffer.
void BM_WritePlay_SnprintfBaseline(benchmark::State& state)
{
    RtspInfo info = model();
    char buf[1024];
    for (auto _ : state) {
        // The CSeq of 5 and the start of 12.5 repeat what BM_WritePlay passes to the codec. The
        // return value is the text length without the terminator, and snprintf never writes past
        // the 1024 bytes.
        int n = std::snprintf(buf, sizeof buf,
                              "PLAY %s RTSP/1.0\r\nCSeq: %u\r\nUser-Agent: %s\r\nSession: %s\r\n"
                              "Range: npt=%.6f-\r\nAuthorization: %s\r\n\r\n",
                              info.url.c_str(), 5u, info.userAgent.c_str(), info.session.c_str(), 12.5,
                              "Basic YWRtaW46c2VjcmV0");
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
}

// Times one full read in two steps: preParse frames the message and fills the header, then
// parseResponse takes the cseq from that header and stores the result in info. Since parsing
// writes into info, a fresh model is built on each pass and its cost is part of the figure;
// BM_ReadBaseline_ModelOnly gives the share to subtract.
void readAnswer(benchmark::State& state, const char* text, int method)
{
    const std::size_t size = std::strlen(text);
    CRtspReqParser codec;
    for (auto _ : state) {
        RtspInfo info = model();
        // The state has to look as if the matching request had just been sent. Both numbers are
        // set whatever the method is, 2 for kDescribe and 5 for kPlay, so one function serves both
        // answers.
        info.lastMethod = method;
        info.describe.cseq = 2;
        info.play.cseq = 5;
        RtspInfo::Header h;
        // Copied from size on every pass, since the same variable goes through preParse and on to
        // parseResponse, and a value left by one pass must not reach the next.
        std::size_t length = size;
        codec.preParse(text, length, h);
        codec.parseResponse(method, text, length, h.cseq, info);
        benchmark::DoNotOptimize(info.url.data());
    }
    // Counts the whole answer, headers and body, so the rate can be set beside the memcpy
    // baseline, which uses the same formula.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_ReadDescribe(benchmark::State& state) { readAnswer(state, kDescribe, RTSP_DESCRIBE); }
void BM_ReadPlay(benchmark::State& state) { readAnswer(state, kPlay, RTSP_PLAY); }

// Building the model alone, which each read above pays for.
void BM_ReadBaseline_ModelOnly(benchmark::State& state)
{
    for (auto _ : state) {
        RtspInfo info = model();
        benchmark::DoNotOptimize(info.url.data());
    }
}

void BM_ReadBaseline_MemcpyDescribe(benchmark::State& state)
{
    const std::size_t size = std::strlen(kDescribe);
    // sizeof counts the terminating zero, so the buffer is one byte larger than the strlen that is
    // copied.
    char buf[sizeof kDescribe];
    for (auto _ : state) {
        std::memcpy(buf, kDescribe, size);
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Replaces the client nonce with a constant, so every run hashes the same input and the literal in
// the OpenSSL baseline can match it.
class FixedAuth : public RtspClientAuth
{
protected:
    std::string newCnonce() override { return "0a4f113b"; }
};

void BM_DigestAnswer(benchmark::State& state)
{
    // Credentials and challenge are handed over once, before the loop, which leaves only
    // getAuthorization in the timing. User, password, realm, nonce, method and uri all reappear in
    // the baseline's texts and must be kept equal there.
    FixedAuth auth;
    auth.setUser("admin");
    auth.setPassword("secret");
    auth.setUri("rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0");
    auth.setMethod(RTSP_DESCRIBE);
    auth.setChallenge("Digest realm=\"Login to 4L01234PAZ\", nonce=\"a71b3a7bc0f1ed9c5b7f3e9a5c2d1f00\", "
                      "qop=\"auth\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    std::string value;
    for (auto _ : state) {
        auth.getAuthorization(value);
        benchmark::DoNotOptimize(value.data());
    }
}

// HA1, HA2 and the response through OpenSSL's MD5 over the same texts.
void BM_DigestBaseline_OpenSslMd5(benchmark::State& state)
{
    // The Digest inputs are user:realm:password and method:uri, spelled out in advance so that the
    // loop pays for hashing and hex formatting and not for joining these two.
    const std::string a1 = "admin:Login to 4L01234PAZ:secret";
    const std::string a2 = "DESCRIBE:rtsp://127.0.0.1:554/cam/realmonitor?channel=1&subtype=0";
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // An MD5 digest is 16 bytes, hence 32 hex digits plus the terminator.
    char hex[3][33];
    for (auto _ : state) {
        EVP_Digest(a1.data(), a1.size(), d, &n, EVP_md5(), nullptr);
        // Each snprintf writes two digits and a zero, and the next call overwrites that zero. The
        // last one, at i = 15, fills positions 30 and 31 and leaves the terminator at 32, the
        // final element.
        for (unsigned i = 0; i < 16; ++i)
            std::snprintf(hex[0] + 2 * i, 3, "%02x", d[i]);
        EVP_Digest(a2.data(), a2.size(), d, &n, EVP_md5(), nullptr);
        for (unsigned i = 0; i < 16; ++i)
            std::snprintf(hex[1] + 2 * i, 3, "%02x", d[i]);
        // The third digest runs over the hex text of the first two, not their raw bytes, joined
        // with nonce, nonce count, client nonce and qop in the order Digest prescribes. It
        // therefore has to come after both.
        std::string r = std::string(hex[0], 32) + ":a71b3a7bc0f1ed9c5b7f3e9a5c2d1f00:00000001:0a4f113b:auth:" +
                        std::string(hex[1], 32);
        EVP_Digest(r.data(), r.size(), d, &n, EVP_md5(), nullptr);
        for (unsigned i = 0; i < 16; ++i)
            std::snprintf(hex[2] + 2 * i, 3, "%02x", d[i]);
        benchmark::DoNotOptimize(hex);
    }
}

}  // namespace

BENCHMARK(BM_WriteSetup);
BENCHMARK(BM_WritePlay);
BENCHMARK(BM_WritePlay_SnprintfBaseline);
BENCHMARK(BM_ReadDescribe);
BENCHMARK(BM_ReadPlay);
BENCHMARK(BM_ReadBaseline_ModelOnly);
BENCHMARK(BM_ReadBaseline_MemcpyDescribe);
BENCHMARK(BM_DigestAnswer);
BENCHMARK(BM_DigestBaseline_OpenSslMd5);
