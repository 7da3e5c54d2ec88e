// One HTTP exchange with a device on behalf of the application: a CGI GET,
// a GET carrying the device's web session cookie, or a multipart upload.
// A 401 gets one authenticated retry (Digest when offered, else Basic) on a
// new connection; a 302 to "https://" reconnects over TLS (five times at
// most). The body goes to the application's data callback as it arrives, one
// call per read, with a chunked transfer coding taken off.
#ifndef LUMASTREL_API_CGCLIENT_H
#define LUMASTREL_API_CGCLIENT_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "api/ChunkedDecoder.h"
#include "api/DataStream.h"
#include "infra/Function.h"
#include "infra/Mutex.h"
#include "netframework/NetHandler.h"

// (handle, status, progress, bytes, length, user). Status 200 or 1 carries
// body bytes; any other status is the final notice of the exchange.
typedef Orvane::Infra::TFunction6<void, intptr_t, int, double, const char*, int, intptr_t>
    CGIDataProc;

class CCGClient : public Orvane::NetFramework::CNetHandler
{
public:
    enum
    {
        STATE_FIRST = 0,         // connecting, or first request sent
        STATE_FIRST_PARTIAL = 2, // first request partly sent
        STATE_RETRY = 3,         // authenticated retry due or sent
        STATE_RETRY_PARTIAL = 4, // retry partly sent
        STATE_DONE = 5,          // answer complete
        STATE_FAILED = 6,
    };
    enum { MODE_POST = 0, MODE_CGI = 1, MODE_HTTP = 2 };

    // Statuses of the data callback besides the HTTP codes.
    enum
    {
        STATUS_FOREIGN_OUTPUT = -1,
        STATUS_RETRY_CONNECT = 0,
        STATUS_FAILED_BODY = 1,
        STATUS_AUTH_REFUSED = 2,
        STATUS_BUILD = 3,
        STATUS_OUTPUT_TIMEOUT = 4,
        STATUS_INPUT_TIMEOUT = 5,
        STATUS_SOCKET = 6,
    };

    // Request and receive buffers hold at most this much (plus a NUL).
    static constexpr int REQUEST_LIMIT = 0x7FFFF;
    static constexpr int RECV_LIMIT = 0x80000;

    CCGClient();

    // Each stores its arguments and starts the connection; false when no
    // address can be made of the host or the connect fails at once (the
    // caller then calls Close).
    bool startCgiRequest(const char* host, unsigned port, const char* user, const char* password,
                         const char* url, CGIDataProc proc, intptr_t userValue);
    bool startHttpRequest(const char* host, unsigned port, const char* user, const char* password,
                          const char* url, const char* session, CGIDataProc proc,
                          intptr_t userValue);
    bool startPostRequest(const char* host, unsigned port, const char* user, const char* password,
                          const char* url, const char* fileName, const unsigned char* body,
                          unsigned bodyLength, const char* session, CGIDataProc proc,
                          intptr_t userValue);

    int handle_input(int handle) override;
    int handle_output(int handle) override;
    int handle_exception(int handle) override;
    int handle_input_timeout(int handle) override;
    int handle_output_timeout(int handle) override;
    int handle_close(Orvane::NetFramework::CNetHandler* handler) override;
    // Releases the socket; the reactor then deletes the object.
    void Close() override;

    // Request builders. Each returns the length written into m_request, or
    // -1 when the request cannot be built.
    int buildRequest();
    int buildRetry();

    // Exposed for the tests: the status of an answer's first line, the body
    // length of a header (-1 while incomplete; 0 for a chunked body) and
    // whether the header announces the chunked transfer coding.
    static int responseCode(const char* text, int length);
    static int parseHeader(const char* text, int length);
    static bool isChunked(const char* text, int length);
    // The port of a redirect to "https://" + host (":port" right behind the
    // host inside the answer), else 443.
    static unsigned redirectPort(const char* text, int length, const std::string& host);
    // The connect and answer time-outs in microseconds (5 s and 30 s);
    // tests shorten them.
    static void setTimeouts(int connectMicros, int answerMicros);

private:
    ~CCGClient() override;

    bool startCommon(const char* host, unsigned port, const char* user, const char* password,
                     const char* url, const char* session, CGIDataProc proc, intptr_t userValue);
    bool connectTo(const std::string& host, unsigned port);
    bool newStream();
    bool reconnect(unsigned port);
    int sendRequest();
    void releaseSocket();
    void finalNotice(int status, int length);
    void deliver();
    bool isOwnHandle(int handle) const;
    int endOnOwnHandle(int handle, int status);
    void onHeader();
    bool redirectTls();
    bool uploadParts(std::string& partHeader, std::string& trailer) const;
    int appendUpload(int headerLength, const std::string& partHeader, const std::string& trailer);
    int finishRequest(int length);
    bool decodeChunks(int from);
    bool bodyComplete() const;

    int m_state;
    CGIDataProc m_dataProc;
    CDataStream m_stream;
    std::string m_userName;
    std::string m_password;
    std::string m_url;
    std::string m_host;
    unsigned m_port;
    char* m_request;
    int m_requestLen;
    unsigned char* m_body;
    int m_bodyLen;
    char* m_recvBuf;
    int m_recvFill;
    int m_received;
    int m_expected;
    int m_phase;
    int m_headerLen;
    intptr_t m_userValue;
    int m_sentCount;
    int m_mode;
    std::string m_session;
    std::string m_fileName;
    std::map<std::string, std::pair<std::string, std::string> > m_uploadTypes;
    int m_https;
    int m_redirects;  // TLS redirects followed in this exchange
    // The chunked transfer coding of a 200 body, decoded as it arrives.
    bool m_chunked;
    CChunkedDecoder m_chunks;
    // The request on the current connection is out; a further writable
    // event sends nothing.
    bool m_requestSent;

    // Callbacks of an old and a new socket can overlap around a retry or a
    // redirect, and Close comes from the application's thread.
    Orvane::Infra::CMutex m_mutex;
    bool m_closed;
};

#endif
