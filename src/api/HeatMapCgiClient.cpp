/*
 * Runs one HTTP exchange as a state machine driven by socket callbacks: start connects,
 * handle_output sends the request, and handle_input collects the answer in one buffer and parses
 * it as it grows. The parser moves from the status line to the JSON description and then to the
 * binary block, reporting to the application's callback on the way. A 302 to a TLS target starts
 * the exchange again on a new socket. Handlers hold m_mutex while they call CloseConnect, which
 * locks it again, so the mutex must be re-entrant.
 */
#include "api/HeatMapCgiClient.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "api/CallbackGate.h"
#include "api/CGClient.h"
#include "infra/Log.h"
#include "netframework/Sock.h"
#include "netframework/SockAddrIPv4.h"
#include "netframework/SockAddrIPv6.h"
#include "utils/Base64.h"

using Orvane::Infra::CGuard;
using Orvane::NetFramework::CNetHandler;
using Orvane::NetFramework::CSockAddr;
using Orvane::NetFramework::CSockAddrIPv4;
using Orvane::NetFramework::CSockAddrIPv6;

#define HEATMAP_LOG(...) LUMA_LOG(Orvane::Infra::logLevelInfo, __VA_ARGS__)

namespace {

// Both time-outs are read when a socket is registered, so a change by setTimeouts applies to later
// registrations only.
std::atomic<int> g_connectTimeout(5000000);
// A device that stops sending would otherwise keep the object for ever.
std::atomic<int> g_answerTimeout(30000000);

// Searches by length rather than to a NUL, because the buffer may hold binary data. The check on
// end keeps a negative distance from turning into a huge size.
const char* findIn(const char* text, const char* end, const char* needle)
{
    if (end <= text)
        return nullptr;
    return static_cast<const char*>(
        memmem(text, static_cast<size_t>(end - text), needle, std::strlen(needle)));
}

// The description when the text is a JSON object whose "Length" is an
// integer between 0 and room.
bool parseDescription(const char* begin, const char* end, long room, Json::Value& out)
{
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(begin, end, value, false) || !value.isObject() || !value.isMember("Length"))
        return false;
    const Json::Value& length = value["Length"];
    // The type is checked first because isInt64 also accepts a real number with a whole value: 4
    // passes, while 4.0 and "4" are refused.
    if (length.type() != Json::intValue && length.type() != Json::uintValue)
        return false;
    if (!length.isInt64() || length.asInt64() < 0 || length.asInt64() > room)
        return false;
    out = value;
    return true;
}

bool parsesAsObject(const char* begin, const char* end)
{
    Json::Value value;
    Json::Reader reader;
    return reader.parse(begin, end, value, false) && value.isObject();
}

} // namespace

void CHeatMapCgiClient::setTimeouts(int connectMicros, int answerMicros)
{
    g_connectTimeout = connectMicros;
    g_answerTimeout = answerMicros;
}

// The two buffers take 1 MiB each and start zeroed, so one object costs a little over 2 MiB while
// its exchange lasts.
CHeatMapCgiClient::CHeatMapCgiClient()
    : m_requestSent(0), m_request(new char[BUFFER_SIZE]()), m_requestLen(0),
      m_recvBuf(new char[BUFFER_SIZE]()), m_recvFill(0), m_parseState(PARSE_STATUS),
      m_dataStart(0), m_userValue(0), m_port(0), m_requestDone(false), m_closed(false)
{
}

CHeatMapCgiClient::~CHeatMapCgiClient()
{
    delete[] m_request;
    delete[] m_recvBuf;
}

bool CHeatMapCgiClient::connectTo(int port, bool ipv4First)
{
    uint16_t p = static_cast<uint16_t>(port);
    CSockAddrIPv4 v4;
    CSockAddrIPv6 v6;
    bool ok4 = v4.SetAddr(m_host.c_str(), p) == 0 && v4.IsValid();
    bool ok6 = v6.SetAddr(m_host.c_str(), p) == 0 && v6.IsValid();
    if (!ok4 && !ok6)
        return false;
    // IPv6 is used only when the host gives no valid IPv4 address, as both callers pass true for
    // ipv4First.
    const CSockAddr& remote =
        (ok4 && (ipv4First || !ok6)) ? static_cast<const CSockAddr&>(v4) : v6;
    if (m_stream.Connect(remote) < 0)
        return false;
    // Cleared for each connection, so that after a redirect handle_output sends the request again.
    m_requestDone = false;
    return RegisterSock(m_stream.GetSocket(), WRITE_MASK, g_connectTimeout.load()) >= 0;
}

bool CHeatMapCgiClient::start(const char* host, const char* user, const char* password, int port,
                              const char* session, HeatMapDataProc proc, intptr_t userValue)
{
    // Held through the connect, so a callback on the newly registered socket waits until the setup
    // is complete. When start returns false it has neither closed nor deleted the object.
    CGuard g(m_mutex);
    m_parseState = PARSE_STATUS;
    m_dataStart = 0;
    m_dataProc = proc;
    m_userValue = userValue;
    // The session id goes into the request line: without one there is no request.
    if (host == nullptr || user == nullptr || password == nullptr || session == nullptr || m_closed)
        return false;
    m_host = host;
    m_userName = user;
    m_password = password;
    m_session = session;
    m_port = port;
    return connectTo(port, true);
}

// Joins user and password with a colon and encodes them: user a with password b gives a:b, sent as
// YTpi. The encoded text is read as a C string, so it must end in a NUL.
int CHeatMapCgiClient::buildRequest()
{
    std::string plain = m_userName + ":" + m_password;
    std::vector<char> credentials(
        static_cast<size_t>(Orvane::Infra::base64EncodeLen(static_cast<int>(plain.size()))));
    Orvane::Infra::base64Encode(credentials.data(),
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
    std::string hostLine = "Host:" + m_host;
    std::string authLine = std::string("Authorization: Basic ") + credentials.data();
    int n = std::snprintf(m_request, BUFFER_SIZE,
                          "Get /cgi-bin/RadiometryManager.cgi?action=notifyRadioData&sessionId=%s "
                          "HTTP/1.1\r\nConnection: keep-alive\r\n%s\r\n%s\r\n%s\r\n\r\n",
                          m_session.c_str(), hostLine.c_str(), authLine.c_str(),
                          "User-Agent:HTMLGET 1.0");
    // snprintf returns the length it needed without the NUL, so a result equal to BUFFER_SIZE
    // already means a truncated request.
    if (n < 0 || n >= BUFFER_SIZE) {
        std::memset(m_request, 0, BUFFER_SIZE);
        m_requestLen = 0;
        return -1;
    }
    m_requestLen = n;
    return n;
}

int CHeatMapCgiClient::handle_output(int handle)
{
    CGuard g(m_mutex);
    if (m_closed)
        return -1;
    // Events for a descriptor the stream no longer uses, such as the one replaced by a redirect,
    // are ignored without closing the object.
    if (!m_stream.IsValid() || handle != m_stream.GetHandle())
        return 0;
    if (!m_requestSent) {
        // A status of -1 leaves the socket registered and waits for another call, -2 ends the
        // exchange, and other values let the request go out.
        int status = m_stream.GetConnectStatus();
        if (status == -1)
            return 0;
        if (status == -2) {
            CloseConnect();
            return -1;
        }
        m_requestSent = 1;
    }
    if (m_requestDone)
        return 0;
    // An empty buffer means that nothing has been built for this connection yet. The m_requestDone
    // test above keeps a fully sent request from being built a second time.
    if (m_requestLen == 0 && buildRequest() < 0) {
        CloseConnect();
        return -1;
    }
    int n = m_stream.Send(m_request, m_requestLen);
    if (n < 0) {
        if (m_stream.IsValid())
            RemoveSockMask(m_stream.GetSocket(), WRITE_MASK | EXCEPT_MASK);
        CloseConnect();
        return -1;
    }
    // Keeps the unsent rest at the front for the next writable event: if 100 of 300 bytes went
    // out, 200 move down and m_requestLen becomes 200.
    std::memmove(m_request, m_request + n, static_cast<size_t>(m_requestLen - n));
    m_requestLen -= n;
    if (m_requestLen == 0) {
        m_requestDone = true;
        std::memset(m_recvBuf, 0, BUFFER_SIZE);
        m_recvFill = 0;
        // From here on only the answer matters, so the socket changes from write to read events
        // and gets the answer time-out instead of the connect one.
        RemoveSockMask(m_stream.GetSocket(), WRITE_MASK | EXCEPT_MASK);
        RegisterSock(m_stream.GetSocket(), READ_MASK | EXCEPT_MASK, g_answerTimeout.load());
    }
    return 0;
}

int CHeatMapCgiClient::handle_input(int handle)
{
    CGuard g(m_mutex);
    if (m_closed)
        return -1;
    if (!m_stream.IsValid() || handle != m_stream.GetHandle())
        return 0;
    if (!ReceiveCGIData()) {
        CloseConnect();
        return -1;
    }
    // ReceiveCGIData returns true even after it has closed the object itself, so m_closed decides
    // what is returned.
    return m_closed ? -1 : 0;
}

bool CHeatMapCgiClient::ReceiveCGIData()
{
    // One byte stays NUL behind the data.
    int room = BUFFER_SIZE - 1 - m_recvFill;
    // A full buffer is treated like a failed receive, so Recv is never asked for zero bytes.
    int n = room > 0 ? m_stream.Recv(m_recvBuf + m_recvFill, room) : -1;
    if (n < 0) {
        HEATMAP_LOG("[Lumastrel] ReceiveCGIData fail!\n");
        // Parses once more before closing, so a block that is already complete can still be
        // delivered. The callback may close the object, hence the test of m_closed below.
        CheckResponse();
        if (!m_closed) {
            if (m_stream.IsValid())
                RemoveSockMask(m_stream.GetSocket(), READ_MASK | EXCEPT_MASK);
            CloseConnect();
        }
        return true;
    }
    m_recvFill += n;
    return CheckResponse();
}

// The null description tells the application that this is a notice and not heat map data. Callers
// hold m_mutex, so the callback runs under the lock.
void CHeatMapCgiClient::notifyText(const char* text, int length)
{
    CCallbackGate::ApplicationScope scope;
    m_dataProc(reinterpret_cast<intptr_t>(this), text, static_cast<std::uint32_t>(length), nullptr,
               m_userValue);
}

// Returning true means carry on or wait for more bytes; false makes the caller close the
// connection.
bool CHeatMapCgiClient::checkStatus()
{
    const char* end = m_recvBuf + m_recvFill;
    // The status is judged on a whole first line only.
    if (findIn(m_recvBuf, end, "\r\n") == nullptr)
        return true;
    int code = CCGClient::responseCode(m_recvBuf, m_recvFill);
    HEATMAP_LOG("[Lumastrel]GetResponseCode = %d\n", code);
    if (code == 302) {
        if (m_stream.IsValid()) {
            RemoveSockMask(m_stream.GetSocket(), READ_MASK | WRITE_MASK | EXCEPT_MASK | TIMEOUT_MASK);
            RemoveSock(m_stream.GetSocket());
        }
        // Without a TLS target the exchange ends here.
        if (findIn(m_recvBuf, end, "https://") == nullptr) {
            m_stream.CloseStream();
            return false;
        }
        int port = static_cast<int>(CCGClient::redirectPort(m_recvBuf, m_recvFill, m_host));
        // The old socket closes once the new one has its own descriptor, so
        // the reactor never sees the descriptor it calls back for come back.
        Orvane::NetFramework::CSock* old = m_stream.ReleaseStream();
        m_stream.Create(CDataStream::STREAM_TLS, CDataStream::ModuleDirectory().c_str());
        std::memset(m_request, 0, BUFFER_SIZE);
        std::memset(m_recvBuf, 0, BUFFER_SIZE);
        // A zero length makes handle_output build a new request, and the zero fill drops the
        // redirect answer. The parse state is still PARSE_STATUS, so the next answer is read from
        // its first line.
        m_requestLen = 0;
        m_recvFill = 0;
        m_port = port;
        // The request goes out again once the new socket is writable.
        bool ok = connectTo(port, true);
        if (old != nullptr) {
            old->Close();
            delete old;
        }
        return ok;
    }
    if (code == 200) {
        // Until the closing script tag has arrived the state stays as it is, and a later receive
        // looks again.
        if (findIn(m_recvBuf, end, "</script>") != nullptr) {
            m_parseState = PARSE_DESCRIPTION;
            notifyText("200 OK", 6);
        }
        return true;
    }
    char text[16];
    // A status of 401, for example, is reported as the text "401" with length 3.
    int n = std::snprintf(text, sizeof(text), "%d", code);
    notifyText(text, n);
    return true;
}

bool CHeatMapCgiClient::checkDescription()
{
    const char* end = m_recvBuf + m_recvFill;
    const char* script = findIn(m_recvBuf, end, "</script>");
    if (script == nullptr)
        return true;
    // The 9 skips the closing script tag itself, so a brace inside the script before it is not
    // taken for the description.
    const char* open = static_cast<const char*>(
        std::memchr(script + 9, '{', static_cast<size_t>(end - (script + 9))));
    if (open == nullptr)
        return true;
    const char* first = static_cast<const char*>(
        std::memchr(open, '}', static_cast<size_t>(end - open)));
    if (first == nullptr)
        return true;
    // A flat description ends at its first '}'; one with a nested object at
    // the second.
    const char* close = first;
    // With {"Length":4,"A":{"B":1}} the text up to the first brace does not parse, so the second
    // one is taken. {"Length":4} parses at once and ends at its first.
    if (first - open + 1 > DESCRIPTION_LIMIT || !parsesAsObject(open, first + 1)) {
        close = static_cast<const char*>(
            std::memchr(first + 1, '}', static_cast<size_t>(end - (first + 1))));
        if (close == nullptr)
            return true;
    }
    if (close - open + 1 > DESCRIPTION_LIMIT)
        return false;
    const char* lineEnd = findIn(close + 1, end, "\r\n");
    if (lineEnd == nullptr)
        return true;
    int dataStart = static_cast<int>(lineEnd + 2 - m_recvBuf);
    // The block must fit behind the description with one byte left for the NUL: a dataStart of 200
    // leaves room for 1048375 bytes. A larger Length ends the exchange here instead of filling the
    // buffer.
    long room = static_cast<long>(BUFFER_SIZE - 1) - dataStart;
    if (!parseDescription(open, close + 1, room, m_info))
        return false;
    m_dataStart = dataStart;
    m_parseState = PARSE_DATA_START;
    return true;
}

// One receive may bring several parts of the answer, so the loop goes on as long as a step changes
// the state.
bool CHeatMapCgiClient::CheckResponse()
{
    for (;;) {
        int before = m_parseState;
        switch (m_parseState) {
        case PARSE_STATUS:
            if (!checkStatus())
                return false;
            break;
        case PARSE_DESCRIPTION:
            if (!checkDescription())
                return false;
            break;
        case PARSE_DATA_START:
            // At least four bytes must follow the description before Length is compared.
            if (m_recvFill - m_dataStart > 3)
                m_parseState = PARSE_DATA;
            break;
        case PARSE_DATA: {
            int length = m_info["Length"].asInt();
            // With a data start of 200 and a Length of 1000, the block goes out once m_recvFill
            // reaches 1200. Bytes beyond it are not passed on, and the false result closes the
            // connection.
            if (m_recvFill - m_dataStart >= length) {
                std::string description = Json::FastWriter().write(m_info);
                CCallbackGate::ApplicationScope scope;
                m_dataProc(reinterpret_cast<intptr_t>(this), m_recvBuf + m_dataStart,
                           static_cast<std::uint32_t>(length),
                           description.c_str(), m_userValue);
                return false;
            }
            break;
        }
        default:
            return false;
        }
        // A step that advanced looks at the same data again.
        if (m_parseState == before || m_closed)
            return true;
    }
}

// For this object's socket only: log, tell the application (when there is
// a text), and close.
int CHeatMapCgiClient::endOnOwnHandle(int handle, const char* logLine, const char* notice)
{
    CGuard g(m_mutex);
    if (m_closed)
        return -1;
    if (!m_stream.IsValid() || handle != m_stream.GetHandle())
        return 0;
    HEATMAP_LOG("%s", logLine);
    // The notice goes out before closing because it passes this object's address as the handle.
    if (notice != nullptr)
        notifyText(notice, static_cast<int>(std::strlen(notice)));
    CloseConnect();
    return -1;
}

int CHeatMapCgiClient::handle_exception(int handle)
{
    // Passes no notice, so a socket exception closes the exchange without a call to the
    // application.
    return endOnOwnHandle(handle, "[Lumastrel] handle_exception!\n", nullptr);
}

int CHeatMapCgiClient::handle_input_timeout(int handle)
{
    return endOnOwnHandle(handle, "[Lumastrel] handle_input_timeout!\n", "Timeout");
}

int CHeatMapCgiClient::handle_output_timeout(int handle)
{
    // Covers the time before the request is out, under the connect time-out set in connectTo.
    return endOnOwnHandle(handle, "[Lumastrel] handle_output_timeout!\n", "Timeout");
}

bool CHeatMapCgiClient::CloseConnect()
{
    HEATMAP_LOG("[Lumastrel] CloseConnect!\n");
    {
        CGuard g(m_mutex);
        // The socket leaves the reactor before the object is closed, so no further event should
        // find a handler that is going away. The inner block gives up its own lock before Close is
        // called.
        if (m_stream.IsValid())
            RemoveSock(m_stream.GetSocket());
    }
    Close();
    return true;
}

void CHeatMapCgiClient::Close()
{
    HEATMAP_LOG("[Lumastrel] Close!\n");
    {
        CGuard g(m_mutex);
        // From now on the handlers return -1 and start refuses to connect.
        m_closed = true;
    }
    CNetHandler::Close();
}

int CHeatMapCgiClient::handle_close(CNetHandler*)
{
    HEATMAP_LOG("[Lumastrel] handle_close!\n");
    // The destructor is private and this is where the object is freed, so it must come from new
    // and no member may be used afterwards.
    delete this;
    return 0;
}
