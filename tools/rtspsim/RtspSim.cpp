/*
 * Runs a scripted RTSP device for tests on a loopback TCP port, with TLS if asked. One device
 * thread owns the connections and repeats a poll loop: run posted tasks, release delayed replies,
 * queue the media that is due, then read, answer and write. Received bytes are cut into messages,
 * parsed, recorded and answered by a scripted handler or by the built-in logic, and a successful
 * PLAY starts media from streams or a recording. Public methods use the shared state under one
 * mutex, or post a function to the device thread when they must touch a connection. New requests,
 * answers and connections signal a condition variable, on which the waiting methods sleep.
 */
#include "rtspsim/RtspSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace RtspSim {

namespace {

// Steady, so due times and gaps are not disturbed when the wall clock is set.
typedef std::chrono::steady_clock Clock;

// Recording bytes a connection may have pending before the device waits.
const std::size_t kRecordingPendingBytes = 256 * 1024;

// Microseconds, the unit of the due times and packet gaps in this code. The starting point is
// arbitrary, so only differences between two values mean something.
std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The cast to unsigned char is needed because tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool iequals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && lower(a) == lower(b);
}

// Strips spaces and tabs at both ends and a carriage return at the end only, so " 42\r" gives
// "42". Blank text gives an empty string.
std::string trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Keeps empty pieces: "a;;b" gives three and empty text gives one empty piece, so the result
// always has an element 0. parseRequest relies on this to refuse a start line with doubled spaces.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

// Parameters of an Authorization value after its scheme word: name=value or
// name="value", separated by commas.
std::map<std::string, std::string> authParams(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ','))
            ++i;
        // Text with no further '=' ends the scan, and the parameters read so far are kept.
        std::size_t eq = text.find('=', i);
        if (eq == std::string::npos)
            break;
        // Names are stored in lower case, so checkAuth can look them up whatever case the client
        // used.
        std::string name = lower(trim(text.substr(i, eq - i)));
        std::size_t v = eq + 1;
        std::string value;
        // A quoted value ends at its closing quote, not at a comma, so a comma inside the quotes
        // stays part of it. Without a closing quote the parameter is dropped and the scan ends.
        if (v < text.size() && text[v] == '"') {
            std::size_t close = text.find('"', v + 1);
            if (close == std::string::npos)
                break;
            value = text.substr(v + 1, close - v - 1);
            i = close + 1;
        } else {
            std::size_t comma = text.find(',', v);
            value = trim(text.substr(v, comma == std::string::npos ? std::string::npos : comma - v));
            i = comma == std::string::npos ? text.size() : comma;
        }
        // When a name is repeated, the last value wins.
        out[name] = value;
    }
    return out;
}

// Accepts both letter cases. The -1 for any other character must be tested before the digit is
// shifted into a byte.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads four bytes, most significant first, and gives 0 when fewer than four remain at that
// position. The unsigned char casts stop a byte such as 0x80 from being sign-extended over the
// higher bits.
std::uint32_t be32(const std::string& p, std::size_t at)
{
    if (p.size() < at + 4)
        return 0;
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(p[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(p[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[at + 3]));
}

// Parses "a-b" into two numbers.
bool pairOf(const std::string& v, int& a, int& b)
{
    // Without a dash the second number is the first plus one, so "6" gives 6 and 7, the usual RTP
    // and RTCP pair. The result is false when the text does not start with a digit, but a and b
    // are overwritten even then.
    std::size_t dash = v.find('-');
    a = std::atoi(v.c_str());
    b = dash == std::string::npos ? a + 1 : std::atoi(v.c_str() + dash + 1);
    return !v.empty() && std::isdigit(static_cast<unsigned char>(v[0]));
}

// One SETUP accepted by the built-in answer. Its index in Conn::tracks is the track number under
// which pump() looks up the stream.
struct TrackSetup
{
    // Stays -1 when the client did not ask for interleaving; pump() then tries UDP.
    int rtpChannel = -1;        // interleaved
    int clientPort = 0;         // UDP unicast or multicast port
    std::string destination;    // multicast group
    std::string url;
    // Index of the next packet to send, with the time it is due in the field below.
    std::size_t position = 0;
    std::int64_t due = 0;
};

// One client connection, used on the device thread. An fd of -1 marks it closed; the object itself
// stays in the list until the end of the loop pass, so pointers taken during the pass remain
// valid.
struct Conn
{
    int id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshaking = false;
    // Bytes received that do not yet make a whole message or interleaved packet.
    std::string in;
    std::string out;
    // How much of out has been written already; what is pending is out.size() - outOff.
    std::size_t outOff = 0;
    // Makes flush() return false once everything queued has left, which is how the loop learns to
    // close the connection.
    bool closeWhenFlushed = false;
    // Earliest time of the next write while chunked writing is on.
    std::int64_t nextWriteUs = 0;
    bool streaming = false;
    bool stampedQueued = false;  // stamped packets queued by the last pump
    std::vector<TrackSetup> tracks;
    std::string lastUrl;
    // CSeq of the next request the device itself sends on this connection, shared by sendRequest()
    // and the end-of-recording notice.
    long deviceCSeq = 1000;
    // Recording playback.
    bool recActive = false;
    bool recStarted = false;
    // Next recording frame. It survives a PAUSE, so a later PLAY without a usable Range goes on
    // from here.
    std::size_t recPos = 0;
    double recSpeed = 1.0;
    std::int64_t recDue = 0;
};

// A formatted reply waiting for its time. It holds the connection's id rather than a pointer,
// because the connection may be gone when the reply falls due; find() then gives null and the
// reply is dropped.
struct Delayed
{
    std::int64_t due;
    int conn;
    std::string bytes;
    bool closeAfter;
    bool startStream;
};

} // namespace

// ---------------------------------------------------------------- reader

int frameMessage(const std::string& buffer, std::size_t& length)
{
    // The result is 1 with length set when a whole message is at the front, 0 when more bytes are
    // needed and -1 when this cannot be a message. length stays 0 unless the result is 1.
    length = 0;
    std::size_t end = buffer.find("\r\n\r\n");
    // A start line begins with a method word or "RTSP/".
    std::size_t check = std::min<std::size_t>(buffer.size(), 4);
    // The first characters are tested as soon as they arrive, so bytes that cannot start a message
    // are refused without waiting for a blank line.
    for (std::size_t i = 0; i < check; ++i) {
        char c = buffer[i];
        if (!(std::isupper(static_cast<unsigned char>(c)) || c == '_' || (i == 4 && c == '/')))
            return -1;
    }
    // Headers may still be arriving, but a buffer above 65536 bytes with no blank line is given up
    // as a framing error.
    if (end == std::string::npos)
        return buffer.size() > 65536 ? -1 : 0;
    std::size_t head = end + 4;
    std::size_t body = 0;
    std::size_t lineStart = buffer.find("\r\n") + 2;
    while (lineStart < end) {
        std::size_t lineEnd = buffer.find("\r\n", lineStart);
        std::string line = buffer.substr(lineStart, lineEnd - lineStart);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && iequals(trim(line.substr(0, colon)), "Content-Length")) {
            std::string v = trim(line.substr(colon + 1));
            // Only digits are taken, so a sign or a unit is an error, and at most seven of them,
            // which keeps the value below ten million and the sum with the head from overflowing.
            if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos)
                return -1;
            body = static_cast<std::size_t>(std::atol(v.c_str()));
        }
        lineStart = lineEnd + 2;
    }
    // With a 60-byte head and a Content-Length of 10, 65 buffered bytes give 0, while 75 give 1
    // with length 70; the other 5 belong to the next message.
    if (buffer.size() < head + body)
        return 0;
    length = head + body;
    return 1;
}

// Expects one whole message as cut by frameMessage, blank line included. Headers are appended to
// out, so pass a fresh Request; after false it may be partly filled.
bool parseRequest(const std::string& text, Request& out)
{
    std::size_t lineEnd = text.find("\r\n");
    if (lineEnd == std::string::npos)
        return false;
    // The start line must be exactly method, URL and version with single spaces between them.
    std::vector<std::string> start = split(text.substr(0, lineEnd), ' ');
    if (start.size() != 3 || start[0].empty() || start[2].compare(0, 5, "RTSP/") != 0)
        return false;
    out.method = start[0];
    out.url = start[1];
    out.version = start[2];
    out.text = text;
    std::size_t headEnd = text.find("\r\n\r\n");
    std::size_t at = lineEnd + 2;
    while (at < headEnd) {
        std::size_t e = text.find("\r\n", at);
        std::string line = text.substr(at, e - at);
        std::size_t colon = line.find(':');
        // A single header line without a colon fails the whole request.
        if (colon == std::string::npos)
            return false;
        out.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        at = e + 2;
    }
    out.body = text.substr(headEnd + 4);
    // CSeq is taken only when it is one to nine digits, which keeps atol within range. Otherwise
    // out.cseq is left as it was, and handleRequest reports a value below zero.
    std::string c = out.header("CSeq");
    if (!c.empty() && c.find_first_not_of("0123456789") == std::string::npos && c.size() < 10)
        out.cseq = std::atol(c.c_str());
    return true;
}

// Gives the first header of that name, ignoring case. A missing header and an empty one both give
// empty text; has() tells them apart.
std::string Request::header(const std::string& name) const
{
    for (const auto& h : headers)
        if (iequals(h.first, name))
            return h.second;
    return std::string();
}

bool Request::has(const std::string& name) const
{
    return count(name) > 0;
}

// Counts repeated headers too, which header() hides by stopping at the first.
int Request::count(const std::string& name) const
{
    int n = 0;
    for (const auto& h : headers)
        if (iequals(h.first, name))
            ++n;
    return n;
}

// An empty reason is filled in by format() with the standard phrase for the code.
Reply Reply::status_(int code, const std::string& reason)
{
    Reply r;
    r.status = code;
    r.reason = reason;
    return r;
}

Reply Reply::redirect(const std::string& location, int code)
{
    Reply r = status_(code);
    r.headers.emplace_back("Location", location);
    return r;
}

// omit makes handleRequest return before it sends anything, changes streaming or closes, so the
// client simply gets no answer.
Reply Reply::none()
{
    Reply r;
    r.omit = true;
    return r;
}

// format() sends this text exactly as given, with no status line, CSeq or headers added. Empty
// text does not count as raw and gives an ordinary reply.
Reply Reply::rawText(const std::string& text)
{
    Reply r;
    r.raw = text;
    return r;
}

// ---------------------------------------------------------------- streams

Stream Stream::fromRtpHex(const std::string& path, int clockRate, bool loop)
{
    // Each line of the file is one RTP packet in hex. A file that cannot be opened gives a stream
    // without packets, which pump() skips.
    Stream s;
    s.loop = loop;
    std::ifstream in(path);
    std::string line;
    std::uint32_t lastTs = 0;
    bool first = true;
    while (std::getline(in, line)) {
        std::string bytes;
        // Takes two digits per byte. An odd last digit is dropped, and the first character that is
        // not hex ends the packet, which also copes with a trailing carriage return.
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
            int h = hexValue(line[i]), l = hexValue(line[i + 1]);
            if (h < 0 || l < 0)
                break;
            bytes.push_back(static_cast<char>(h << 4 | l));
        }
        // Twelve bytes is the fixed RTP header; anything shorter is skipped, so the timestamp at
        // byte 4 and the SSRC at byte 8 can be read from every packet kept here.
        if (bytes.size() < 12)
            continue;
        std::uint32_t ts = be32(bytes, 4);
        // The gap is the timestamp step turned into microseconds: 3000 ticks at a clock rate of
        // 90000 give 33333. The subtraction is unsigned, so a timestamp that wraps from 0xFFFFFF00
        // to 0x00000100 still counts as 512 ticks.
        std::int64_t gap = first ? 0 : static_cast<std::int64_t>(static_cast<std::uint32_t>(ts - lastTs)) * 1000000 / clockRate;
        // Jumps of more than a second play as 40 ms, so a break in the capture does not stall the
        // stream. A timestamp that steps slightly back lands here too, as its unsigned difference
        // is close to 2^32 ticks.
        if (gap > 1000000)
            gap = 40000;
        s.gapsUs.push_back(gap);
        s.packets.push_back(bytes);
        lastTs = ts;
        first = false;
    }
    return s;
}

Stream Stream::fromFrames(const std::vector<std::string>& frames, std::int64_t gapUs, bool loop)
{
    // Own framing makes pump() write a four-byte length instead of two, and keeps streamSsrc() and
    // PLAY from reading the frames as RTP. The first gap is 0, so the first frame leaves at once.
    Stream s;
    s.framing = Own;
    s.loop = loop;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        s.packets.push_back(frames[i]);
        s.gapsUs.push_back(i == 0 ? 0 : gapUs);
    }
    return s;
}

// ---------------------------------------------------------------- helpers

std::string Server::md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Two lower-case digits per byte, 32 in all. checkAuth compares them exactly, so the letter
    // case matters.
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string Server::base64(const std::string& text)
{
    // Base64 makes four characters of every three bytes begun, and EVP_EncodeBlock also writes a
    // terminating zero that it does not count. For 5 bytes the buffer is 4 * 2 + 1 = 9 and n is 8,
    // so the resize below removes the terminator.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Unlisted codes get "Unknown", so the status line always has a reason.
const char* Server::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 454: return "Session Not Found";
    case 455: return "Method Not Valid in This State";
    case 461: return "Unsupported transport";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

// ---------------------------------------------------------------- server

struct Server::Impl
{
    Options options;
    // Guards the scripted settings and the observed counts. It is not recursive: closeConn(),
    // beginRecording() and the pumps lock it themselves and must be called without it, while
    // checkAuth(), challengeReply() and answer() expect the caller to hold it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::thread thread;
    // Lets onDevice() see that it is already on the device thread and call its function directly.
    std::atomic<std::thread::id> deviceThread{std::thread::id()};
    std::atomic<bool> running{false};
    int listenFd = -1;
    // A pipe whose read end is polled; a byte written to the other end makes a sleeping poll
    // return.
    int wakeFd[2] = {-1, -1};
    int udpRtp = -1, udpRtcp = -1;
    int udpRtpPort = 0, udpRtcpPort = 0;
    std::uint16_t boundPort = 0;
    SSL_CTX* ctx = nullptr;

    // Scripting (under mutex).
    std::map<std::string, Handler> handlers;
    std::string sdp;
    std::string publicMethods = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER";
    int sessionTimeout = 60;
    std::string sessionId = "5A3F2E1D";
    std::string profile;
    AuthConfig auth;
    std::string oldNonce;
    // Keyed by track number, which is the order of the SETUP requests on a connection and not
    // anything in the URL.
    std::map<int, Stream> streams;
    bool silent = false;
    // Zero means writes are not cut into chunks.
    std::size_t chunkBytes = 0;
    int chunkDelayMs = 0;
    bool accepting = true;
    bool hasRecording = false;
    Recording recording;
    std::vector<RecordingPlay> recordingPlays;
    int recordingSent = 0;
    int fileOvers = 0;

    // Device state (device thread; observation under mutex).
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<Delayed> delayed;
    std::vector<std::function<void()>> tasks;
    int nextConnId = 1;
    // accepted and closedCount only grow; their difference is the number of open connections.
    int accepted = 0;
    int closedCount = 0;
    std::vector<Request> requests;
    std::vector<Answer> answers;
    int requestTotal = 0;
    std::map<std::string, int> requestByMethod;
    // Keyed by channel number. Key -1 is no channel: it counts datagrams that arrive on the RTCP
    // socket.
    std::map<int, int> interleaved;
    std::int64_t streamed = 0;
    std::vector<std::string> errors;

    // A failed write can be ignored: the pipe does not block, and when it is full a wake-up is
    // already waiting to be read.
    void wake()
    {
        char c = 1;
        if (wakeFd[1] >= 0 && ::write(wakeFd[1], &c, 1) < 0) {
        }
    }

    // Runs fn on the device thread (returns at once).
    void post(std::function<void()> fn)
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            tasks.push_back(std::move(fn));
        }
        wake();
    }

    // A negative id means the newest open connection, found by walking the accept order backwards.
    // Closed connections are never returned. The pointer is for use on the device thread, within
    // the current pass.
    Conn* find(int id)
    {
        if (id < 0) {
            for (auto it = conns.rbegin(); it != conns.rend(); ++it)
                if ((*it)->fd >= 0)
                    return it->get();
            return nullptr;
        }
        for (auto& c : conns)
            if (c->id == id && c->fd >= 0)
                return c.get();
        return nullptr;
    }

    bool makeTls()
    {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx)
            return false;
        // flush() retries from c.out, which queue() may have reallocated since the last attempt,
        // so OpenSSL must accept a moved buffer. Partial writes let it report fewer bytes than
        // offered, which outOff takes into account.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (!options.certFile.empty()) {
            return SSL_CTX_use_certificate_chain_file(ctx, options.certFile.c_str()) == 1 &&
                   SSL_CTX_use_PrivateKey_file(ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
        }
        // Without a certificate file, a self-signed one is made in memory for this run. It is
        // valid from a minute ago, which allows for a small clock difference, until a day ahead.
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        bool ok = SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
        // The context took its own references to the certificate and key, so these can be released
        // whether or not that worked.
        X509_free(cert);
        EVP_PKEY_free(key);
        return ok;
    }

    // Binds to port 0, so the system picks a free port, which getsockname then reports through
    // port. On -1 port is left unchanged.
    static int udpSocket(int& port)
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return -1;
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Lets a receiver on this same host get the multicast packets sent from here.
        unsigned char loop = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        return fd;
    }

    // On false, whatever was opened so far stays in the fields, and stop() closes it.
    bool open()
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd < 0)
            return false;
        // Allows a new run to bind a fixed port while old connections on it are still in their
        // closing wait.
        int on = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(options.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listenFd, options.backlog) != 0)
            return false;
        // With options.port at 0 the system chooses the port, so the real number has to be read
        // back.
        socklen_t len = sizeof a;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        boundPort = ntohs(a.sin_port);
        ::fcntl(listenFd, F_SETFL, O_NONBLOCK);
        if (::pipe2(wakeFd, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        // These ports are picked separately and need not be neighbours; the SETUP answer reports
        // both. A failure does not stop the start: pump() checks udpRtp before sending, and poll
        // ignores a negative descriptor.
        udpRtp = udpSocket(udpRtpPort);
        udpRtcp = udpSocket(udpRtcpPort);
        if (options.tls && !makeTls())
            return false;
        return true;
    }

    // Does nothing on a closed connection, so each one is counted once. The object stays in conns,
    // because callers and the poll loop may still hold a pointer to it; run() removes it later.
    void closeConn(Conn& c)
    {
        if (c.fd < 0)
            return;
        if (c.ssl) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
            c.ssl = nullptr;
        }
        ::close(c.fd);
        c.fd = -1;
        std::lock_guard<std::mutex> g(mutex);
        ++closedCount;
        changed.notify_all();
    }

    // Only appends; the loop does the writing. A fully written buffer is emptied first, so sent
    // bytes do not pile up in front of new ones.
    void queue(Conn& c, const std::string& bytes)
    {
        if (c.outOff > 0 && c.outOff == c.out.size()) {
            c.out.clear();
            c.outOff = 0;
        }
        c.out += bytes;
    }

    // Writes what is queued; false when the connection failed.
    bool flush(Conn& c)
    {
        std::int64_t now = nowUs();
        std::size_t chunk;
        int delay;
        {
            std::lock_guard<std::mutex> g(mutex);
            chunk = chunkBytes;
            delay = chunkDelayMs;
        }
        while (c.outOff < c.out.size()) {
            // In chunked mode this is not a failure, only too early; run() includes nextWriteUs in
            // its timeout. With chunks of 10 bytes and a 5 ms delay, 25 bytes leave as 10, 10 and
            // 5, at least 5 ms apart.
            if (chunk > 0 && now < c.nextWriteUs)
                return true;
            std::size_t n = c.out.size() - c.outOff;
            if (chunk > 0)
                n = std::min(n, chunk);
            long w;
            if (c.ssl) {
                w = SSL_write(c.ssl, c.out.data() + c.outOff, static_cast<int>(n));
                if (w <= 0) {
                    int e = SSL_get_error(c.ssl, static_cast<int>(w));
                    // TLS may need to read before it can write, so both results mean trying again
                    // after the next poll.
                    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
                        return true;
                    return false;
                }
            } else {
                w = ::send(c.fd, c.out.data() + c.outOff, n, MSG_NOSIGNAL);
                if (w < 0)
                    return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            c.outOff += static_cast<std::size_t>(w);
            if (chunk > 0) {
                c.nextWriteUs = now + delay * 1000;
                if (delay > 0)
                    return true;
            }
        }
        // False here is no error: it asks the caller to close after the last byte. The test also
        // holds with nothing queued, so a later call gives the same result.
        if (c.outOff == c.out.size()) {
            c.out.clear();
            c.outOff = 0;
            if (c.closeWhenFlushed)
                return false;
        }
        return true;
    }

    std::string sessionHeader(bool withTimeout)
    {
        std::string s = "Session: " + sessionId;
        if (withTimeout && sessionTimeout > 0)
            s += ";timeout=" + std::to_string(sessionTimeout);
        return s + "\r\n";
    }

    std::string format(const Reply& r, const Request& req)
    {
        // Raw text skips everything below, the CSeq included.
        if (!r.raw.empty())
            return r.raw;
        std::string out = "RTSP/1.0 " + std::to_string(r.status) + " " +
                          (r.reason.empty() ? reasonPhrase(r.status) : r.reason) + "\r\n";
        // The request's CSeq is echoed unless the reply leaves it out or sets an override of zero
        // or more, which allows for deliberately wrong answers.
        if (!r.noCSeq)
            out += "CSeq: " + std::to_string(r.cseqOverride >= 0 ? r.cseqOverride : req.cseq) + "\r\n";
        for (const auto& h : r.headers)
            out += h.first + ": " + h.second + "\r\n";
        // Length and type are written only for a body, so a DESCRIBE with no SDP set is answered
        // without them.
        if (!r.body.empty()) {
            out += "Content-Type: " + r.contentType + "\r\n";
            out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        }
        out += "\r\n";
        out += r.body;
        return out;
    }

    // The caller holds the mutex. scheme is a set of bits, so Basic and Digest can both be
    // allowed, and a client using one that is not allowed is refused.
    bool checkAuth(const Request& req)
    {
        if (auth.scheme == AuthConfig::None)
            return true;
        if (req.method == "OPTIONS" && !auth.challengeOptions)
            return true;
        std::string value = req.header("Authorization");
        if (value.compare(0, 6, "Basic ") == 0)
            return (auth.scheme & AuthConfig::Basic) && value.substr(6) == base64(auth.user + ":" + auth.password);
        if (value.compare(0, 7, "Digest ") != 0 || !(auth.scheme & AuthConfig::Digest))
            return false;
        std::map<std::string, std::string> p = authParams(value.substr(7));
        // A missing parameter reads as empty text. The uri must be the very text of the request
        // line, since it is what the hash below covers.
        if (p["username"] != auth.user || p["realm"] != auth.realm || p["nonce"] != auth.nonce ||
            p["uri"] != req.url)
            return false;
        std::string ha1 = md5Hex(auth.user + ":" + auth.realm + ":" + auth.password);
        std::string ha2 = md5Hex(req.method + ":" + p["uri"]);
        // With a qop the hash also covers the client's nc and cnonce; without one the shorter,
        // older form of Digest is used. The form follows what the client sent, not auth.qop.
        std::string expected = p.count("qop") && !p["qop"].empty()
                                   ? md5Hex(ha1 + ":" + auth.nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":" +
                                            p["qop"] + ":" + ha2)
                                   : md5Hex(ha1 + ":" + auth.nonce + ":" + ha2);
        return p["response"] == expected;
    }

    Reply challengeReply(bool stale) const
    {
        Reply r = Reply::status_(401);
        std::string digest = "Digest realm=\"" + auth.realm + "\", nonce=\"" + auth.nonce + "\"";
        if (auth.qop)
            digest += ", qop=\"auth\"";
        // Tells the client that only its nonce is out of date, so it can retry with the same
        // password.
        if (stale)
            digest += ", stale=TRUE";
        std::string basic = "Basic realm=\"" + auth.realm + "\"";
        // With one scheme there is one header. With both there are two, in the order basicFirst
        // chooses, which matters to a client that takes the first it knows.
        if (auth.scheme == AuthConfig::Basic)
            r.headers.emplace_back("WWW-Authenticate", basic);
        else if (auth.scheme == AuthConfig::Digest)
            r.headers.emplace_back("WWW-Authenticate", digest);
        else if (auth.basicFirst) {
            r.headers.emplace_back("WWW-Authenticate", basic);
            r.headers.emplace_back("WWW-Authenticate", digest);
        } else {
            r.headers.emplace_back("WWW-Authenticate", digest);
            r.headers.emplace_back("WWW-Authenticate", basic);
        }
        return r;
    }

    // Takes the SSRC from bytes 8 to 11 of the first RTP packet, so SETUP announces what the
    // stream will carry. Without such a packet it is a fixed base plus the track: track 2 gives
    // 1234ABCF.
    std::uint32_t streamSsrc(int track)
    {
        auto it = streams.find(track);
        if (it == streams.end() || it->second.framing != Stream::Rtp || it->second.packets.empty())
            return 0x1234ABCDu + static_cast<std::uint32_t>(track);
        return be32(it->second.packets[0], 8);
    }

    // The built-in answer (mutex held); conn may be null.
    Reply answer(const Request& req, Conn* conn)
    {
        Reply r;
        const std::string& m = req.method;
        if (m == "OPTIONS") {
            r.headers.emplace_back("Public", publicMethods);
        } else if (m == "DESCRIBE") {
            // Content-Base ends in a slash, so relative control names in the SDP are added below
            // the URL instead of replacing its last part.
            r.headers.emplace_back("Content-Base", req.url + (req.url.empty() || req.url.back() == '/' ? "" : "/"));
            r.body = sdp;
        } else if (m == "SETUP") {
            // The track number is the count of SETUPs already taken on this connection. The URL
            // plays no part, so a second SETUP for the same URL makes another track.
            int track = conn ? static_cast<int>(conn->tracks.size()) : 0;
            std::string t = req.header("Transport");
            // A client may list several transports separated by commas; only the first is
            // considered.
            std::vector<std::string> parts = split(t.substr(0, t.find(',')), ';');
            std::string prof = profile.empty() ? trim(parts[0]) : profile;
            std::string tail;
            TrackSetup setup;
            setup.url = req.url;
            bool multicast = false;
            std::string dest;
            int ttl = 1;
            for (std::size_t i = 1; i < parts.size(); ++i) {
                std::string p = trim(parts[i]);
                int a = 0, b = 0;
                // Accepted parameters are echoed into tail. "RTP/AVP/TCP;unicast;interleaved=0-1"
                // on track 0 with no stream set gives
                // "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=1234ABCD". Parameters not listed here
                // are dropped, and unicast is put back after the loop.
                if (p.compare(0, 12, "interleaved=") == 0 && pairOf(p.substr(12), a, b)) {
                    setup.rtpChannel = a;
                    tail += ";interleaved=" + std::to_string(a) + "-" + std::to_string(b);
                } else if (p.compare(0, 12, "client_port=") == 0 && pairOf(p.substr(12), a, b)) {
                    setup.clientPort = a;
                    tail += ";client_port=" + std::to_string(a) + "-" + std::to_string(b) +
                            ";server_port=" + std::to_string(udpRtpPort) + "-" + std::to_string(udpRtcpPort) +
                            ";source=127.0.0.1";
                } else if (p == "multicast") {
                    multicast = true;
                } else if (p.compare(0, 12, "destination=") == 0) {
                    dest = p.substr(12);
                } else if (p.compare(0, 5, "port=") == 0 && pairOf(p.substr(5), a, b)) {
                    setup.clientPort = a;
                    tail += ";port=" + std::to_string(a) + "-" + std::to_string(b);
                } else if (p.compare(0, 4, "ttl=") == 0) {
                    ttl = std::atoi(p.c_str() + 4);
                } else if (p.compare(0, 5, "mode=") == 0) {
                    tail += ";" + p;
                }
            }
            // Multicast details go in front of the echoed parameters, with a default group and a
            // ttl of 1 when the client named none.
            if (multicast) {
                if (dest.empty())
                    dest = "239.255.42.42";
                setup.destination = dest;
                tail = ";multicast;destination=" + dest + ";ttl=" + std::to_string(ttl) + tail;
            } else {
                tail = ";unicast" + tail;
            }
            char ssrc[16];
            std::snprintf(ssrc, sizeof ssrc, "%08X", streamSsrc(track));
            r.headers.emplace_back("Transport", prof + tail + ";ssrc=" + ssrc);
            r.headers.emplace_back("Session", sessionId + (sessionTimeout > 0 ? ";timeout=" + std::to_string(sessionTimeout) : ""));
            // Added after the track number was used above. With no connection the reply text is
            // still made, but nothing is remembered for PLAY.
            if (conn)
                conn->tracks.push_back(setup);
        } else if (m == "PLAY") {
            r.headers.emplace_back("Session", sessionId);
            std::string range = req.header("Range");
            r.headers.emplace_back("Range", range.empty() ? "npt=0.000-" : range);
            std::string info;
            if (conn) {
                for (std::size_t i = 0; i < conn->tracks.size(); ++i) {
                    auto it = streams.find(static_cast<int>(i));
                    // Sequence number and timestamp come from bytes 2 to 7 of the first packet.
                    // beginStream() rewinds to that packet, so RTP-Info matches what is sent
                    // first. Tracks without RTP packets report zeros.
                    unsigned seq = 0, ts = 0;
                    if (it != streams.end() && it->second.framing == Stream::Rtp && !it->second.packets.empty()) {
                        const std::string& p = it->second.packets[0];
                        seq = (static_cast<unsigned char>(p[2]) << 8) | static_cast<unsigned char>(p[3]);
                        ts = be32(p, 4);
                    }
                    if (!info.empty())
                        info += ",";
                    info += "url=" + conn->tracks[i].url + ";seq=" + std::to_string(seq) +
                            ";rtptime=" + std::to_string(ts);
                }
            }
            if (!info.empty())
                r.headers.emplace_back("RTP-Info", info);
            // Only a mark: handleRequest starts the media after queueing the reply, so the answer
            // comes before the first packet.
            r.startStream = true;
        } else if (m == "PAUSE" || m == "TEARDOWN" || m == "GET_PARAMETER" || m == "SET_PARAMETER") {
            r.headers.emplace_back("Session", sessionId);
        } else {
            r = Reply::status_(405);
        }
        return r;
    }

    // Records the request, picks a reply and queues or delays it. A request that cannot be parsed
    // is noted as an error with its first 200 bytes and gets no answer, but the connection stays
    // open.
    void handleRequest(Conn& c, const std::string& text)
    {
        Request req;
        if (!parseRequest(text, req)) {
            std::lock_guard<std::mutex> g(mutex);
            errors.push_back("unreadable request: " + text.substr(0, 200));
            changed.notify_all();
            return;
        }
        req.connection = c.id;
        // Kept for the requests the device sends itself, which reuse the client's latest URL.
        c.lastUrl = req.url;
        Handler handler;
        bool quiet;
        Reply reply;
        {
            std::lock_guard<std::mutex> g(mutex);
            if (req.cseq < 0)
                errors.push_back("request without a readable CSeq: " + req.method);
            ++requestTotal;
            ++requestByMethod[req.method];
            // The counters above grow in any case; only the stored copies depend on this option.
            if (options.record)
                requests.push_back(req);
            changed.notify_all();
            quiet = silent;
            // The handler is copied here and called once the mutex is released, because it may
            // call Server methods such as builtIn() that lock it. A scripted method also skips the
            // login check, unless its handler asks for it.
            auto it = handlers.find(req.method);
            if (it != handlers.end())
                handler = it->second;
            else if (!quiet) {
                if (!checkAuth(req)) {
                    std::string value = req.header("Authorization");
                    // A request that still carries the nonce replaced by renewNonce() is answered
                    // as stale rather than as plainly refused.
                    bool stale = !oldNonce.empty() && value.find("nonce=\"" + oldNonce + "\"") != std::string::npos;
                    reply = challengeReply(stale);
                } else {
                    reply = answer(req, &c);
                }
            }
        }
        // A silent device still records what it receives, as done above, but neither answers nor
        // calls the handler.
        if (quiet)
            return;
        if (handler)
            reply = handler(req);
        if (reply.omit)
            return;
        // No new media is queued from here on, though bytes already in c.out still leave ahead of
        // this reply.
        if (req.method == "PAUSE" || req.method == "TEARDOWN") {
            c.streaming = false;
            c.recActive = false;
        }
        std::string bytes = format(reply, req);
        if (reply.delayMs > 0) {
            // The reply is formatted now and only its bytes wait, so later changes to the session
            // or handlers do not alter it. The loop in run() queues it when due.
            delayed.push_back(Delayed{nowUs() + reply.delayMs * 1000LL, c.id, bytes, reply.closeAfter,
                                      reply.startStream && reply.status < 300});
            return;
        }
        queue(c, bytes);
        if (reply.closeAfter)
            c.closeWhenFlushed = true;
        // Comes after the reply was queued, so the client reads its answer before any media. A
        // status of 300 or more starts nothing.
        if (reply.startStream && reply.status < 300)
            beginStream(c);
        if (req.method == "PLAY" && reply.status < 300)
            beginRecording(c, req);
    }

    // Seconds of a clock=YYYYMMDDThhmmss[Z] text since 1970 (UTC fields).
    static double clockSeconds(const std::string& text)
    {
        // Gives -1 when the six fields cannot be read; a fraction or a Z after the seconds is
        // ignored. timegm reads the fields as UTC, so 19700102T000000Z gives 86400 whatever the
        // local time zone.
        int y, mo, d, h, mi, sec;
        if (std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2d", &y, &mo, &d, &h, &mi, &sec) != 6)
            return -1;
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = sec;
        return static_cast<double>(timegm(&tm));
    }

    // Chooses the first frame and the speed for a PLAY from its headers. It does nothing unless a
    // recording was set.
    void beginRecording(Conn& c, const Request& req)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (!hasRecording)
            return;
        const Recording& r = recording;
        std::string range = trim(req.header("Range"));
        // Speed is preferred over Scale. A value that is zero, negative or unreadable plays at
        // normal speed, which also keeps the division in pumpRecording() from dividing by zero.
        std::string speedText = req.header("Speed");
        if (speedText.empty())
            speedText = req.header("Scale");
        double speed = speedText.empty() ? 1.0 : std::atof(speedText.c_str());
        if (!(speed > 0))
            speed = 1.0;
        // Without a usable Range, a connection that has played before goes on where it stopped,
        // and a new one starts at frame 0.
        std::size_t pos = c.recStarted ? c.recPos : 0;
        double start = -1;
        if (range.compare(0, 4, "npt=") == 0) {
            start = std::atof(range.c_str() + 4);
        } else if (range.compare(0, 6, "clock=") == 0) {
            double from = clockSeconds(range.substr(6));
            double zero = clockSeconds(r.startClock);
            // Clock times become seconds from the start of the recording: with startClock at
            // 12:00:00, a range from 12:00:10 gives 10.
            if (from >= 0 && zero >= 0)
                start = from - zero;
        } else if (range.compare(0, 5, "byte=") == 0) {
            std::uint64_t byte = std::strtoull(range.c_str() + 5, nullptr, 10);
            std::uint64_t offset = 0;
            pos = 0;
            // Finds the frame that contains the byte. With two frames of 100 bytes, byte 99 gives
            // frame 0 and byte 100 gives frame 1. An offset past the end gives frames.size(), so
            // the recording ends at once.
            while (pos < r.frames.size() && offset + r.frames[pos].size() <= byte)
                offset += r.frames[pos++].size();
        }
        if (start >= 0) {
            pos = 0;
            // Takes the first frame at or after the wanted time: with times 0, 0.04 and 0.08, a
            // start of 0.05 gives frame 2. The small margin keeps rounding from skipping a frame
            // that lies exactly at the start.
            while (pos < r.times.size() && r.times[pos] + 1e-9 < start)
                ++pos;
        }
        c.recPos = pos;
        c.recSpeed = speed;
        c.recStarted = true;
        c.recActive = true;
        c.recDue = nowUs();
        recordingPlays.push_back(RecordingPlay{static_cast<int>(pos), speed});
        changed.notify_all();
    }

    // Adds the recording's frames due by now; the next due time.
    std::int64_t pumpRecording(Conn& c, std::int64_t now)
    {
        // INT64_MAX means no timer is needed, so it drops out when run() takes the smallest due
        // time.
        if (!c.recActive)
            return INT64_MAX;
        bool over = false;
        {
            std::lock_guard<std::mutex> g(mutex);
            const Recording& r = recording;
            // Frames go out on the first track's interleaved channel, or on channel 0 when there
            // is none.
            int channel = c.tracks.empty() || c.tracks[0].rtpChannel < 0 ? 0 : c.tracks[0].rtpChannel;
            // Like a device writing to its socket: no more is queued while
            // the connection has not taken what is pending, so a PAUSE stops
            // the recording within the socket buffers.
            if (c.out.size() - c.outOff >= kRecordingPendingBytes)
                return INT64_MAX;  // the connection's POLLOUT wakes the loop
            while (c.recActive && c.recDue <= now && c.recPos < r.frames.size()
                   && c.out.size() - c.outOff < kRecordingPendingBytes) {
                const std::string& p = r.frames[c.recPos];
                // Each frame gets a '$', the channel and a four-byte length, most significant byte
                // first: 300 bytes are written as 00 00 01 2C.
                std::string head;
                head.push_back('$');
                head.push_back(static_cast<char>(channel));
                std::uint32_t n = static_cast<std::uint32_t>(p.size());
                for (int sh = 24; sh >= 0; sh -= 8)
                    head.push_back(static_cast<char>(n >> sh));
                queue(c, head);
                queue(c, p);
                streamed += static_cast<std::int64_t>(p.size());
                ++recordingSent;
                ++c.recPos;
                // The next time is counted from the previous due time and not from now, so a late
                // pass does not slow the recording down. A step of 0.04 s at speed 2 adds 20 ms.
                if (c.recPos < r.frames.size() && c.recPos < r.times.size())
                    c.recDue += static_cast<std::int64_t>((r.times[c.recPos] - r.times[c.recPos - 1]) * 1e6 / c.recSpeed);
            }
            // Clearing recActive makes the end happen once per PLAY. It is also reached when the
            // start position was already past the last frame.
            if (c.recPos >= r.frames.size()) {
                c.recActive = false;
                over = r.fileOver;
                if (over)
                    ++fileOvers;
            }
            changed.notify_all();
        }
        // The end is announced by a GET_PARAMETER request from the device. It joins the same queue
        // after the last frame, so the client reads it once the media is through.
        if (over) {
            std::string body = "OffLine:File Over";
            std::string text = "GET_PARAMETER " + c.lastUrl + " RTSP/1.0\r\nCSeq: " + std::to_string(c.deviceCSeq++) +
                               "\r\n";
            {
                std::lock_guard<std::mutex> g(mutex);
                text += "Session: " + sessionId + "\r\n";
            }
            text += "Content-Type: text/parameters\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body;
            queue(c, text);
        }
        if (!c.recActive || c.out.size() - c.outOff >= kRecordingPendingBytes)
            return INT64_MAX;
        return c.recDue;
    }

    // Rewinds every track to its first packet, due now, so a PLAY after a PAUSE starts the streams
    // over. Tracks set up later are not included until the next call.
    void beginStream(Conn& c)
    {
        c.streaming = true;
        std::int64_t now = nowUs();
        for (TrackSetup& t : c.tracks) {
            t.position = 0;
            t.due = now;
        }
    }

    void handleAnswer(Conn& c, const std::string& text)
    {
        Answer a;
        a.connection = c.id;
        a.text = text;
        // The code stands after "RTSP/1.0 ", which is nine characters, so "RTSP/1.0 200 OK" gives
        // 200.
        a.status = std::atoi(text.c_str() + 9);
        Request tmp;
        // The status line is swapped for a made-up request line so that parseRequest can read the
        // headers for the CSeq. An answer whose headers fail to parse is still recorded.
        std::string fake = "X x RTSP/1.0" + text.substr(text.find("\r\n"));
        if (parseRequest(fake, tmp))
            a.cseq = tmp.cseq;
        std::lock_guard<std::mutex> g(mutex);
        answers.push_back(a);
        changed.notify_all();
    }

    // Cuts what arrived; false on a framing error.
    bool consume(Conn& c)
    {
        for (;;) {
            if (c.in.empty())
                return true;
            // Interleaved packets share the stream with messages: '$', a channel, a two-byte
            // length and the payload. 24 01 00 08 announces 8 bytes on channel 1, so 12 bytes are
            // removed. The payload is only counted, not kept.
            if (c.in[0] == '$') {
                if (c.in.size() < 4)
                    return true;
                std::size_t n = (static_cast<unsigned char>(c.in[2]) << 8) | static_cast<unsigned char>(c.in[3]);
                if (c.in.size() < 4 + n)
                    return true;
                {
                    std::lock_guard<std::mutex> g(mutex);
                    ++interleaved[static_cast<unsigned char>(c.in[1])];
                    changed.notify_all();
                }
                c.in.erase(0, 4 + n);
                continue;
            }
            std::size_t length = 0;
            int r = frameMessage(c.in, length);
            if (r < 0) {
                std::lock_guard<std::mutex> g(mutex);
                errors.push_back("framing error: " + c.in.substr(0, 64));
                changed.notify_all();
                return false;
            }
            // The rest stays in c.in until more bytes arrive.
            if (r == 0)
                return true;
            std::string text = c.in.substr(0, length);
            // Removed before the message is handled, so the next turn of the loop starts at the
            // following message.
            c.in.erase(0, length);
            // Text that starts with a version is a client's answer to a request from the device;
            // anything else is a request.
            if (text.compare(0, 5, "RTSP/") == 0)
                handleAnswer(c, text);
            else
                handleRequest(c, text);
        }
    }

    bool readConn(Conn& c)
    {
        char buf[16384];
        // Reads until nothing is left, because TLS can hold decrypted bytes that poll on the
        // socket does not show. Messages are cut afterwards, in one go.
        for (;;) {
            long n;
            if (c.ssl) {
                if (c.handshaking) {
                    int r = SSL_accept(c.ssl);
                    if (r == 1) {
                        // Goes on reading at once, since the client's first data may have arrived
                        // together with the end of the handshake.
                        c.handshaking = false;
                        continue;
                    }
                    int e = SSL_get_error(c.ssl, r);
                    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
                }
                n = SSL_read(c.ssl, buf, sizeof buf);
                if (n <= 0) {
                    int e = SSL_get_error(c.ssl, static_cast<int>(n));
                    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                        break;
                    return false;
                }
            } else {
                n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n == 0)
                    return false;
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        break;
                    return false;
                }
            }
            c.in.append(buf, static_cast<std::size_t>(n));
            // More than 1 MiB gathered before consume() gets to it closes the connection, which
            // bounds the memory one client can take.
            if (c.in.size() > (1u << 20))
                return false;
        }
        return consume(c);
    }

    void acceptAll()
    {
        for (;;) {
            // The listening socket does not block, so the loop takes every waiting client and
            // stops when accept has none left.
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Small writes leave at once instead of being joined by the system, which keeps
            // chunked writing visible to the client.
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::unique_ptr<Conn> c(new Conn());
            c->fd = fd;
            if (ctx) {
                c->ssl = SSL_new(ctx);
                SSL_set_fd(c->ssl, fd);
                c->handshaking = true;
            }
            std::lock_guard<std::mutex> g(mutex);
            // Ids start at 1 and follow the accept order, and they are not reused, so an old id
            // cannot reach a newer connection.
            c->id = nextConnId++;
            ++accepted;
            conns.push_back(std::move(c));
            changed.notify_all();
        }
    }

    // Adds every packet due by now; the next due time of the connection.
    std::int64_t pump(Conn& c, std::int64_t now)
    {
        std::int64_t next = INT64_MAX;
        if (!c.streaming)
            return next;
        std::lock_guard<std::mutex> g(mutex);
        // Due times stand still while the device is silent, so packets missed meanwhile are sent
        // in quick succession once it speaks again.
        if (silent)
            return next;
        for (std::size_t k = 0; k < c.tracks.size(); ++k) {
            auto it = streams.find(static_cast<int>(k));
            if (it == streams.end() || it->second.packets.empty())
                continue;
            const Stream& s = it->second;
            TrackSetup& t = c.tracks[k];
            int sent = 0;
            // At most 256 packets per track in one pass, so a track far behind does not hold up
            // the other connections. What remains is still due, which makes the next poll return
            // at once.
            while (t.due <= now && t.position < s.packets.size() && sent < 256) {
                std::string stamped;
                // A packet long enough gets the steady-clock time in nanoseconds written at
                // stampAt, eight bytes with the lowest first. This is done on a copy, so the
                // stored stream keeps its original bytes.
                if (s.stampAt != std::string::npos && s.stampAt + 8 <= s.packets[t.position].size()) {
                    stamped = s.packets[t.position];
                    std::uint64_t ns = static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
                    for (int b = 0; b < 8; ++b)
                        stamped[s.stampAt + b] = static_cast<char>(ns >> (8 * b));
                }
                const std::string& p = stamped.empty() ? s.packets[t.position] : stamped;
                c.stampedQueued = c.stampedQueued || !stamped.empty();
                if (t.rtpChannel >= 0) {
                    std::string head;
                    head.push_back('$');
                    // A channel listed for this packet overrides the one from SETUP; a negative or
                    // missing entry falls back to it.
                    int channel = t.position < s.channels.size() && s.channels[t.position] >= 0
                                      ? s.channels[t.position]
                                      : t.rtpChannel;
                    head.push_back(static_cast<char>(channel));
                    if (s.framing == Stream::Own) {
                        std::uint32_t n = static_cast<std::uint32_t>(p.size());
                        for (int sh = 24; sh >= 0; sh -= 8)
                            head.push_back(static_cast<char>(n >> sh));
                    } else {
                        head.push_back(static_cast<char>(p.size() >> 8));
                        head.push_back(static_cast<char>(p.size()));
                    }
                    // Header and packet are queued together or not at all, so the framing stays
                    // whole. With 8 MiB or more pending the packet is dropped, and the position
                    // still moves on to keep the stream on time.
                    if (c.out.size() - c.outOff < (8u << 20)) {
                        queue(c, head);
                        queue(c, p);
                    }
                } else if (t.clientPort > 0 && udpRtp >= 0) {
                    // Goes to the client's port on the loopback address, or to the multicast group
                    // when SETUP chose one.
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(static_cast<std::uint16_t>(t.clientPort));
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (!t.destination.empty())
                        ::inet_pton(AF_INET, t.destination.c_str(), &a.sin_addr);
                    ::sendto(udpRtp, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
                }
                streamed += static_cast<std::int64_t>(p.size());
                ++t.position;
                ++sent;
                if (t.position >= s.packets.size() && s.loop)
                    t.position = 0;
                // Adds the gap in front of the next packet. The first gap is normally 0, so a
                // looping stream waits at least 40 ms before it repeats: gaps of 0 and 33333 make
                // packets due at 0, 33333 and 73333.
                if (t.position < s.packets.size())
                    t.due += std::max<std::int64_t>(s.gapsUs[t.position], t.position == 0 ? 40000 : 0);
            }
            // A finished track that does not loop sets no due time.
            if (t.position < s.packets.size())
                next = std::min(next, t.due);
        }
        return next;
    }

    void run()
    {
        // OpenSSL writes with write(2): a client gone before its answer
        // must fail that write, not end the process (plain writes use
        // MSG_NOSIGNAL). Blocked on this thread only.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        std::vector<pollfd> fds;
        std::vector<Conn*> order;
        deviceThread = std::this_thread::get_id();
        while (running) {
            std::vector<std::function<void()>> todo;
            {
                std::lock_guard<std::mutex> g(mutex);
                // The list is taken out under the lock and run without it, because tasks lock the
                // mutex themselves. A task posted meanwhile waits for the next pass.
                todo.swap(tasks);
            }
            for (auto& t : todo)
                t();
            std::int64_t now = nowUs();
            // The loop sleeps at most 200 ms even when nothing is due.
            std::int64_t next = now + 200000;
            for (std::size_t i = 0; i < delayed.size();) {
                if (delayed[i].due <= now) {
                    // Copied first, because the erase below would invalidate a reference. i is not
                    // advanced then, since the next entry moves into its place.
                    Delayed d = delayed[i];
                    delayed.erase(delayed.begin() + static_cast<long>(i));
                    if (Conn* c = find(d.conn)) {
                        queue(*c, d.bytes);
                        if (d.closeAfter)
                            c->closeWhenFlushed = true;
                        if (d.startStream)
                            beginStream(*c);
                    }
                } else {
                    next = std::min(next, delayed[i].due);
                    ++i;
                }
            }
            fds.clear();
            order.clear();
            bool acceptNow;
            {
                std::lock_guard<std::mutex> g(mutex);
                acceptNow = accepting;
            }
            // The first three slots are fixed and connections follow from slot 3, so order[i]
            // belongs to fds[i + 3]. A descriptor of -1 is ignored by poll and keeps the numbering
            // when the device is not accepting; clients then wait in the listen backlog.
            fds.push_back(pollfd{wakeFd[0], POLLIN, 0});
            fds.push_back(pollfd{acceptNow ? listenFd : -1, POLLIN, 0});
            fds.push_back(pollfd{udpRtcp, POLLIN, 0});
            for (auto& up : conns) {
                Conn& c = *up;
                if (c.fd < 0)
                    continue;
                next = std::min(next, pump(c, now));
                // A send time is the time the packet leaves: stamped packets
                // do not wait behind the other connections' writes (a failed
                // write shows again after the poll, which closes).
                if (c.stampedQueued && !c.handshaking)
                    flush(c);
                c.stampedQueued = false;
                next = std::min(next, pumpRecording(c, now));
                short ev = POLLIN;
                if (c.outOff < c.out.size() || c.handshaking) {
                    // While a chunk delay runs, only the timer is used. Asking for POLLOUT would
                    // return at once on a writable socket and keep the loop spinning.
                    if (c.nextWriteUs > now)
                        next = std::min(next, c.nextWriteUs);
                    else
                        ev |= POLLOUT;
                }
                fds.push_back(pollfd{c.fd, ev, 0});
                order.push_back(&c);
            }
            // Rounded up to whole milliseconds, so 1500 microseconds wait 2 ms; rounding down
            // would wake the loop before anything is due. A time already past gives 0.
            int timeoutMs = static_cast<int>(std::max<std::int64_t>(0, (next - now + 999) / 1000));
            ::poll(fds.data(), fds.size(), timeoutMs);
            if (fds[0].revents & POLLIN) {
                char buf[256];
                // Empties the pipe, otherwise the next poll would return at once for a wake-up
                // already served.
                while (::read(wakeFd[0], buf, sizeof buf) > 0) {
                }
            }
            if (fds[1].revents & POLLIN)
                acceptAll();
            if (fds[2].revents & POLLIN) {
                char buf[2048];
                while (::recv(udpRtcp, buf, sizeof buf, 0) > 0) {
                    std::lock_guard<std::mutex> g(mutex);
                    ++interleaved[-1];
                    changed.notify_all();
                }
            }
            for (std::size_t i = 0; i < order.size(); ++i) {
                Conn& c = *order[i];
                short re = fds[i + 3].revents;
                bool ok = true;
                // Errors and hang-ups go through the read as well, which finds the failure and
                // leads to the close below.
                if (re & (POLLIN | POLLERR | POLLHUP))
                    ok = readConn(c);
                if (ok)
                    ok = flush(c);
                if (!ok)
                    closeConn(c);
            }
            // Writes queued by reads and pumps go out at once.
            for (Conn* c : order)
                if (c->fd >= 0 && c->outOff < c->out.size() && !c->handshaking && !flush(*c))
                    closeConn(*c);
            // Closed connections are removed only here, when no pointer from order or a task is in
            // use any more.
            std::lock_guard<std::mutex> g(mutex);
            conns.erase(std::remove_if(conns.begin(), conns.end(),
                                       [](const std::unique_ptr<Conn>& c) { return c->fd < 0; }),
                        conns.end());
        }
        for (auto& c : conns)
            closeConn(*c);
        conns.clear();
    }
};

Server::Server() : Server(Options()) {}

Server::Server(const Options& options) : m_impl(new Impl())
{
    m_impl->options = options;
}

Server::~Server()
{
    stop();
}

bool Server::start()
{
    Impl& d = *m_impl;
    // A second start while running changes nothing and reports success.
    if (d.running)
        return true;
    if (!d.open())
        return false;
    // Must be set before the thread exists, because its loop ends as soon as it reads false.
    d.running = true;
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

void Server::stop()
{
    Impl& d = *m_impl;
    if (d.running) {
        // The flag is cleared first, then the poll is woken to notice it, and the descriptors are
        // closed only after the join, when the thread no longer uses them. Do not call this from a
        // handler: the device thread cannot join itself.
        d.running = false;
        d.wake();
        d.thread.join();
    }
    // Runs even if the thread never started, so a failed open() is cleaned up too. Descriptors are
    // reset to -1, which makes a second stop harmless.
    for (int* fd : {&d.listenFd, &d.wakeFd[0], &d.wakeFd[1], &d.udpRtp, &d.udpRtcp})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (d.ctx) {
        SSL_CTX_free(d.ctx);
        d.ctx = nullptr;
    }
}

// The port really bound, also when the options asked for 0; before the first start it is 0.
std::uint16_t Server::port() const
{
    return m_impl->boundPort;
}

std::string Server::url(const std::string& path) const
{
    return "rtsp://127.0.0.1:" + std::to_string(port()) + path;
}

// Replaces an earlier handler for the same method, matched with its exact letter case. The handler
// runs on the device thread, so while it works no other connection is served.
void Server::onMethod(const std::string& method, Handler handler)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->handlers[method] = std::move(handler);
}

// Gives the method back to the built-in answer, with its login check.
void Server::removeMethod(const std::string& method)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->handlers.erase(method);
}

// Meant to be called from a handler that wants the standard reply, perhaps to alter it. For SETUP
// it also adds a track to the connection, so a second call for one request would add a second
// track.
Reply Server::builtIn(const Request& request)
{
    // Handlers run on the device thread, where the connection lives.
    Impl& d = *m_impl;
    Conn* c = nullptr;
    for (auto& up : d.conns)
        if (up->id == request.connection)
            c = up.get();
    std::lock_guard<std::mutex> g(d.mutex);
    if (!d.checkAuth(request))
        return d.challengeReply(false);
    return d.answer(request, c);
}

void Server::setSdp(const std::string& sdp)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->sdp = sdp;
}

void Server::setPublic(const std::string& methods)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->publicMethods = methods;
}

void Server::setSessionTimeout(int seconds)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->sessionTimeout = seconds;
}

void Server::setSessionId(const std::string& id)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->sessionId = id;
}

void Server::setTransportProfile(const std::string& profile)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->profile = profile;
}

void Server::setAuth(const AuthConfig& auth)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->auth = auth;
}

// Remembers the nonce being replaced, and only that one, so a client still using it is told it is
// stale.
void Server::renewNonce(const std::string& nonce)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->oldNonce = m_impl->auth.nonce;
    m_impl->auth.nonce = nonce;
}

Reply Server::challenge() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->challengeReply(false);
}

bool Server::authorized(const Request& request) const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->checkAuth(request);
}

// Replaces the stream for the track even during play. A track already playing keeps its packet
// index and goes on from there in the new packets.
void Server::setStream(int track, const Stream& stream)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->streams[track] = stream;
}

void Server::setSilent(bool silent)
{
    {
        std::lock_guard<std::mutex> g(m_impl->mutex);
        m_impl->silent = silent;
    }
    // Ends a sleeping poll, so media that became due during the silence does not wait for the
    // timeout.
    m_impl->wake();
}

void Server::setWriteChunking(std::size_t chunkBytes, int delayMs)
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->chunkBytes = chunkBytes;
    m_impl->chunkDelayMs = delayMs;
}

// Connections already playing keep their frame index and go on in the new recording; a new PLAY is
// needed to choose another position.
void Server::setRecording(const Recording& recording)
{
    {
        std::lock_guard<std::mutex> g(m_impl->mutex);
        m_impl->recording = recording;
        m_impl->hasRecording = true;
    }
    m_impl->wake();
}

std::vector<RecordingPlay> Server::recordingPlays() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->recordingPlays;
}

int Server::recordingFramesSent() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->recordingSent;
}

int Server::fileOverSent() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->fileOvers;
}

void Server::setAccepting(bool accepting)
{
    {
        std::lock_guard<std::mutex> g(m_impl->mutex);
        m_impl->accepting = accepting;
    }
    // The loop must build its poll list again before the change takes effect.
    m_impl->wake();
}

namespace {

// Runs fn on the device thread and waits for its result.
template <class T>
T onDevice(Server::Impl& d, std::function<T()> fn)
{
    // On the device thread itself, waiting would block the very loop that should run the task, so
    // handlers get a direct call.
    if (std::this_thread::get_id() == d.deviceThread)
        return fn();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    T result{};
    d.post([&] {
        T r = fn();
        std::lock_guard<std::mutex> g(m);
        result = r;
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
    return result;
}

} // namespace

// Queues a request from the device to the client and returns its CSeq, which can be matched with
// the cseq of a recorded Answer; -1 means no such open connection. The default URL is used until
// the client has sent a request.
long Server::sendRequest(const std::string& method, const Headers& headers, const std::string& body,
                         const std::string& contentType, int connection)
{
    Impl& d = *m_impl;
    return onDevice<long>(d, [&, method, headers, body, contentType, connection]() -> long {
        Conn* c = d.find(connection);
        if (!c)
            return -1;
        long cseq = c->deviceCSeq++;
        std::string text = method + " " + (c->lastUrl.empty() ? url() : c->lastUrl) + " RTSP/1.0\r\nCSeq: " +
                           std::to_string(cseq) + "\r\n";
        {
            std::lock_guard<std::mutex> g(d.mutex);
            text += "Session: " + d.sessionId + "\r\n";
        }
        for (const auto& h : headers)
            text += h.first + ": " + h.second + "\r\n";
        if (!body.empty())
            text += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        d.queue(*c, text);
        return cseq;
    });
}

// Bytes go out unchanged behind whatever is already queued, so malformed or partial messages can
// be sent. True means queued, not yet written.
bool Server::sendRaw(const std::string& bytes, int connection)
{
    Impl& d = *m_impl;
    return onDevice<bool>(d, [&d, bytes, connection]() {
        Conn* c = d.find(connection);
        if (!c)
            return false;
        d.queue(*c, bytes);
        return true;
    });
}

// Closes at once; bytes still queued for the client are lost.
bool Server::closeConnection(int connection)
{
    Impl& d = *m_impl;
    return onDevice<bool>(d, [&d, connection]() {
        Conn* c = d.find(connection);
        if (!c)
            return false;
        d.closeConn(*c);
        return true;
    });
}

// Works without a PLAY, but sends only on tracks that a SETUP has already added.
bool Server::startStreaming(int connection)
{
    Impl& d = *m_impl;
    return onDevice<bool>(d, [&d, connection]() {
        Conn* c = d.find(connection);
        if (!c)
            return false;
        d.beginStream(*c);
        return true;
    });
}

// Stops the streams only; a recording in progress goes on.
bool Server::stopStreaming(int connection)
{
    Impl& d = *m_impl;
    return onDevice<bool>(d, [&d, connection]() {
        Conn* c = d.find(connection);
        if (!c)
            return false;
        c->streaming = false;
        return true;
    });
}

// Counts every connection ever accepted, also those closed since.
int Server::connectionCount() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->accepted;
}

int Server::openConnections() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->accepted - m_impl->closedCount;
}

// An empty method asks for the total. These counts do not depend on the record option, unlike
// requests().
int Server::requestCount(const std::string& method) const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    if (method.empty())
        return m_impl->requestTotal;
    auto it = m_impl->requestByMethod.find(method);
    return it == m_impl->requestByMethod.end() ? 0 : it->second;
}

// Returns a copy, so the caller can read it while the device thread goes on adding.
std::vector<Request> Server::requests() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->requests;
}

std::vector<Answer> Server::answers() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->answers;
}

// Channel -1 gives the number of datagrams received on the RTCP socket.
int Server::interleavedCount(int channel) const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    auto it = m_impl->interleaved.find(channel);
    return it == m_impl->interleaved.end() ? 0 : it->second;
}

// Counts media bytes of streams and recordings, without the interleaved headers.
std::int64_t Server::bytesStreamed() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->streamed;
}

std::vector<std::string> Server::protocolErrors() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->errors;
}

namespace {

// The predicate runs with the mutex held, so it must read Impl's fields directly; a Server getter
// would lock the same mutex again. The result is the predicate's value when the wait ends, so a
// condition already met returns true at once.
template <class Pred>
bool waitFor(Server::Impl& d, int timeoutMs, Pred pred)
{
    std::unique_lock<std::mutex> lock(d.mutex);
    return d.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

} // namespace

// The count is a total since the start or the last clearRequests(), not a number of further
// requests.
bool Server::waitForRequests(int count, int timeoutMs, const std::string& method) const
{
    Impl& d = *m_impl;
    return waitFor(d, timeoutMs, [&] {
        if (method.empty())
            return d.requestTotal >= count;
        auto it = d.requestByMethod.find(method);
        return it != d.requestByMethod.end() && it->second >= count;
    });
}

bool Server::waitForAnswers(int count, int timeoutMs) const
{
    Impl& d = *m_impl;
    return waitFor(d, timeoutMs, [&] { return static_cast<int>(d.answers.size()) >= count; });
}

bool Server::waitForConnections(int count, int timeoutMs) const
{
    Impl& d = *m_impl;
    return waitFor(d, timeoutMs, [&] { return d.accepted >= count; });
}

// Counts closes from either side, those made by closeConnection() included.
bool Server::waitForClosed(int count, int timeoutMs) const
{
    Impl& d = *m_impl;
    return waitFor(d, timeoutMs, [&] { return d.closedCount >= count; });
}

bool Server::waitForInterleaved(int channel, int count, int timeoutMs) const
{
    Impl& d = *m_impl;
    return waitFor(d, timeoutMs, [&] {
        auto it = d.interleaved.find(channel);
        return it != d.interleaved.end() && it->second >= count;
    });
}

// Resets the list and both counters together, so the waits count from zero again. Connection,
// interleaved and byte counts and the errors are kept.
void Server::clearRequests()
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    m_impl->requests.clear();
    m_impl->answers.clear();
    m_impl->requestTotal = 0;
    m_impl->requestByMethod.clear();
}

} // namespace RtspSim
