/*
 * Runs the client end of a two-way talk over HTTP: it connects by TCP or TLS, posts one request,
 * answers at most one authentication challenge, then exchanges length-prefixed audio on the same
 * connection. With TCP, start only begins the connect and handle_output sends the request later;
 * with TLS, start does both itself. From then on the channel made in bindChannel calls back with
 * answers, media and errors, and sendData is refused until a 200 has arrived. m_mutex guards the
 * proc and the started and stopped flags, m_requestMutex the credentials and challenge. Failures
 * reach the user as one invalid frame through deliver.
 */
#include "streamapp/HttpTalkbackClientSession.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "component/ComponentHelper.h"
#include "infra/LastError.h"
#include "netframework/NetError.h"
#include "netframework/SockAddrStorage.h"
#include "netframework/SockStream.h"
#include "netframework/SslStream.h"
#include "streamapp/HttpTalkbackStreamSeparator.h"
#include "streamapp/LogRedact.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/TransportChannelInterleave.h"

namespace Orvane {
namespace StreamApp {

using NetFramework::CSock;
using StreamSvr::CMediaFrame;
using StreamSvr::CStreamLog;
using StreamSvr::CTransportChannelInterleave;

namespace {

const char kInterfaceName[] = "Talkback";
// buildRequest takes the method and URI from around the first two spaces, and puts the
// Authorization header before the closing blank line, so both parts of this layout must stay.
const char kRequest[] =
    "POST /videotalk HTTP/1.1\r\n"
    "HOST: Talk Server/1.0\r\n"
    "User-Agent:Talk Client\r\n"
    "Connection: keep-alive\r\n"
    "Cache-Control: no-cache\r\n"
    "Content-Type: Auido/OVAV\r\n"
    "\r\n";
// Limits only the pending TCP connect; when it runs out, handle_output_timeout ends the attempt.
// The TLS branch of start does not use it.
const int kConnectTimeoutUs = 5000000;

// The last failure logged as a warning, by device: a restart makes a new
// session, and a device that keeps refusing is told once.
struct FailureBook
{
    // Guards the map, which sessions on different threads share.
    std::mutex mutex;
    // Key is the "address:port" text of m_peer, value the reason given last, so there is one entry
    // for each peer however many sessions it sees.
    std::map<std::string, std::string> last;
};

FailureBook& failureBook()
{
    static FailureBook* book = new FailureBook;  // outlives every static user
    return *book;
}

// Reads the socket error current at the time of the call, so it belongs right behind the operation
// that failed.
std::string connectError(const char* what)
{
    char text[128];
    return std::string(what) + ": " + NetFramework::errnoText(NetFramework::getSocketErrno(), text, sizeof text);
}

} // namespace

// Compares the reason with the last one for this peer: the first "connect timed out" is a warning,
// a second in a row only a debug line, and a different reason warns again. The lock is dropped
// before logging.
void CHttpTalkbackClientSession::failed(const std::string& why)
{
    bool again;
    {
        FailureBook& book = failureBook();
        std::lock_guard<std::mutex> lock(book.mutex);
        // operator[] makes an empty string for a new peer, which equals no real reason, so a first
        // failure counts as new.
        std::string& last = book.last[m_peer];
        again = last == why;
        last = why;
    }
    STREAMSVR_LOG_OBJ(again ? CStreamLog::levelDebug : CStreamLog::levelWarn, "talk to %s failed: %s\n",
                      m_peer.c_str(), why.c_str());
}

// Forgets the peer's last failure, so that the same reason is a warning again once a talk has
// worked in between.
void CHttpTalkbackClientSession::accepted()
{
    FailureBook& book = failureBook();
    std::lock_guard<std::mutex> lock(book.mutex);
    book.last.erase(m_peer);
}

// ---- The interface's own operations ------------------------------------------

bool ITalkback::stop()
{
    // Fallback for an operation that an implementation does not provide: it fails and leaves the
    // cause in the last error. The four operations below do the same.
    Infra::setLastError(Component::errorNotSupported);
    return false;
}

bool ITalkback::start(const char*, int, int)
{
    Infra::setLastError(Component::errorNotSupported);
    return false;
}

bool ITalkback::attachDataProc(DataProc)
{
    Infra::setLastError(Component::errorNotSupported);
    return false;
}

bool ITalkback::sendData(const char*, int)
{
    Infra::setLastError(Component::errorNotSupported);
    return false;
}

bool ITalkback::setAuth(const char*, const char*)
{
    Infra::setLastError(Component::errorNotSupported);
    return false;
}

// ---- Factory and registration ---------------------------------------------------

CHttpTalkbackClientSession::CFactory::CFactory()
{
    Component::Detail::CComponentHelper::registerFactory(this, kInterfaceName);
}

CHttpTalkbackClientSession::CFactory::~CFactory()
{
    Component::Detail::CComponentHelper::unregisterFactory(this, kInterfaceName);
}

// Null when out of memory. The session deletes itself in handle_close, so its user ends it with
// destroy() and not with delete.
ITalkback* CHttpTalkbackClientSession::CFactory::create()
{
    return new (std::nothrow) CHttpTalkbackClientSession;
}

void initStreamAppHttpTalkClientComponent()
{
    STREAMSVR_LOG(CStreamLog::levelInfo, "[StreamAppComponent] initStreamAppHttpTalkClientComponent \n");
    // Built on first use; its destructor at exit takes it out of the
    // registry, which itself is never destroyed.
    static std::once_flag once;
    static std::unique_ptr<CHttpTalkbackClientSession::CFactory> factory;
    // Later calls log again but keep the one factory, also when several threads arrive together.
    std::call_once(once, [] { factory.reset(new CHttpTalkbackClientSession::CFactory); });
}

// ---- Session ----------------------------------------------------------------------

CHttpTalkbackClientSession::CHttpTalkbackClientSession()
    : m_channel(nullptr), m_channelStopped(false), m_sockHandle(-1), m_started(false), m_stopped(false), m_broken(false),
      m_authTimes(0)
{
}

// Stops the channel before destroying it, because its callbacks point at this object. After an
// earlier stop() the first step does nothing.
CHttpTalkbackClientSession::~CHttpTalkbackClientSession()
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "~CHttpTalkbackClientSession()\n");
    stopChannel();
    if (CTransportChannelInterleave* channel = m_channel.exchange(nullptr))
        CTransportChannelInterleave::destroy(channel);
}

Infra::CVersion CHttpTalkbackClientSession::getVersion()
{
    return Infra::CVersion("CTaklbackImpl", 1, 0, 0, "$Rev$", "Mar 30 2018");
}

void CHttpTalkbackClientSession::destroy() { CNetHandler::Close(); }

int CHttpTalkbackClientSession::handle_close(CNetHandler*)
{
    // A data proc still running on another thread returns into this object.
    m_deliveries.wait();
    // Nothing may touch a member after this line.
    delete this;
    return 0;
}

// A null user name clears both values, so a password given without a user is dropped. The lock
// keeps buildRequest from seeing a new name with an old password.
bool CHttpTalkbackClientSession::setAuth(const char* userName, const char* password)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_auth.setUser(userName ? userName : "");
    m_auth.setPassword(userName && password ? password : "");
    return true;
}

bool CHttpTalkbackClientSession::attachDataProc(DataProc proc)
{
    if (proc.empty()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, " attach invalid proc\n");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proc = proc;
    return true;
}

// sockType 0 is TCP, 1 is TLS. True means that the connect is under way (TCP) or the request was
// handed over (TLS), not that the peer accepted the talk; that shows only when onCommand reads a
// 200.
bool CHttpTalkbackClientSession::start(const char* address, int port, int sockType)
{
    if (address == nullptr || port <= 0 || port > 65535) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "Invalid parameter!\n");
        return false;
    }
    // Set ahead of the first failed() call, which uses it as its key.
    m_peer = std::string(address) + ":" + std::to_string(port);
    NetFramework::CSockAddrStorage remote(address, static_cast<std::uint16_t>(port));
    if (sockType == 0)
        m_sock.reset(new (std::nothrow) NetFramework::CSockStream);
    else if (sockType == 1)
        m_sock.reset(new (std::nothrow) NetFramework::CSslStream);
    // An empty pointer here comes from an unknown sockType or from a failed allocation.
    if (!m_sock || m_sock.get() == nullptr) {
        m_sock.reset();
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "Invalid option:%d !\n", sockType);
        return false;
    }
    if (m_sock->GetType() == CSock::SOCK_TYPE_STREAM) {
        NetFramework::CSockStream* tcp = static_cast<NetFramework::CSockStream*>(m_sock.get());
        if (!remote.IsValid() || tcp->Connect(remote) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "connect failed! remote_ip: %s, port: %d\n", address, port);
            failed(remote.IsValid() ? connectError("connect failed") : std::string("no such address"));
            return false;
        }
        // Stored before registering, since an event may come at once on another thread and the
        // handlers ignore a handle that differs from m_sockHandle.
        m_sockHandle = tcp->GetHandle();
        if (RegisterSock(*tcp, WRITE_MASK | EXCEPT_MASK, kConnectTimeoutUs) < 0) {
            m_sockHandle = -1;
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "connect failed! remote_ip: %s, port: %d\n", address, port);
            return false;
        }
    } else {
        NetFramework::CSslStream* tls = static_cast<NetFramework::CSslStream*>(m_sock.get());
        if (!remote.IsValid() || tls->Connect(remote) < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "connect failed! remote_ip: %s, port: %d\n", address, port);
            failed(remote.IsValid() ? connectError("TLS connect failed") : std::string("no such address"));
            return false;
        }
        // The channel gets the socket and the session lets go of it, so stop() and the connect
        // handlers find no m_sock in a TLS session.
        Memory::TSharedPtr<CSock> sock = m_sock;
        m_sock.reset();
        bindChannel(sock);
        if (sendRequest() < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "send request to server failed\n");
            return false;
        }
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "CHttpTalkbackClientSession::start\n");
    return true;
}

// Makes the channel and hands it the connected socket. If none can be created m_channel stays
// null, which the sendRequest that follows reports as -1.
void CHttpTalkbackClientSession::bindChannel(const Memory::TSharedPtr<CSock>& sock)
{
    CTransportChannelInterleave* channel = CTransportChannelInterleave::create();
    if (channel == nullptr)
        return;
    channel->addInterleaveChannel(0);
    // All callbacks are set before the socket is, so that no early input finds one missing.
    channel->setMediaCallback(
        StreamSvr::CTransportChannel::MediaProc(&CHttpTalkbackClientSession::onMedia, this));
    channel->setCommandCallback(
        CTransportChannelInterleave::CommandProc(&CHttpTalkbackClientSession::onCommand, this));
    channel->setExceptionCallback(
        CTransportChannelInterleave::ExceptionProc(&CHttpTalkbackClientSession::on_exception, this));
    // Published before receiving starts: an answer may come at once.
    m_channel = channel;
    channel->setInterleaveChannelSock(sock, 1);
    StreamSvr::IStreamSeparator* separator = new (std::nothrow) CHttpTalkbackStreamSeparator;
    if (separator)
        channel->setStreamSeparator(separator, 1);
    // A stop that came meanwhile did not see the channel.
    bool stopped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopped = m_stopped;
    }
    if (stopped)
        stopChannel();
}

// May be called from stop(), bindChannel and the destructor; the exchange lets one of them
// through. The channel is tested first, so a call made before there is a channel does not use up
// the single stop.
void CHttpTalkbackClientSession::stopChannel()
{
    CTransportChannelInterleave* channel = m_channel.load();
    if (channel && !m_channelStopped.exchange(true))
        channel->stop();
}

// The first request goes out plain. Once a 401 has raised m_authTimes, the same text gets an
// Authorization header; if no value can be computed, it goes out plain again.
std::string CHttpTalkbackClientSession::buildRequest()
{
    std::string request(kRequest);
    std::lock_guard<std::mutex> lock(m_requestMutex);
    if (m_authTimes <= 0)
        return request;
    // For "POST /videotalk HTTP/1.1" first is 4 and second is 15, which gives the method "POST"
    // and the 10 characters "/videotalk" as URI.
    std::size_t first = request.find(' ');
    std::size_t second = first == std::string::npos ? first : request.find(' ', first + 1);
    if (first == std::string::npos || first == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "url_start: %p invalid \n", static_cast<const void*>(nullptr));
        return request;
    }
    if (second == std::string::npos || second == first + 1) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "url_end: %p invalid \n", static_cast<const void*>(nullptr));
        return request;
    }
    m_auth.setChallenge(m_challenge);
    m_auth.setUri(request.substr(first + 1, second - first - 1));
    m_auth.setMethodText(request.substr(0, first));
    std::string value;
    if (!m_auth.getAuthorization(value) || value.empty())
        return request;
    std::size_t end = request.rfind("\r\n\r\n");
    if (end == std::string::npos) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "start_pos invalid \n");
        return request;
    }
    // Replaces only the first CRLF of the closing pair. The new text ends in its own CRLF, and the
    // one left behind it forms the blank line that ends the headers.
    request.replace(end, 2, "\r\nAuthorization: " + value + "\r\n");
    return request;
}

// Needs bindChannel to have run. 0 says that the request was handed to the channel, not that it
// was delivered.
int CHttpTalkbackClientSession::sendRequest()
{
    std::string request = buildRequest();
    CTransportChannelInterleave* channel = m_channel.load();
    CMediaFrame frame(static_cast<std::uint32_t>(request.size()), CMediaFrame::memPacket);
    if (!frame.valid() || channel == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                          "Invalid frame, maybe insufficient packet memory pool or NUll pointer(%p)\n",
                          static_cast<void*>(channel));
        return -1;
    }
    frame.setBuffer(request.data(), static_cast<std::uint32_t>(request.size()));
    channel->sendCommand(frame);
    return 0;
}

// Sends one block of audio as a single frame. Before the 200 and after stop() the data is dropped
// and the result is false.
bool CHttpTalkbackClientSession::sendData(const char* data, int length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelInfo,
                              "since talk have't been started or talk has been stopped, data will be dropped\n");
            return false;
        }
    }
    // The upper limit leaves room for the 6 header bytes, so the frame size still fits a signed
    // 32-bit integer.
    if (data == nullptr || length <= 0 || length > 0x7FFFFFFF - 6) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid talk data: %p, %d\n", static_cast<const void*>(data), length);
        return false;
    }
    // Header and audio in one frame: one write, the same bytes on the wire.
    const std::uint32_t n = static_cast<std::uint32_t>(length);
    CMediaFrame frame(6 + n, CMediaFrame::memPacket);
    if (!frame.valid() || frame.getBuffer() == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid pkt, packet pool is insufficient\n");
        return false;
    }
    // A '$', channel 0, then the audio length as 4 big-endian bytes, where RTSP interleaving has
    // 2. For 320 bytes of audio: 24 00 00 00 01 40 in hex, and a frame of 326 bytes.
    const std::uint8_t head[6] = {'$', 0, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    // Relies on setBuffer appending: the audio goes behind these 6 bytes.
    frame.setBuffer(head, sizeof head);
    frame.setBuffer(data, n);
    CTransportChannelInterleave* channel = m_channel.load();
    if (channel == nullptr)
        return true;
    if (channel->sendMedia(frame, 0, 1) < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "sendMedia: %p, send audio data failed\n", static_cast<void*>(channel));
        return false;
    }
    return true;
}

// Ends the session for good: m_stopped is not cleared again, so a late connect sends no request
// and a late 200 does not start the talk. Flags and proc change under one lock, before the channel
// is stopped, so a delivery that begins afterwards finds no proc.
bool CHttpTalkbackClientSession::stop()
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "end the talk now..\n");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = false;
        m_stopped = true;
        m_proc = DataProc();
    }
    // From inside the data proc the receive round is still running: the
    // destructor stops the channel once that round has ended.
    if (!m_deliveries.runningHere())
        stopChannel();
    m_deliveries.wait();
    // Takes a TCP socket that may still be waiting for its connect off the net handler.
    if (m_sock && m_sock->IsValid() && m_sock->GetType() == CSock::SOCK_TYPE_STREAM)
        RemoveSock(*m_sock);
    return true;
}

// Passes a frame to the user's proc. An invalid frame means a break, and several paths can report
// the same one.
void CHttpTalkbackClientSession::deliver(const Stream::CMediaFrame& frame)
{
    // Lets only the first invalid frame through; valid frames leave the flag alone. The flag is
    // set before the proc is looked up, so a break that finds no proc is used up as well.
    if (!frame.valid() && m_broken.exchange(true))
        return;
    // Entered before the proc is read: a stop that clears it after the
    // read finds this call running.
    Infra::CCallGate::CCall call(m_deliveries);
    DataProc proc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_proc.empty())
            return;
        // Copied so that the call runs without m_mutex: a proc that calls stop() would otherwise
        // lock the same mutex twice.
        proc = m_proc;
    }
    proc(frame);
}

// Common end of a failed TCP connect: unregisters the socket, clears m_sockHandle so that further
// events for it are ignored, then reports the break. The -1 is passed on as the handler's result.
int CHttpTalkbackClientSession::connectFailed(int handle)
{
    if (m_sock && m_sock->GetHandle() == handle)
        RemoveSock(*m_sock);
    m_sockHandle = -1;
    deliver(Stream::CMediaFrame());
    return -1;
}

// Runs when the connecting TCP socket becomes writable. A connect status of -2 is a failure, any
// other nonzero value means still waiting, and 0 goes on to send the request.
int CHttpTalkbackClientSession::handle_output(int handle)
{
    if (!m_sock || handle < 0 || handle != m_sockHandle)
        return 0;
    NetFramework::CSockStream* tcp = static_cast<NetFramework::CSockStream*>(m_sock.get());
    int status = tcp->GetConnectStatus();
    if (status == -2) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "connect failed.\n");
        failed(connectError("connect failed"));
        return connectFailed(handle);
    }
    if (status != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "connecting...\n");
        return 0;
    }
    if (!tcp->IsValid())
        return 0;
    // The net handler lets go of the socket before the channel starts to receive on it, so the two
    // do not both watch it.
    RemoveSock(*tcp);
    m_sockHandle = -1;
    {
        // A stop() during the connect ends here, before a request is sent.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return 0;
    }
    int fd = tcp->Detach();
    tcp->Attach(fd);
    bindChannel(m_sock);
    if (sendRequest() < 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "send request to server failed\n");
        deliver(Stream::CMediaFrame());
        return -1;
    }
    return 0;
}

int CHttpTalkbackClientSession::handle_exception(int handle)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "handle_exception\n");
    if (!m_sock || handle < 0 || handle != m_sockHandle)
        return -1;
    NetFramework::CSockStream* tcp = static_cast<NetFramework::CSockStream*>(m_sock.get());
    // Adds the system's error text only if the socket itself reports the failure.
    failed(tcp->GetConnectStatus() == -2 ? connectError("connect failed") : std::string("connect failed"));
    return connectFailed(handle);
}

int CHttpTalkbackClientSession::handle_output_timeout(int handle)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "handle_output_timeout\n");
    if (!m_sock || handle < 0 || handle != m_sockHandle)
        return -1;
    // No error text here: the time ran out without the socket reporting one.
    failed("connect timed out");
    return connectFailed(handle);
}

// Handles the peer's answers to the request. It runs in the channel's callback and may send the
// second request from there.
void CHttpTalkbackClientSession::onCommand(CMediaFrame& frame)
{
    if (!frame.valid() || frame.getBuffer() == nullptr)
        return;
    const char* text = reinterpret_cast<const char*>(frame.getBuffer());
    std::size_t length = frame.size();
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "recv msg from server:%s\n", redactForLog(text, length).c_str());
    // The search is bounded by length, as the text need not end in a zero byte. An answer without
    // its closing blank line is ignored.
    if (!::memmem(text, length, "\r\n\r\n", 4))
        return;
    std::string challenge;
    switch (readTalkResponse(text, length, &challenge)) {
    case 200: {
        accepted();
        std::lock_guard<std::mutex> lock(m_mutex);
        // The answer may arrive after stop(); setting the flag then would let sendData through
        // again.
        if (!m_stopped)
            m_started = true;
        break;
    }
    case 403:
        failed("the device refused the talk (403)");
        deliver(Stream::CMediaFrame());
        break;
    // One retry: the first 401 stores the challenge, raises m_authTimes from 0 to 1 and sends
    // again; the second finds 1 and gives up.
    case 401: {
        int times;
        {
            // Released before sendRequest, because buildRequest takes the same mutex. The
            // challenge has to be stored by then, as it is read there.
            std::lock_guard<std::mutex> lock(m_requestMutex);
            m_challenge = challenge;
            times = m_authTimes;
            if (times < 1)
                ++m_authTimes;
        }
        if (times < 1) {
            if (sendRequest() < 0)
                deliver(Stream::CMediaFrame());
        } else {
            STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "Authenticate failed! aready tried %d times \n", times);
            failed("the device refused the credentials (401)");
            deliver(Stream::CMediaFrame());
        }
        break;
    }
    // Other status codes neither start the talk nor report a break.
    default:
        break;
    }
}

void CHttpTalkbackClientSession::onMedia(int channel, CMediaFrame& frame)
{
    // Only channel 0 carries the talk.
    if (channel != 0)
        return;
    if (frame.valid()) {
        // Marks the frame as audio for the proc; an invalid frame is left unmarked.
        frame.setType('A');
        frame.setChannel(static_cast<std::uint32_t>(channel));
    }
    // An invalid frame reaches the proc as an empty one (a break).
    deliver(frame.getFrame());
}

// The failure is recorded on every call, but the proc hears of it only if no break was delivered
// before and stop() has not cleared it.
void CHttpTalkbackClientSession::on_exception(int error)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "on_exception : err = %d\n", error);
    failed("connection lost (" + std::to_string(error) + ")");
    deliver(Stream::CMediaFrame());
}

}  // namespace StreamApp
}  // namespace Orvane
