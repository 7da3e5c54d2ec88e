#ifndef DEVSIM_DEVSIM_H
#define DEVSIM_DEVSIM_H

// A scriptable test device speaking the RPC frame on a loopback TCP port.
// One thread accepts, reads, answers and writes; the test thread scripts it
// through Server's methods, which are all thread-safe. Handlers run on the
// device thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "devsim/OvipCodec.h"

namespace DevSim {

struct Request
{
    int connection = 0;   // id of the connection it came on (1, 2, ...)
    Message message;      // text, attachment, packet headers, parsed JSON
    std::string method;   // "method", empty when absent
};

struct Reply
{
    Json::Value json;             // "id" and "session" are added unless present
    std::string attachment;
    int delayMs = 0;              // sent later; a later reply may overtake it
    bool omit = false;            // nothing is sent
    bool closeAfter = false;      // close the connection after (or instead of) it
    uint32_t maxPayload = kMaxPayload;  // smaller values force more packets
    std::string magic = "OVIP";
    std::string rawText;          // when set, sent as the text in place of json

    static Reply none();
    static Reply close();
    static Reply of(const Json::Value& json);
};

using Handler = std::function<Reply(const Request&)>;

struct LoginConfig
{
    std::string user = "admin";
    std::string password = "admin123";
    // "Default", "Basic", "OldDigest", "" (answered like "Default"), or any
    // other text, which no client can answer.
    std::string encryption = "Default";
    std::string realm = "Login to DevSim";
    std::string random = "1620841139";
    std::string oldDigest;        // expected "OldDigest" password; empty: the password
    bool challenge = true;        // false: the first login request succeeds
    int keepAliveInterval = 60;   // in the success reply's params; < 0: left out
    int32_t session = 0x12345678; // "session" handed out by the first reply
    int challengeCode = 401;
    int refuseCode = 1;           // "error"."code" of a refused second step
    std::string refuseReason = "PasswordNotValid";  // its "params"."error"
};

class Server
{
public:
    struct Options
    {
        uint16_t port = 0;   // 0: any free port on 127.0.0.1
        int backlog = 16;
        int receiveBuffer = 0;  // SO_RCVBUF of accepted connections; 0 keeps the default
    };

    Server();
    explicit Server(const Options& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool start();
    void stop();
    uint16_t port() const;

    // Scripting. A handler for a method replaces the built-in answer; the
    // built-ins answer "*.login" (two-step challenge), "*.keepAlive"
    // ("result" true, "params"."timeout" echoed) and "*.logout"; anything else
    // goes to the default handler (an "error" code -32601 unless set).
    void onMethod(const std::string& method, Handler handler);
    void removeMethod(const std::string& method);
    void setDefaultHandler(Handler handler);
    void setLogin(const LoginConfig& config);
    LoginConfig login() const;
    void setKeepAliveAnswered(bool answered);

    // Transport behaviour.
    void setAccepting(bool accepting);      // stop taking new connections
    void setReadPaused(bool paused);        // stop reading (client's sends back up)
    // Write at most chunkBytes per write, waiting delayMs between writes (0 restores).
    void setWriteChunking(size_t chunkBytes, int delayMs);
    // Fills the accept queue with idle connections so that a further connect
    // stays pending; accepting is turned off. Returns the number made.
    int saturateBacklog();

    // Pushing to a connection; connection -1 is the newest open one.
    bool send(const Reply& reply, int connection = -1);
    bool sendRaw(const std::string& bytes, int connection = -1);
    bool closeConnection(int connection = -1);
    static Json::Value notification(const std::string& method, const Json::Value& params,
                                    uint32_t callback, uint32_t sid);

    // Observation.
    int connectionCount() const;     // accepted so far
    int openConnections() const;
    int requestCount() const;
    int requestCount(const std::string& method) const;
    std::vector<Request> requests() const;
    std::vector<std::string> protocolErrors() const;  // frames the device refused
    bool waitForConnections(int count, int timeoutMs) const;
    bool waitForRequests(int count, int timeoutMs, const std::string& method = std::string()) const;
    bool waitForClosed(int count, int timeoutMs) const;  // connections ended so far
    void clearRequests();

    // The answer the built-in login expects for a second "Default" step.
    static std::string defaultAnswer(const std::string& user, const std::string& password,
                                     const std::string& realm, const std::string& random);
    static std::string basicAnswer(const std::string& user, const std::string& password);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace DevSim

#endif
