/*
 * Simulates a device on a loopback TCP port, with scripted answers, delays, refusals and stalls
 * for client tests. One thread polls the sockets, decodes requests, picks an answer from a handler
 * or the built-in rules, frames it and queues it for writing. The public methods change or read
 * the same state under one mutex and wake that thread through a pipe when its poll set may be out
 * of date. Call start before anything that needs a connection; stop joins the thread and closes
 * the sockets.
 */
#include "devsim/DevSim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <json/writer.h>
#include <openssl/evp.h>

namespace DevSim {

using Clock = std::chrono::steady_clock;

// Leaves the request unanswered: schedule queues nothing and the connection stays open.
Reply Reply::none()
{
    Reply r;
    r.omit = true;
    return r;
}

// Sends no bytes of its own, but output already queued still goes out before the connection
// closes.
Reply Reply::close()
{
    Reply r;
    r.omit = true;
    r.closeAfter = true;
    return r;
}

// The id and session may be left out of the JSON; frame fills them in when the reply is sent.
Reply Reply::of(const Json::Value& json)
{
    Reply r;
    r.json = json;
    return r;
}

namespace {

// The letter case matters: defaultAnswer hashes this text again, so lower-case digits would give
// another answer.
std::string md5UpperHex(const std::string& text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

// Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF and 0x100000001 becomes 1. A missing or
// non-integer value gives 0.
uint32_t low32(const Json::Value& v)
{
    if (v.isInt64())
        return static_cast<uint32_t>(static_cast<uint64_t>(v.asInt64()));
    if (v.isUInt64())
        return static_cast<uint32_t>(v.asUInt64());
    return 0;
}

// Looks a member up without inserting it and without throwing on a non-object. The result refers
// into v or to a shared null, so it must not outlive v.
const Json::Value& field(const Json::Value& v, const char* key)
{
    static const Json::Value null;
    if (!v.isObject())
        return null;
    const Json::Value* f = v.find(key, key + std::strlen(key));
    return f ? *f : null;
}

// Malformed requests may carry any type here; calling asString on an array or object would throw.
std::string text(const Json::Value& v)
{
    return v.isString() ? v.asString() : std::string();
}

bool endsWith(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    // The length test comes first because the subtraction would wrap for a shorter string.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

void setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The listener's accept queue as the kernel reports it for a listening
// socket: the connections waiting, and the most it holds before further
// handshakes are dropped (the queue is full once more than that wait).
bool acceptQueue(int listenFd, unsigned& waiting, unsigned& limit)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(listenFd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return false;
    // For a listening socket Linux reports the queue's length and limit in these two fields, which
    // mean something else on a connection.
    waiting = info.tcpi_unacked;
    limit = info.tcpi_sacked;
    return true;
}

// A non-blocking connect to the loopback port, waited for at most waitMs;
// the descriptor, or -1.
int connectLoopback(uint16_t port, int waitMs)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    setNonBlocking(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    bool connected = r == 0;
    // The handshake goes on in the background. Writability only says that it has ended, so
    // SO_ERROR is needed to tell success from refusal.
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, waitMs) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            connected = err == 0;
        }
    }
    if (!connected) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The fields declared after mu and cv are used with mu held. Methods that take a Conn reference
// may erase that connection, so callers look it up again by id before using it further.
struct Server::Impl
{
    struct Conn
    {
        int id = 0;
        int fd = -1;
        Decoder decoder;
        std::string out;
        // Bytes of out before this offset are already sent; the string is cleared once all of it
        // is.
        size_t outOff = 0;
        bool closeWhenFlushed = false;
        int loginStep = 0;  // 0 none, 1 challenged, 2 logged in
        int32_t session = 0;
        // Used only with chunked writing: no write happens before this time. The default lets the
        // first chunk go at once.
        Clock::time_point nextWrite;
    };
    // A reply waiting for its time. It names its connection by id, since the connection may be
    // gone by then, in which case the bytes are dropped.
    struct Timed
    {
        Clock::time_point when;
        uint64_t seq;
        int conn;
        std::string bytes;
        bool closeAfter;
    };

    Options options;
    int listenFd = -1;
    // Read end, then write end, of the pipe that interrupts poll.
    int wake[2] = {-1, -1};
    uint16_t boundPort = 0;
    std::thread thread;
    std::atomic<bool> running{false};

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::map<int, Conn> conns;
    // Ids start at 1 and are not reused. The poll list needs 0 for the pipe and -1 for the
    // listener.
    int nextId = 1;
    int accepted = 0;
    int closed = 0;
    std::vector<Request> requests;
    std::map<std::string, int> perMethod;
    int total = 0;
    std::map<std::string, Handler> handlers;
    Handler defaultHandler;
    LoginConfig login;
    bool keepAliveAnswered = true;
    bool accepting = true;
    bool readPaused = false;
    size_t chunk = 0;
    int chunkDelayMs = 0;
    std::vector<Timed> timed;
    uint64_t seq = 0;
    std::vector<std::string> errors;
    // Client ends of the connections that saturateBacklog makes to fill the accept queue.
    std::vector<int> fillers;
    // Kept after the fillers are closed, because their connections still wait in the accept queue
    // and have to be recognised there.
    std::set<uint16_t> fillerPorts;

    // One byte makes poll return early, so the device thread rebuilds its descriptors and timeout
    // from the changed state.
    void poke()
    {
        if (wake[1] >= 0) {
            char c = 1;
            ssize_t r = ::write(wake[1], &c, 1);
            (void)r;
        }
    }

    // ---- under mu ----
    Conn* find(int id)
    {
        // A negative id means the newest open connection: ids only grow and the map is sorted, so
        // it is the last entry.
        if (id < 0) {
            if (conns.empty())
                return nullptr;
            return &conns.rbegin()->second;
        }
        auto it = conns.find(id);
        return it == conns.end() ? nullptr : &it->second;
    }

    // An unknown id is ignored, so a connection is counted as closed once. References to it are
    // dangling afterwards.
    void closeConn(int id)
    {
        auto it = conns.find(id);
        if (it == conns.end())
            return;
        ::close(it->second.fd);
        conns.erase(it);
        ++closed;
        cv.notify_all();
    }

    // Sends what the socket takes now; the rest waits for a later call from run. With chunks of 10
    // bytes and a 50 ms delay, 25 bytes leave as 10, 10 and 5, at least 50 ms apart. The
    // connection may be closed and erased here.
    void flush(Conn& c)
    {
        while (c.outOff < c.out.size()) {
            size_t n = c.out.size() - c.outOff;
            if (chunk > 0) {
                if (Clock::now() < c.nextWrite)
                    return;
                n = std::min(n, chunk);
            }
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE and end the test process.
            ssize_t w = ::send(c.fd, c.out.data() + c.outOff, n, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return;
                closeConn(c.id);
                return;
            }
            c.outOff += static_cast<size_t>(w);
            if (chunk > 0) {
                c.nextWrite = Clock::now() + std::chrono::milliseconds(chunkDelayMs);
                // Leaves the loop rather than the method, so that the last chunk still reaches the
                // clean-up below.
                if (chunkDelayMs > 0)
                    break;
            }
        }
        // Also reached with nothing to send, which is how a close without bytes takes effect.
        if (c.outOff >= c.out.size()) {
            c.out.clear();
            c.outOff = 0;
            if (c.closeWhenFlushed)
                closeConn(c.id);
        }
    }

    void queueBytes(int connId, std::string bytes, int delayMs, bool closeAfter)
    {
        // A delayed reply comes back here with delay 0 when it is due. Undelayed ones queued in
        // the meantime overtake it.
        if (delayMs > 0) {
            timed.push_back({Clock::now() + std::chrono::milliseconds(delayMs), seq++, connId,
                             std::move(bytes), closeAfter});
            return;
        }
        Conn* c = find(connId);
        if (!c)
            return;
        c->out.append(bytes);
        if (closeAfter)
            c->closeWhenFlushed = true;
        // The first write is tried on the calling thread; c may no longer exist after this.
        flush(*c);
    }

    std::string frame(const Reply& r, const Json::Value* request, const Conn& c)
    {
        // Raw text goes out exactly as given, with zero for both numbers passed to the framing, so
        // malformed JSON can be sent too.
        if (!r.rawText.empty())
            return frameMessage(r.rawText, r.attachment, 0, 0, r.maxPayload, r.magic.c_str());
        Json::Value json = r.json;
        // Only an object, or null which becomes one, can take members. Values set by the script
        // are kept, so a test can answer with a wrong id or session.
        if (json.isObject() || json.isNull()) {
            if (!json.isMember("id") && request && field(*request, "id") != Json::Value())
                json["id"] = field(*request, "id");
            if (!json.isMember("session"))
                json["session"] = c.session;
        }
        Json::FastWriter writer;
        std::string text = writer.write(json);
        // Both numbers are read from the finished JSON, so a scripted id or session also reaches
        // the framing.
        return frameMessage(text, r.attachment, low32(field(json, "session")), low32(field(json, "id")),
                            r.maxPayload, r.magic.c_str());
    }

    void schedule(const Reply& r, const Request* req, int connId)
    {
        // The connection may have closed while a handler ran with mu released; the reply is then
        // dropped.
        Conn* c = find(connId);
        if (!c)
            return;
        if (r.omit) {
            if (r.closeAfter)
                queueBytes(c->id, std::string(), r.delayMs, true);
            return;
        }
        // Messages the server sends unasked have no request, so no id is added to them.
        queueBytes(c->id, frame(r, req ? &req->message.json : nullptr, *c), r.delayMs, r.closeAfter);
    }

    Reply loginReply(Conn& c, const Request& req)
    {
        const Json::Value& params = field(req.message.json, "params");
        Json::Value out;
        // A zero session starts the login over, even on a connection that was already challenged
        // or logged in.
        bool firstStep = c.loginStep == 0 || low32(field(req.message.json, "session")) == 0;
        // With the challenge turned off, a first request falls through to success without its user
        // or password being compared.
        if (firstStep && login.challenge) {
            c.loginStep = 1;
            c.session = login.session;
            // The challenge is formally a refusal; the client finds what it needs for its second
            // request in params.
            out["result"] = false;
            out["error"]["code"] = login.challengeCode;
            out["error"]["message"] = "Component error: login challenge!";
            out["params"]["encryption"] = login.encryption;
            out["params"]["realm"] = login.realm;
            out["params"]["random"] = login.random;
            out["session"] = login.session;
            return Reply::of(out);
        }
        bool ok = true;
        std::string user = text(field(params, "userName"));
        // The second request must carry the answer that fits the configured encryption. An
        // encryption name not listed here refuses every answer.
        if (!firstStep) {
            std::string expected;
            const std::string& enc = login.encryption;
            if (enc == "Default" || enc.empty())
                expected = defaultAnswer(login.user, login.password, login.realm, login.random);
            else if (enc == "Basic")
                expected = basicAnswer(login.user, login.password);
            else if (enc == "OldDigest")
                expected = login.oldDigest.empty() ? login.password : login.oldDigest;
            else
                ok = false;
            ok = ok && user == login.user && text(field(params, "password")) == expected;
        }
        // Set on refusal too, so later replies on this connection carry the session. The login
        // step is left as it was, so the client may answer the same challenge again.
        c.session = login.session;
        if (!ok) {
            out["result"] = false;
            out["error"]["code"] = login.refuseCode;
            out["error"]["message"] = "Login refused";
            out["params"]["error"] = user == login.user ? login.refuseReason : "UserNotValidt";
            out["session"] = login.session;
            return Reply::of(out);
        }
        c.loginStep = 2;
        out["result"] = true;
        // A negative interval stands for a device that reports none: params is then null.
        if (login.keepAliveInterval >= 0)
            out["params"]["keepAliveInterval"] = login.keepAliveInterval;
        else
            out["params"] = Json::Value();
        out["session"] = login.session;
        return Reply::of(out);
    }

    // Decides the answer; a scripted handler is returned in *handler to be
    // called with mu released.
    bool builtin(const Request& req, Reply& reply, Handler* handler)
    {
        // A handler registered for the exact method comes first and so can replace even the login.
        // Next come the built-in suffixes, then the default handler, then an error reply.
        auto h = handlers.find(req.method);
        if (h != handlers.end()) {
            *handler = h->second;
            return false;
        }
        Conn* c = find(req.connection);
        // The request may outlive its connection, for example when the peer closed right after
        // sending it.
        if (!c) {
            reply = Reply::none();
            return true;
        }
        if (endsWith(req.method, ".login")) {
            reply = loginReply(*c, req);
            return true;
        }
        if (endsWith(req.method, ".keepAlive")) {
            // Silence here lets a test see how the client notices a dead device.
            if (!keepAliveAnswered) {
                reply = Reply::none();
                return true;
            }
            Json::Value out;
            out["result"] = true;
            // Echoes the timeout the client asked for, or null if it sent none.
            out["params"]["timeout"] = field(field(req.message.json, "params"), "timeout");
            reply = Reply::of(out);
            return true;
        }
        if (endsWith(req.method, ".logout")) {
            Json::Value out;
            out["result"] = true;
            reply = Reply::of(out);
            return true;
        }
        if (defaultHandler) {
            *handler = defaultHandler;
            return false;
        }
        Json::Value out;
        out["result"] = false;
        out["error"]["code"] = -32601;
        out["error"]["message"] = "Method not found";
        reply = Reply::of(out);
        return true;
    }

    // ---- device thread ----
    void acceptAll()
    {
        // The listener is non-blocking, so accept fails once the queue is empty and ends the loop.
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = ::accept(listenFd, reinterpret_cast<sockaddr*>(&peer), &len);
            if (fd < 0)
                return;
            // Leftover fillers are dropped uncounted, or they would satisfy waitForConnections in
            // place of the real client.
            if (fillerPorts.count(ntohs(peer.sin_port))) {
                ::close(fd);
                continue;
            }
            setNonBlocking(fd);
            int one = 1;
            // Sends small writes at once instead of holding them for an acknowledgement, which
            // would blur the chunk timing.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn c;
            c.id = nextId++;
            c.fd = fd;
            conns.emplace(c.id, std::move(c));
            ++accepted;
            cv.notify_all();
        }
    }

    void readConn(Conn& c, std::vector<Request>& got)
    {
        char buf[65536];
        // At most 16 reads of 64 KiB, about 1 MiB, per pass, so one busy peer cannot starve the
        // others. What is left makes the next poll return at once.
        for (int round = 0; round < 16; ++round) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            if (n <= 0) {
                closeConn(c.id);
                return;
            }
            int r = c.decoder.feed(buf, static_cast<size_t>(n));
            Message m;
            // Messages completed before a protocol error are still recorded and answered to the
            // extent possible; the error is looked at afterwards.
            while (c.decoder.pop(m)) {
                Request req;
                req.connection = c.id;
                req.method = text(field(m.json, "method"));
                req.message = std::move(m);
                ++total;
                ++perMethod[req.method];
                // Copied for the tests to inspect before the original is moved into the list that
                // run answers.
                requests.push_back(req);
                got.push_back(std::move(req));
                m = Message();
            }
            cv.notify_all();
            if (r != Decoder::resultOk) {
                errors.push_back("connection " + std::to_string(c.id) + ": " + c.decoder.error());
                cv.notify_all();
                closeConn(c.id);
                return;
            }
        }
    }

    void run()
    {
        // The mutex is held through the whole loop except during poll and a scripted handler.
        std::unique_lock<std::mutex> lock(mu);
        while (running) {
            std::vector<pollfd> fds;
            // Runs parallel to fds and says whose descriptor each one is.
            std::vector<int> ids;
            fds.push_back({wake[0], POLLIN, 0});
            ids.push_back(0);
            if (accepting) {
                fds.push_back({listenFd, POLLIN, 0});
                ids.push_back(-1);
            }
            auto now = Clock::now();
            int timeoutMs = 1000;
            for (auto& kv : conns) {
                Conn& c = kv.second;
                // With reading paused the kernel's receive buffer fills up and the peer's sends
                // eventually stall.
                short ev = readPaused ? 0 : POLLIN;
                if (c.outOff < c.out.size()) {
                    // A pausing writer must not ask for POLLOUT: its socket is writable, so poll
                    // would return at once and spin. The timeout wakes it instead.
                    if (chunk > 0 && now < c.nextWrite) {
                        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.nextWrite - now).count();
                        // The cast rounds down, so 0.4 ms would become 0 and wake too early;
                        // adding 1 waits past the moment.
                        timeoutMs = std::min<int>(timeoutMs, static_cast<int>(ms) + 1);
                    } else {
                        ev |= POLLOUT;
                    }
                }
                fds.push_back({c.fd, ev, 0});
                ids.push_back(c.id);
            }
            for (const Timed& t : timed) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.when - now).count();
                // A reply already overdue gives a timeout of 0.
                timeoutMs = std::min<int>(timeoutMs, ms < 0 ? 0 : static_cast<int>(ms) + 1);
            }
            lock.unlock();
            ::poll(fds.data(), fds.size(), timeoutMs);
            lock.lock();
            if (!running)
                break;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                // Empties the pipe, or the next poll would return at once; the read end is
                // non-blocking, so this ends.
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
            }
            std::vector<Request> got;
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                if (ids[i] == -1) {
                    // Accepting may have been turned off while this poll ran.
                    if (accepting)
                        acceptAll();
                    continue;
                }
                // Another thread may have closed the connection during poll, so the id is looked
                // up afresh.
                Conn* c = find(ids[i]);
                if (!c)
                    continue;
                if (fds[i].revents & POLLIN)
                    readConn(*c, got);
                else if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    // Errors and hang-ups are reported even when no events were asked for, so a
                    // paused connection is still cleaned up.
                    closeConn(ids[i]);
                    continue;
                }
                // readConn may have erased the connection.
                c = find(ids[i]);
                if (c && (fds[i].revents & POLLOUT))
                    flush(*c);
            }
            // Chunked writers whose pause is over.
            if (chunk > 0) {
                // Ids are collected first because flush can erase from conns, which would break
                // the iteration.
                std::vector<int> due;
                for (auto& kv : conns)
                    if (kv.second.outOff < kv.second.out.size())
                        due.push_back(kv.first);
                for (int id : due)
                    if (Conn* c = find(id))
                        flush(*c);
            }
            // Delayed replies whose time has come, in time order.
            now = Clock::now();
            std::sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
                // The sequence number keeps replies due at the same instant in the order they were
                // queued.
                return a.when != b.when ? a.when < b.when : a.seq < b.seq;
            });
            while (!timed.empty() && timed.front().when <= now) {
                Timed t = std::move(timed.front());
                timed.erase(timed.begin());
                queueBytes(t.conn, std::move(t.bytes), 0, t.closeAfter);
            }
            for (const Request& req : got) {
                Reply reply;
                Handler handler;
                if (!builtin(req, reply, &handler)) {
                    // Released so that the handler can call the server's own methods. Further
                    // requests wait until it returns, since there is one device thread.
                    lock.unlock();
                    try {
                        reply = handler(req);
                    } catch (...) {
                        // An exception leaving this thread would end the process; the request is
                        // left unanswered instead.
                        reply = Reply::none();
                    }
                    lock.lock();
                }
                schedule(reply, &req, req.connection);
            }
        }
    }

    template <typename Pred>
    bool waitUntil(int timeoutMs, Pred pred) const
    {
        // The predicate runs with mu held, and its last value is returned, so a condition already
        // met returns at once and a timeout gives false.
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }
};

Server::Server() : Server(Options()) {}

Server::Server(const Options& options) : m_impl(new Impl)
{
    // No socket is opened before start.
    m_impl->options = options;
}

Server::~Server()
{
    stop();
}

bool Server::start()
{
    Impl& d = *m_impl;
    // Calling it again while running changes nothing and succeeds.
    if (d.running)
        return true;
    d.listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (d.listenFd < 0)
        return false;
    int one = 1;
    // Allows a fixed port to be bound again soon after an earlier run left connections in
    // TIME_WAIT.
    setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (d.options.receiveBuffer > 0)  // inherited by accepted sockets, window included
        setsockopt(d.listenFd, SOL_SOCKET, SO_RCVBUF, &d.options.receiveBuffer, sizeof d.options.receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(d.options.port);
    if (::bind(d.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(d.listenFd, d.options.backlog) != 0 || ::pipe(d.wake) != 0) {
        ::close(d.listenFd);
        d.listenFd = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    // With port 0 the system picks a free one, and this is how it becomes known.
    getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    d.boundPort = ntohs(addr.sin_port);
    setNonBlocking(d.listenFd);
    setNonBlocking(d.wake[0]);
    d.running = true;
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

// Handlers, settings, recorded requests and counters survive. Must not be called from a handler,
// because the device thread would then join itself.
void Server::stop()
{
    Impl& d = *m_impl;
    if (!d.running)
        return;
    {
        std::lock_guard<std::mutex> lock(d.mu);
        d.running = false;
    }
    d.poke();
    // Joined with mu free, since run needs it to leave its loop.
    d.thread.join();
    std::lock_guard<std::mutex> lock(d.mu);
    // Goes through closeConn so that these connections count as closed and waiters are woken.
    while (!d.conns.empty())
        d.closeConn(d.conns.begin()->first);
    for (int fd : d.fillers)
        ::close(fd);
    d.fillers.clear();
    ::close(d.listenFd);
    ::close(d.wake[0]);
    ::close(d.wake[1]);
    d.listenFd = d.wake[0] = d.wake[1] = -1;
}

uint16_t Server::port() const
{
    // 0 before the first successful start; it keeps its last value after stop.
    return m_impl->boundPort;
}

// Replaces an earlier handler for the method. It runs on the device thread, so what it shares with
// the test needs its own locking.
void Server::onMethod(const std::string& method, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->handlers[method] = std::move(handler);
}

// Later requests for the method get the built-in or default answer again.
void Server::removeMethod(const std::string& method)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->handlers.erase(method);
}

void Server::setDefaultHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->defaultHandler = std::move(handler);
}

void Server::setLogin(const LoginConfig& config)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    // Read afresh at each login request, so a change between challenge and answer decides how that
    // answer is judged.
    m_impl->login = config;
}

LoginConfig Server::login() const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->login;
}

void Server::setKeepAliveAnswered(bool answered)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->keepAliveAnswered = answered;
}

// While off, the listener stays open and the kernel still completes handshakes until its queue is
// full. Turning it on also closes the fillers.
void Server::setAccepting(bool accepting)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->accepting = accepting;
    if (accepting) {
        for (int fd : m_impl->fillers)
            ::close(fd);
        m_impl->fillers.clear();
    }
    m_impl->poke();
}

void Server::setReadPaused(bool paused)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->readPaused = paused;
    m_impl->poke();
}

// A chunk size of 0 turns chunking off; a negative delay counts as 0.
void Server::setWriteChunking(size_t chunkBytes, int delayMs)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->chunk = chunkBytes;
    m_impl->chunkDelayMs = delayMs < 0 ? 0 : delayMs;
    m_impl->poke();
}

int Server::saturateBacklog()
{
    // Otherwise the device thread would empty the queue as fast as it is filled.
    setAccepting(false);
    Impl& d = *m_impl;
    int made = 0;
    unsigned waiting = 0, limit = 0;
    // Filled by the kernel's own count, not by a connect that seems slow: on
    // a loaded machine a handshake into a queue with room can take long.
    while (made < 1024 && acceptQueue(d.listenFd, waiting, limit) && waiting <= limit) {
        // The loop ends at one more than the limit: with a limit of 2, three connections are made.
        const unsigned before = waiting;
        int fd = connectLoopback(d.boundPort, 10000);
        if (fd < 0)
            break;
        sockaddr_in local{};
        socklen_t len = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        {
            std::lock_guard<std::mutex> lock(d.mu);
            d.fillers.push_back(fd);
            d.fillerPorts.insert(ntohs(local.sin_port));
        }
        ++made;
        // The connect ends when the answer to the handshake arrives; the
        // listener queues the connection a little later.
        auto until = Clock::now() + std::chrono::seconds(10);
        // Without this wait the old count would be read again and one connection too many
        // attempted.
        while (acceptQueue(d.listenFd, waiting, limit) && waiting <= before && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return made;
}

bool Server::send(const Reply& reply, int connection)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    Impl::Conn* c = m_impl->find(connection);
    if (!c)
        return false;
    // Passing the id found now ties a delayed message to this connection, even if a newer one
    // opens before it is due. True means queued, not delivered.
    m_impl->schedule(reply, nullptr, c->id);
    m_impl->poke();
    return true;
}

bool Server::sendRaw(const std::string& bytes, int connection)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    Impl::Conn* c = m_impl->find(connection);
    if (!c)
        return false;
    // The bytes go out without framing, so broken or partial messages can be sent.
    m_impl->queueBytes(c->id, bytes, 0, false);
    m_impl->poke();
    return true;
}

bool Server::closeConnection(int connection)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    Impl::Conn* c = m_impl->find(connection);
    if (!c)
        return false;
    // Closes at once and drops unsent output, unlike a reply with closeAfter.
    m_impl->closeConn(c->id);
    m_impl->poke();
    return true;
}

Json::Value Server::notification(const std::string& method, const Json::Value& params,
                                 uint32_t callback, uint32_t sid)
{
    Json::Value n;
    n["method"] = method;
    // Null becomes an empty object so that SID can be added. With a non-zero sid, params must be
    // an object or null.
    n["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
    if (sid)
        n["params"]["SID"] = sid;
    if (callback)
        n["callback"] = callback;
    return n;
}

int Server::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    // Counts connections ever accepted, not those open now; fillers are left out.
    return m_impl->accepted;
}

int Server::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return static_cast<int>(m_impl->conns.size());
}

int Server::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->total;
}

int Server::requestCount(const std::string& method) const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    auto it = m_impl->perMethod.find(method);
    return it == m_impl->perMethod.end() ? 0 : it->second;
}

std::vector<Request> Server::requests() const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    // A copy, so the caller can go through it while more requests arrive.
    return m_impl->requests;
}

std::vector<std::string> Server::protocolErrors() const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->errors;
}

bool Server::waitForConnections(int count, int timeoutMs) const
{
    // Compares with the total since construction, so a second client needs a count of 2.
    return m_impl->waitUntil(timeoutMs, [&] { return m_impl->accepted >= count; });
}

bool Server::waitForRequests(int count, int timeoutMs, const std::string& method) const
{
    return m_impl->waitUntil(timeoutMs, [&] {
        // An empty method name waits on the requests of all methods together.
        if (method.empty())
            return m_impl->total >= count;
        auto it = m_impl->perMethod.find(method);
        return it != m_impl->perMethod.end() && it->second >= count;
    });
}

bool Server::waitForClosed(int count, int timeoutMs) const
{
    // Counts closes from either side, including those made by stop.
    return m_impl->waitUntil(timeoutMs, [&] { return m_impl->closed >= count; });
}

// Request counts start again from 0; the totals of accepted and closed connections are kept.
void Server::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->requests.clear();
    m_impl->perMethod.clear();
    m_impl->total = 0;
}

std::string Server::defaultAnswer(const std::string& user, const std::string& password,
                                  const std::string& realm, const std::string& random)
{
    // The inner hash covers user, realm and password; the outer one adds the challenge's random,
    // so the answer differs for each random.
    std::string first = md5UpperHex(user + ":" + realm + ":" + password);
    return md5UpperHex(user + ":" + random + ":" + first);
}

std::string Server::basicAnswer(const std::string& user, const std::string& password)
{
    std::string plain = user + ":" + password;
    // Four characters per started group of 3 bytes plus the NUL: 4 bytes need 8 + 1 = 9. The
    // resize below drops the NUL.
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

} // namespace DevSim
