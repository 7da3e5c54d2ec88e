#ifndef RTSPSIM_RTSPSIM_H
#define RTSPSIM_RTSPSIM_H

// A scriptable RTSP device on a loopback TCP port (plain or TLS). One thread
// accepts, reads, answers, streams and writes; the test thread scripts it
// through Server's methods, which are all thread-safe. Handlers run on the
// device thread. The request reader is this device's own, written apart from
// the library's codec.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace RtspSim {

typedef std::vector<std::pair<std::string, std::string>> Headers;

struct Request
{
    int connection = 0;      // 1, 2, ... in accept order
    std::string method;      // "OPTIONS", ...
    std::string url;         // request URI as sent
    std::string version;     // "RTSP/1.0"
    Headers headers;         // in order, names as sent
    std::string body;
    std::string text;        // the whole message
    long cseq = -1;          // -1: no readable CSeq

    // First header of that name (any case); empty when absent.
    std::string header(const std::string& name) const;
    bool has(const std::string& name) const;
    int count(const std::string& name) const;
};

// A message the device read that answers one of its own requests.
struct Answer
{
    int connection = 0;
    int status = 0;
    long cseq = -1;
    std::string text;
};

struct Reply
{
    int status = 200;
    std::string reason;      // empty: the standard phrase of the status
    Headers headers;         // added after CSeq (and Session when known)
    std::string body;        // Content-Length is added when not empty
    std::string contentType = "application/sdp";
    int delayMs = 0;         // sent later (a later reply may overtake it)
    bool omit = false;       // no answer at all
    bool closeAfter = false; // close the connection after (or instead of) it
    bool noCSeq = false;     // leave CSeq out
    long cseqOverride = -1;  // CSeq written in place of the request's
    std::string raw;         // sent as it is, in place of everything above
    bool startStream = false;  // start streaming after this answer (PLAY does by default)

    static Reply status_(int code, const std::string& reason = std::string());
    static Reply none();
    static Reply rawText(const std::string& text);
    // A 302 (or another 3xx) with its Location.
    static Reply redirect(const std::string& location, int code = 302);
};

// Handlers run on the device thread; they may call builtIn, challenge,
// authorized and the push methods (which then run at once).
using Handler = std::function<Reply(const Request&)>;

// Credentials the device asks for.
struct AuthConfig
{
    enum Scheme { None = 0, Basic = 1, Digest = 2, Both = 3 };
    Scheme scheme = None;
    bool basicFirst = true;       // Both: the order of the two WWW-Authenticate lines
    std::string user = "admin";
    std::string password = "admin";
    std::string realm = "RtspSim";
    std::string nonce = "5f1c0d2e8a7b4c39";
    bool qop = false;             // Digest with qop="auth"
    bool challengeOptions = false;  // OPTIONS answered without credentials when false
};

// Media of one track, sent interleaved on the RTP channel its SETUP asked for
// (or to its UDP client port).
struct Stream
{
    enum Framing { Rtp = 0, Own = 1 };  // '$' with 16-bit or 32-bit length
    Framing framing = Rtp;
    std::vector<std::string> packets;
    // Microseconds before each packet (relative to the previous one).
    std::vector<std::int64_t> gapsUs;
    // Interleaved only: the '$' channel of each packet (0 to 255); absent or
    // negative, the RTP channel its track's SETUP asked for.
    std::vector<int> channels;
    bool loop = false;
    // When set, each packet as it is queued carries the send time there:
    // steady-clock nanoseconds, 8 bytes little-endian (latency benchmarks).
    // Stamped packets are written at once, before other connections' writes.
    std::size_t stampAt = std::string::npos;

    // One RTP packet per line in hex (the format fixtures); paced by the
    // RTP time stamp at clockRate. Empty when the file cannot be read.
    static Stream fromRtpHex(const std::string& path, int clockRate = 90000, bool loop = false);
    // Own frames, each its own packet, gapUs apart.
    static Stream fromFrames(const std::vector<std::string>& frames, std::int64_t gapUs, bool loop = false);
};

// A recording served to PLAY requests on the first track: own frames (each
// its own '$' packet with a 32-bit length) with their times in seconds from
// the start. A PLAY starts from where its Range points (npt=S-, byte=N- over
// the frames' bytes, clock=YYYYMMDDThhmmssZ- against startClock) at its
// Speed (or Scale; 1 when absent); a PLAY without Range goes on from where
// the last PAUSE left off (the first one from the start). After the last
// frame the device sends GET_PARAMETER with "OffLine:File Over".
struct Recording
{
    std::vector<std::string> frames;
    std::vector<double> times;
    std::string startClock = "20240102T030405Z";
    bool fileOver = true;
};

// One PLAY of the recording: the first frame served and the speed taken.
struct RecordingPlay
{
    int firstFrame = 0;
    double speed = 1.0;
};

class Server
{
public:
    struct Options
    {
        std::uint16_t port = 0;   // 0: any free port on 127.0.0.1
        bool tls = false;
        std::string certFile;     // PEM; with tls and no file a key and certificate are made
        std::string keyFile;
        int backlog = 64;
        bool record = true;       // keep every request (off for long benchmark runs)
    };

    Server();
    explicit Server(const Options& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool start();
    void stop();
    std::uint16_t port() const;
    // rtsp://127.0.0.1:<port><path>
    std::string url(const std::string& path = "/live") const;

    // Scripting. A handler for a method replaces the built-in answer; the
    // built-ins (after the credential check):
    //   OPTIONS: 200 with Public (setPublic).
    //   DESCRIBE: 200 with the SDP (setSdp), Content-Base the request URL.
    //   SETUP: 200, Session (id;timeout when set), Transport as asked
    //     (interleaved, client_port plus server_port, multicast as asked).
    //   PLAY: 200 with RTP-Info per track set up, Range echoed; streaming starts.
    //   PAUSE: 200, streaming stops; TEARDOWN: 200, streaming stops.
    //   GET_PARAMETER, SET_PARAMETER: 200.
    //   anything else: 405.
    void onMethod(const std::string& method, Handler handler);
    void removeMethod(const std::string& method);
    // The built-in answer to a request (for handlers that change it).
    Reply builtIn(const Request& request);
    void setSdp(const std::string& sdp);
    void setPublic(const std::string& methods);
    void setSessionTimeout(int seconds);   // 0: no timeout= part
    void setSessionId(const std::string& id);
    // Transport profile written back in SETUP answers, e.g. "OV/RTP/TCP"
    // (empty: the one the request named).
    void setTransportProfile(const std::string& profile);
    void setAuth(const AuthConfig& auth);
    // A new nonce: requests with the old one are challenged again (stale).
    void renewNonce(const std::string& nonce);
    // The 401 answer of the current configuration.
    Reply challenge() const;
    bool authorized(const Request& request) const;
    // Streams by track (the order of the SETUPs).
    void setStream(int track, const Stream& stream);
    // Requests are read but nothing is answered and nothing streamed.
    void setSilent(bool silent);
    // Write at most chunkBytes per write, delayMs between writes (0 restores).
    void setWriteChunking(std::size_t chunkBytes, int delayMs);
    void setAccepting(bool accepting);
    void setRecording(const Recording& recording);

    // Pushing. Connection -1 is the newest open one.
    // A request of the device ("GET_PARAMETER", "OPTIONS", ...) with its own
    // CSeq; the CSeq used, or -1.
    long sendRequest(const std::string& method, const Headers& headers = Headers(),
                     const std::string& body = std::string(), const std::string& contentType = "text/parameters",
                     int connection = -1);
    bool sendRaw(const std::string& bytes, int connection = -1);
    bool closeConnection(int connection = -1);
    bool startStreaming(int connection = -1);
    bool stopStreaming(int connection = -1);

    // Observation.
    int connectionCount() const;
    int openConnections() const;
    int requestCount(const std::string& method = std::string()) const;
    std::vector<Request> requests() const;
    std::vector<Answer> answers() const;   // answers to sendRequest
    // '$' packets the client sent, by channel (RTCP reports).
    int interleavedCount(int channel) const;
    std::int64_t bytesStreamed() const;
    std::vector<std::string> protocolErrors() const;
    bool waitForRequests(int count, int timeoutMs, const std::string& method = std::string()) const;
    bool waitForAnswers(int count, int timeoutMs) const;
    bool waitForConnections(int count, int timeoutMs) const;
    bool waitForClosed(int count, int timeoutMs) const;
    bool waitForInterleaved(int channel, int count, int timeoutMs) const;
    void clearRequests();
    std::vector<RecordingPlay> recordingPlays() const;
    int recordingFramesSent() const;
    int fileOverSent() const;

    static std::string md5Hex(const std::string& text);
    static std::string base64(const std::string& text);
    static const char* reasonPhrase(int status);

    struct Impl;  // the device thread's state

private:
    std::unique_ptr<Impl> m_impl;
};

// The device's own reader: frames one message at the start of buffer.
// 1 and the message's length when one is complete, 0 when more is needed,
// -1 when the bytes are no RTSP message.
int frameMessage(const std::string& buffer, std::size_t& length);
// Parses one framed request (false: not a request line).
bool parseRequest(const std::string& text, Request& out);

} // namespace RtspSim

#endif
