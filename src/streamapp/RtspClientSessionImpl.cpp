/*
 * Runs one RTSP session from connect to teardown. Init stores the target and opens the connection,
 * after which OPTIONS, DESCRIBE, SETUP and PLAY follow, the last two once Play is called.
 * sendMethod numbers a request and queues it in the state machine, while text from the connection
 * enters at onCommand and is sorted by recv_rtsp_msg into device requests, 401 challenges and
 * ordinary answers, which end in on_response. Progress and failure reach the owner as messages
 * through report. m_mutex guards the protocol data and is taken again by nested calls, so it must
 * be recursive; where m_connectMutex is needed as well, it is taken second. Shutdown goes through
 * close, then releaseResources, and handle_message closes the handler once the timers have
 * confirmed their end.
 */
#include "streamapp/RtspClientSessionImpl.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "netframework/NetError.h"
#include "netframework/SslStream.h"
#include "netframework/StrParser.h"
#include "platform/Clock.h"
#include "streamapp/LogRedact.h"
#include "streamapp/RtspMethod.h"
#include "streamapp/RtspReqParser.h"
#include "streamapp/RtspRspParser.h"
#include "streamapp/SessionAliveTimer.h"
#include "streamsvr/format/SdpParser.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/Transformat.h"
#include "streamsvr/session/OVSeparator.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportChannelInterleave.h"

// Binds each log line here to the application module; the level is one of the short names below.
#define APP_LOG(level, ...) STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_APP, level, __VA_ARGS__)

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

namespace {

enum
{
    kLevelDebug = CStreamLog::levelDebug,
    kLevelInfo = CStreamLog::levelInfo,
    kLevelWarn = CStreamLog::levelWarn,
    kLevelError = CStreamLog::levelError
};

// Posted to the session itself: a keep-alive tick asks for its request on
// a network thread (the timer's tick holds the shared timer's list lock).
const int kMsgSendAlive = 0x2001;
// In microseconds, so 5 s; it is cast to int for RegisterSock, which leaves room up to about 2147
// s.
const std::int64_t kConnectTimeoutUs = 5000000;
// In milliseconds, like nowMs(); onMessageTick compares the silence since the last activity with
// it.
const std::int64_t kMessageTimeoutMs = 10000;
// Redirects followed in one session; the next one ends it.
const int kMaxRedirects = 5;

// "OffLine:..." bodies of a device's GET_PARAMETER.
std::string scanPart(NetFramework::CStrParser& scanner, const char* delimiters, std::size_t cap)
{
    // The buffer holds 255 characters and the terminator, so cap must not exceed 255: the scanner
    // is given cap + 1 as its size. Callers use 127 and 255.
    char buf[256] = {0};
    int n = scanner.ConsumeSentence(delimiters, buf, static_cast<int>(cap + 1));
    return n > 0 ? std::string(buf) : std::string();
}

// Host and port of an rtsp:// URL for the "same host" test of a redirect.
std::string hostPort(const std::string& url)
{
    // Cuts out the part between the scheme and the first slash, drops the user part and makes the
    // port explicit. For example u:p@cam/live after the scheme becomes cam:554, and cam:8554/live
    // becomes cam:8554. Without a scheme the text is read from its start.
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find('/', start);
    std::string auth = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last @ is the one before the host, so a password that contains an @ is dropped whole.
    std::size_t at = auth.rfind('@');
    if (at != std::string::npos)
        auth = auth.substr(at + 1);
    // No port means 554.
    std::size_t close = auth.rfind(']');
    // A colon inside brackets belongs to an IPv6 address and is no port separator: in [a::b] the
    // last colon stands at 3, before the bracket at 5, so the default port is appended.
    std::size_t colon = auth.rfind(':');
    if (colon == std::string::npos || (close != std::string::npos && colon < close))
        auth += ":554";
    return auth;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

CRtspClientSessionImpl::CRtspClientSessionImpl(int transType)
    : m_transType(transType), m_packetType(StreamSvr::packetUnset), m_transChnTcp(nullptr),
      m_mediaSession(nullptr), m_info(new RtspInfo()), m_sdp(new StreamSvr::CSdpParser()), m_addressFamily(1),
      m_udpRecvBuffer(0), m_tcpRecvBuffer(0), m_announce(0), m_ownerId(0), m_sessionState(STATE_NEW),
      m_reqParser(new CRtspReqParser()), m_state(nullptr), m_videoTrack(-1), m_videoEncode(4), m_aliveMethod(-1),
      m_aliveInterval(-1), m_lastAliveCSeq(0), m_lastActivity(0), m_alivePending(false), m_aliveTimer(nullptr),
      m_msgTimer(nullptr), m_aliveTimerId(0), m_msgTimerId(0), m_resources(0), m_released(false), m_tries(0),
      m_retriedCSeq(0), m_authScheme(0), m_currentCSeq(0), m_redirects(0), m_rtpNonstandard(0), m_streamFlags(0),
      m_frameStateFlag(0), m_redirectNotice(0), m_encrypt(0), m_backChannel(false), m_described(false),
      m_talkFound(false), m_talkIndex(-1), m_talkClockRate(0), m_talkRtpmap(0), m_talkEncoding(4), m_talkChannelId(0),
      m_mediaKind(1), m_retiredChannel(nullptr),
      m_retiredMedia(nullptr)
{
    // sendMethod only queues at the machine. The machine gets this object so that it can hand back
    // the requests whose turn has come and the answers that it has matched.
    m_state = new CRtspStateMachine(this);
    // Starts the idle count at creation; from zero, the first timer tick would see a silence as
    // long as the monotonic clock has run.
    m_lastActivity = nowMs();
    APP_LOG(kLevelDebug, "Rtsp client session create!\n");
}

// Frees the parsers, the state machine and the current and retired media sessions. Timers are not
// touched: handle_message calls Close only after both have reported their end. Channels have their
// own release in destroy_channels.
CRtspClientSessionImpl::~CRtspClientSessionImpl()
{
    delete m_info;
    delete m_reqParser;
    delete m_state;
    delete m_sdp;
    mediaDestroy(m_mediaSession);
    mediaDestroy(m_retiredMedia);
    APP_LOG(kLevelDebug, "Rtsp client session closed!\n");
}

// Milliseconds of the monotonic clock, so setting the wall clock does not disturb the idle checks.
// 2500000000 ns give 2500.
std::int64_t CRtspClientSessionImpl::nowMs() const
{
    return static_cast<std::int64_t>(Platform::monotonicNanoseconds() / 1000000);
}

// Stores the credentials for later challenges; nothing is sent here. Both parts are cut to 127
// characters, the same limit the URL scan uses. A null password counts as empty, and a null user
// leaves the stored pair unchanged.
void CRtspClientSessionImpl::SetAuthrization(const char* user, const char* password)
{
    if (!user) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::SetAuthrization >>> invalid parameter.\n");
        return;
    }
    Infra::CGuard guard(m_mutex);
    m_auth.setUser(std::string(user).substr(0, 127));
    m_auth.setPassword(password ? std::string(password).substr(0, 127) : std::string());
}

// Sends one message to the owner. A failure clears the owner id under the same lock that reads it,
// so when two threads fail together only one message goes out, and nothing of any type is reported
// after it.
void CRtspClientSessionImpl::report(int type, std::uint32_t code)
{
    long id;
    {
        Infra::CGuard guard(m_ownerMutex);
        id = m_ownerId;
        if (type == MSG_RTSP_FAIL)
            m_ownerId = 0;
    }
    // Posted with the lock released, so that the owner's side can ask for failureText without
    // waiting on this call.
    if (id != 0)
        Notify(id, type, static_cast<long>(code));
}

// Reports a failure together with a readable reason. The first reason is kept and later ones are
// dropped, which matches report, where the first failure is the one delivered. The text is stored
// before the message goes out, so it is there when the owner asks.
void CRtspClientSessionImpl::fail(std::uint32_t code, const std::string& why)
{
    {
        Infra::CGuard guard(m_ownerMutex);
        if (m_failure.empty())
            m_failure = why;
    }
    report(MSG_RTSP_FAIL, code);
}

// Returns a copy taken under the lock. It is empty when the failure was sent by report alone,
// without a reason.
std::string CRtspClientSessionImpl::failureText()
{
    Infra::CGuard guard(m_ownerMutex);
    return m_failure;
}

// ---------------------------------------------------------------- initialisation

int CRtspClientSessionImpl::initClientRequest(const char* url, const MessageProc& proc, bool retire)
{
    // Prepares the session for one target: a media session, credentials split from the URL, and
    // the request data. retire is true only for a redirect, where the old media session has to
    // outlive the callback that is running and is destroyed in create_trans_channel.
    if (!url) {
        APP_LOG(kLevelInfo, "invalid parameter\n");
        return -1;
    }
    if (mediaCreate(retire) != 0) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::Init >>> create media session failed. \n");
        return -1;
    }

    std::string target(url);
    char user[128] = {0};
    char password[128] = {0};
    char rest[1024] = {0};
    // The count tells the URL forms apart, with examples after the scheme: u:p@cam gives 3, u:@cam
    // gives 1 and :p@cam gives 0. It is not enough by itself, since cam:554/live also fills two
    // fields, with cam as the user; the position of the @ is therefore checked as well.
    int n = std::sscanf(url, "rtsp://%127[^:]:%127[^@]@%1023s", user, password, rest);
    // The search starts at 8, one character past the seven of the scheme, so the slashes of the
    // scheme are not found. An @ counts only before the first path slash: cam/live?id=a@b has none
    // in its host part and stays as it is.
    std::size_t slash = target.size() > 8 ? target.find('/', 8) : std::string::npos;
    std::size_t at = target.size() > 8 ? target.find('@', 8) : std::string::npos;
    bool changed = false;
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        std::size_t userLength = std::strlen(user);
        if (n == 3 && user[0]) {
            SetAuthrization(user, password);
            target = std::string("rtsp://") + rest;
            changed = true;
        } else if (n == 1 && user[0] && target.compare(7 + userLength, 2, ":@") == 0) {
            // An empty password stops the first scan after the user, because a bracket conversion
            // needs at least one character. The user is already known, so this second scan only
            // has to find what follows the @.
            char whole[256] = {0};
            char tail[1024] = {0};
            if (std::sscanf(url, "rtsp://%255[^@]@%1023s", whole, tail) == 2) {
                SetAuthrization(user, "");
                target = std::string("rtsp://") + tail;
                changed = true;
            }
        }
    }
    if (!changed && n == 0) {
        // A count of 0 means that no user stands before the colon, or that the scheme did not
        // match. With both parts empty, :@cam is cut to cam and no credentials are stored.
        std::size_t empty = target.find(":@", 7);
        if (empty != std::string::npos) {
            target.erase(empty, 2);
        } else if (target.find("rtsp://:") != std::string::npos) {
            char pass[256] = {0};
            char tail[1024] = {0};
            // Only a password is given: :p@cam stores an empty user, which SetAuthrization accepts
            // because it is not null.
            if (std::sscanf(url, "rtsp://:%255[^@]@%1023s", pass, tail) == 2) {
                SetAuthrization("", pass);
                target = std::string("rtsp://") + tail;
            }
        }
    }
    std::memset(password, 0, sizeof password);

    // Taken only now because the steps above work on local copies. During a redirect the caller
    // already holds this lock.
    Infra::CGuard guard(m_mutex);
    m_msgProc = proc;
    m_info->url = target;
    m_info->userAgent = "Rtsp Client/3.0";
    // Starts from a blank record, so a redirect target without a given part does not inherit it
    // from the previous URL.
    m_urlInfo = RtspUrlInfo();
    parseUrl(target.c_str(), m_urlInfo);
    return 0;
}

// Prepares the target and then connects. The owner id is stored before connectPlain, because the
// connect can complete on a network thread before this call returns. An id of 0 is logged and the
// connect goes on, but report then has nobody to tell.
int CRtspClientSessionImpl::Init(const char* url, int fd, long ownerId, const MessageProc& proc)
{
    if (initClientRequest(url, proc, false) != 0) {
        APP_LOG(kLevelError, "init_client_request failed\n");
        return -1;
    }
    if (ownerId == 0) {
        APP_LOG(kLevelError, "ownerID is 0 \n");
    } else {
        Infra::CGuard guard(m_ownerMutex);
        m_ownerId = ownerId;
    }
    return connectPlain(fd);
}

// Opens the connection, or takes over one that is already open when fd is 0 or more. A new connect
// only starts here: 0 means that handle_output, handle_output_timeout or handle_exception will
// bring the result. Failures of this method itself are returned and not reported to the owner.
int CRtspClientSessionImpl::connectPlain(int fd)
{
    if (fd >= 0) {
        NetFramework::CSockStream* stream = new NetFramework::CSockStream();
        // The holder owns the stream from here on, so the failure path below frees it without
        // further code.
        Memory::TSharedPtr<NetFramework::CSock> holder(stream);
        if (stream->Attach(fd) != 0 || create_trans_channel(holder) != 0) {
            APP_LOG(kLevelError, "CRtspClientSessionImpl::Init >>> create_trans_channel failed. \n");
            return -1;
        }
        SendFirstCmd();
        return 0;
    }
    NetFramework::CSockAddrStorage address;
    std::string url;
    {
        Infra::CGuard guard(m_mutex);
        url = m_info->url;
    }
    if (url.empty() || m_reqParser->readUrlAddress(url.c_str(), address) != 0) {
        APP_LOG(kLevelError, "getIPFromUrl failed. \n");
        return -1;
    }
    // 2 stands for IPv6 and 1 for everything else. create_trans_channel sets it again from the
    // local address of the connected socket.
    m_addressFamily = address.GetFamily() == AF_INET6 ? 2 : 1;
    // Held until the socket is registered: handle_output takes the same lock, so a connect that
    // completes at once cannot be handled before the state and the registration are in place.
    Infra::CGuard guard(m_connectMutex);
    if (m_sock.Connect(address) != 0) {
        APP_LOG(kLevelError, "Connect failed. \n");
        return -1;
    }
    // A close that came first must win: overwriting its state would let the session start after
    // all.
    if (m_sessionState != STATE_CLOSED)
        m_sessionState = STATE_CONNECTING;
    // A socket becomes writable when its connect completes or fails, so one write event covers
    // both results and handle_output tells them apart.
    if (RegisterSock(m_sock, WRITE_MASK, static_cast<int>(kConnectTimeoutUs)) != 0) {
        APP_LOG(kLevelError, "Connect failed. \n");
        m_sock.Close();
        return -1;
    }
    return 0;
}

// Entry for both socket types. A plain socket is stripped to its descriptor and passed to the
// other Init; a TLS one goes straight into the channel, because its encryption state lives in the
// object and not in the descriptor.
int CRtspClientSessionImpl::Init(const char* url, int sockType, const Memory::TSharedPtr<NetFramework::CSock>& sock,
                                 long ownerId, const MessageProc& proc)
{
    if (sockType == CRtspClientSession::SockTcp) {
        int fd = -1;
        if (sock && sock->IsValid()) {
            // Read before Detach, because afterwards the descriptor no longer belongs to this
            // object.
            sock->GetLocalAddr(m_localAddr);
            fd = sock->Detach();
        }
        return Init(url, fd, ownerId, proc);
    }
    if (sockType != CRtspClientSession::SockTls) {
        APP_LOG(kLevelError, "socktype error. \n");
        return -1;
    }
    if (initClientRequest(url, proc, false) != 0) {
        APP_LOG(kLevelError, "init_client_request failed\n");
        return -1;
    }
    {
        Infra::CGuard guard(m_ownerMutex);
        m_ownerId = ownerId;
    }
    // A TLS socket brought by the caller is used as it is; only without one does this method look
    // up the address and connect by itself.
    Memory::TSharedPtr<NetFramework::CSock> holder = sock;
    if (!holder) {
        NetFramework::CSockAddrStorage address;
        std::string target;
        {
            Infra::CGuard guard(m_mutex);
            target = m_info->url;
        }
        if (target.empty() || m_reqParser->readUrlAddress(target.c_str(), address) != 0) {
            APP_LOG(kLevelError, "getIPFromUrl failed. \n");
            return -1;
        }
        m_addressFamily = address.GetFamily() == AF_INET6 ? 2 : 1;
        Memory::TSharedPtr<NetFramework::CSslStream> ssl(new NetFramework::CSslStream());
        // Connect and handshake block the caller, bounded by the stream's 5 s.
        if (ssl->Connect(address) != 0) {
            APP_LOG(kLevelError, "ssl rtsp connect failed! url: %s\n", redactForLog(target).c_str());
            return -1;
        }
        APP_LOG(kLevelInfo, "ssl rtsp connect success. \n");
        // A second reference beside the one passed to the channel; both point to the same stream.
        m_ssl = ssl;
        holder = Memory::TSharedPtr<NetFramework::CSock>(ssl);
    }
    if (create_trans_channel(holder) != 0) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::Init >>> create_trans_channel failed. \n");
        return -1;
    }
    // The connection is already up, so the first request goes out on the caller's thread instead
    // of from handle_output.
    SendFirstCmd();
    return 0;
}

// Called when the connecting socket becomes writable. 0 keeps the socket waiting; every other path
// returns -1, also on success, because by then the socket has been removed or handed on and there
// is nothing more to watch.
int CRtspClientSessionImpl::handle_output(int handle)
{
    if (m_sessionState == STATE_CLOSED)
        return -1;
    Memory::TSharedPtr<NetFramework::CSock> holder;
    int error = 0;
    {
        Infra::CGuard guard(m_connectMutex);
        // An event can arrive after close, or after a redirect has opened another socket; the
        // handle comparison drops such late ones.
        if (!m_sock.IsValid() || handle != m_sock.GetHandle())
            return -1;
        int status = m_sock.GetConnectStatus();
        // Read directly after the status call, before another system call can overwrite it.
        error = NetFramework::getSocketErrno();
        if (status == -1) {
            APP_LOG(kLevelWarn, "socket is connecting...!\n");
            return 0;
        }
        // Unregistered while the handle is still known; both branches below take it away from
        // m_sock.
        RemoveSock(m_sock);
        if (status != 0) {
            m_sock.Close();
        } else {
            // The connected handle moves to a stream that the channel will own. m_sock gives it
            // up, so a later close of the session does not close it a second time through m_sock.
            NetFramework::CSockStream* stream = new NetFramework::CSockStream();
            holder = Memory::TSharedPtr<NetFramework::CSock>(stream);
            stream->Attach(m_sock.Detach());
        }
    }
    // An empty holder marks the failed connect. The rest runs with m_connectMutex released:
    // SendFirstCmd takes m_mutex first and m_connectMutex second, and holding the latter here
    // would reverse that order.
    if (!holder) {
        std::string url;
        {
            Infra::CGuard guard(m_mutex);
            url = redactForLog(m_info->url);
        }
        // The owner reports the failure once; here it is a step.
        char text[128];
        APP_LOG(kLevelDebug, "rtsp connect failed! url: %s\n", url.c_str());
        fail(ERR_CONNECT, std::string("connect failed: ") + NetFramework::errnoText(error, text, sizeof text));
        return -1;
    }
    if (create_trans_channel(holder) != 0) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::Init >>> create_trans_channel failed. \n");
        report(MSG_RTSP_FAIL, ERR_CONNECT);
        return -1;
    }
    SendFirstCmd();
    return -1;
}

// Ends a connect that took longer than the registered time. The validity and handle test under the
// lock lets only one of this method, handle_output and handle_exception act on a socket, since the
// first one closes it or gives it away.
int CRtspClientSessionImpl::handle_output_timeout(int handle)
{
    {
        Infra::CGuard guard(m_connectMutex);
        if (!m_sock.IsValid() || handle != m_sock.GetHandle())
            return -1;
        RemoveSock(m_sock);
        m_sock.Close();
    }
    std::string url;
    {
        Infra::CGuard guard(m_mutex);
        url = redactForLog(m_info->url);
    }
    APP_LOG(kLevelDebug, "rtsp connect timeout! url: %s\n", url.c_str());
    fail(ERR_TIMEOUT, "connect timed out");
    return -1;
}

// Ends a connect on a socket error. The checks are those of the timeout, but the owner gets the
// connect code instead of the timeout code.
int CRtspClientSessionImpl::handle_exception(int handle)
{
    {
        Infra::CGuard guard(m_connectMutex);
        if (!m_sock.IsValid() || handle != m_sock.GetHandle())
            return -1;
        RemoveSock(m_sock);
        m_sock.Close();
    }
    long owner;
    {
        Infra::CGuard guard(m_ownerMutex);
        owner = m_ownerId;
    }
    APP_LOG(kLevelDebug, "rtsp_socket exception! m_client_sink.id = %d \n", static_cast<int>(owner));
    fail(ERR_CONNECT, "connect failed: socket error");
    return -1;
}

// Wraps a connected socket in the channel that carries both commands and interleaved media.
// Options and callbacks are set first, then the channel is published in m_transChnTcp, and the
// separator comes last. An error after the channel exists destroys it again, and once published it
// is first taken out of m_transChnTcp, so that no sender picks up a destroyed channel.
int CRtspClientSessionImpl::create_trans_channel(const Memory::TSharedPtr<NetFramework::CSock>& sock)
{
    if (!sock || !sock->IsValid()) {
        APP_LOG(kLevelError, "CRtspClientSession::create_trans_channel >>> args invalid.\n");
        return -1;
    }
    // A channel of an earlier connection (redirect) ends here, never inside
    // its own callbacks; its media session after it.
    StreamSvr::CTransportChannelInterleave* old = m_transChnTcp.exchange(nullptr);
    if (old)
        StreamSvr::CTransportChannelInterleave::destroy(old);
    // redirect parks the old channel here because it runs inside that channel's callback. This
    // call belongs to the new connection, so the old one can now go.
    if (m_retiredChannel) {
        StreamSvr::CTransportChannelInterleave::destroy(m_retiredChannel);
        m_retiredChannel = nullptr;
    }
    if (m_retiredMedia) {
        mediaDestroy(m_retiredMedia);
        m_retiredMedia = nullptr;
    }
    APP_LOG(kLevelDebug, "create_trans_channel with fd %d \n", sock->GetHandle());
    NetFramework::CSockAddrStorage local;
    if (sock->GetLocalAddr(local) == 0) {
        char ip[64] = {0};
        local.GetIpStr(ip, sizeof ip);
        // The local address is what the connection really uses, so it replaces the family guessed
        // from the URL.
        m_addressFamily = local.GetFamily() == AF_INET6 ? 2 : 1;
        APP_LOG(kLevelDebug, "localIp:%s, localPort:%u \r\n", ip, static_cast<unsigned>(local.GetPort()));
        m_localAddr = local;
    }
    StreamSvr::CTransportChannelInterleave* channel = StreamSvr::CTransportChannelInterleave::create();
    if (!channel) {
        APP_LOG(kLevelError, "CRtspClientSession::create_trans_channel >>> create  failed.\n");
        return -1;
    }
    if (channel->setInterleaveChannelSock(sock, 1) != 0) {
        APP_LOG(kLevelError, "CRtspClientSession::create_trans_channel >>> setInterleaveChannelSock failed.\n");
        StreamSvr::CTransportChannelInterleave::destroy(channel);
        return -1;
    }
    if (channel->setCommandCallback(
            StreamSvr::CTransportChannelInterleave::CommandProc(&CRtspClientSessionImpl::onCommand, this)) != 0) {
        APP_LOG(kLevelError, "CRtspClientSession::create_trans_channel >>> setCommandCallback failed.\n");
        StreamSvr::CTransportChannelInterleave::destroy(channel);
        return -1;
    }
    int packetType = m_packetType;
    // Takes effect here only when the packet type is already known, by option or from before a
    // redirect. While it is still unset, deal_describe_rsp sets the same option after reading the
    // SDP.
    if (m_rtpNonstandard != 1 && (packetType == StreamSvr::packetRtp || packetType == StreamSvr::packetRtpOwnFrames)) {
        std::int32_t one = 1;
        channel->setOption("TransportRtpPacketOptimizing", &one, sizeof one);
    }
    if (channel->setExceptionCallback(StreamSvr::CTransportChannelInterleave::ExceptionProc(
            &CRtspClientSessionImpl::exception_callback, this)) != 0)
        APP_LOG(kLevelError, "CRtspClientSession::create_trans_channel >>> setCommandCallback failed.\n");
    // 0 means that no size was requested and the channel keeps its own.
    if (m_tcpRecvBuffer != 0) {
        std::int32_t size = static_cast<std::int32_t>(m_tcpRecvBuffer);
        channel->setOption("TransportOptRecvBuffer", &size, sizeof size);
    }
    // Published before receiving starts: the first answer may need it.
    m_transChnTcp = channel;
    // Lets the transport add its part to the finished channel; any result but 0 gives the
    // connection up.
    if (on_trans_chn_create() != 0) {
        m_transChnTcp = nullptr;
        StreamSvr::CTransportChannelInterleave::destroy(channel);
        return -1;
    }
    // Cuts the byte stream into RTSP messages for onCommand. The channel takes ownership when it
    // accepts the separator; after a refusal it still belongs to this method, hence the delete.
    StreamSvr::CRtspSeparator* separator = new StreamSvr::CRtspSeparator();
    if (channel->setStreamSeparator(separator, 1) != 0) {
        APP_LOG(kLevelError, "CRtspClientSession::create_trans_channel >>> setStreamSeparator failed.\n");
        delete separator;
        m_transChnTcp = nullptr;
        StreamSvr::CTransportChannelInterleave::destroy(channel);
        return -1;
    }
    return 0;
}

// The channel has lost its connection. The error number makes no difference: the owner gets the
// request code and a fixed reason. redirect clears this callback on the old channel, so its end
// does not arrive here.
void CRtspClientSessionImpl::exception_callback(int error)
{
    (void)error;
    std::string url;
    {
        Infra::CGuard guard(m_mutex);
        url = redactForLog(m_info->url);
    }
    APP_LOG(kLevelDebug, "CRtspClientSessionImpl::exception_callback:url:%s\n", url.c_str());
    fail(ERR_REQUEST, "connection lost");
}

// ---------------------------------------------------------------- requests

void CRtspClientSessionImpl::SendFirstCmd()
{
    // Held through the whole start. onCommand needs the same lock, so a quick answer to OPTIONS
    // waits until the message timer exists.
    Infra::CGuard guard(m_mutex);
    {
        // Started before the first request, so that the message delegate
        // sees it too.
        Infra::CGuard connect(m_connectMutex);
        if (m_sessionState == STATE_CLOSED) {
            // The caller closed while the connect completed: no fault.
            APP_LOG(kLevelDebug, "closed while connecting, no OPTIONS sent\n");
            return;
        }
        m_sessionState = STATE_STARTED;
    }
    // Sent with m_connectMutex released but m_mutex held. The answer leads on to DESCRIBE, so this
    // one request sets the whole sequence going.
    sendMethod(RTSP_OPTIONS);
    {
        Infra::CGuard connect(m_connectMutex);
        // Checked again because the message procedure may run within sendMethod, and user code
        // there may have closed the session.
        if (m_sessionState != STATE_CLOSED) {
            // A redirect comes through here a second time and keeps the timer it has; a second one
            // would have no one to stop it.
            if (!m_msgTimer) {
                m_msgTimer = CSessionAliveTimer::create(GetID());
                if (m_msgTimer) {
                    m_msgTimerId = m_msgTimer->GetID();
                    m_msgTimer->setProc(CSessionAliveTimer::Proc(&CRtspClientSessionImpl::onMessageTick, this));
                    // The tick is much shorter than the 10 s limit, so a silent device is noticed
                    // soon after the limit has passed.
                    m_msgTimer->setPeriod(2);
                    m_msgTimer->Start();
                    m_msgTimer->setRunning(1);
                }
                APP_LOG(kLevelDebug, "SendFirstCmd, message_timeoutid:%ld \n", m_msgTimerId);
            }
            m_sessionState = STATE_STARTED;
        }
    }
    // The time spent on connecting does not count as silence of the device.
    m_lastActivity = nowMs();
}

// Gives the request the next CSeq and queues it; the machine decides when SendRequest writes it.
// The number is used up and returned even when the machine refuses, so the return value says
// nothing about success. Failures go to the owner through report.
std::uint32_t CRtspClientSessionImpl::sendMethod(int method)
{
    Infra::CGuard guard(m_mutex);
    std::uint32_t cseq = m_info->nextCSeq++;
    if (m_state->queueRequest(cseq, method) != 0) {
        RtspState queued = m_state->queuedState();
        if (queued == S_FINISH) {
            // Torn down (the caller's close): a request after it is dropped,
            // no fault.
            APP_LOG(kLevelDebug, "request after teardown dropped, seq:%u, method:%d\n", cseq, method);
        } else {
            APP_LOG(kLevelError, "state machine fail! seq:%u, method:%d last_state:%d \n", cseq, method,
                    static_cast<int>(queued));
            report(MSG_RTSP_FAIL, ERR_REQUEST);
        }
    }
    return cseq;
}

// Writes one request from m_info at the moment it is sent, adds Digest credentials and hands it to
// the channel. Since the text is built here and not when queued, it picks up whatever earlier
// answers have put into m_info.
int CRtspClientSessionImpl::SendRequest(std::uint32_t cseq, int method)
{
    Infra::CGuard guard(m_mutex);
    StreamSvr::CTransportChannelInterleave* channel = m_transChnTcp;
    if (!channel) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::SendRequest >>> trans_chn_tcp is NULL!\n");
        return -1;
    }
    std::string text = m_reqParser->getRequest(method, cseq, *m_info);
    if (text.empty()) {
        APP_LOG(kLevelError, "req is NULL.\n");
        report(MSG_RTSP_FAIL, ERR_REQUEST);
        return -1;
    }
    m_info->lastMethod = method;
    // A 401 names only its CSeq, so recv_rtsp_msg looks the method up here. The map is ordered by
    // number, so erasing its first entry drops the oldest: when 65 joins 1 to 64, 1 goes.
    m_sentMethods[cseq] = method;
    while (m_sentMethods.size() > 64)
        m_sentMethods.erase(m_sentMethods.begin());
    // A Digest value depends on the method and URI, so it is computed for each request. Other
    // schemes have one fixed value, which authRetry puts into the common headers.
    if (m_authScheme == RtspClientAuth::SCHEME_DIGEST && method != RTSP_TEARDOWN) {
        // The URI is the text between the first two spaces of the request line. Taking it from
        // there makes the digest cover exactly what is sent, such as the track URL of a SETUP.
        std::size_t first = text.find(' ');
        std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
        std::size_t end = text.find("\r\n\r\n");
        std::string value;
        bool ok = second != std::string::npos && end != std::string::npos;
        if (ok) {
            m_auth.setMethod(method);
            m_auth.setUri(text.substr(first + 1, second - first - 1));
            ok = m_auth.getAuthorization(value);
        }
        if (!ok) {
            APP_LOG(kLevelError, "CRtspClientSession::SendRequest >>> add_digest_auth failed.\n");
            report(MSG_RTSP_FAIL, ERR_REQUEST);
            return -1;
        }
        // Inserted before the blank line that ends the headers: the new line brings its own
        // leading break, and the existing double break then closes it. A body after the blank line
        // is not moved into the headers.
        if (!value.empty())
            text.insert(end, "\r\nAuthorization: " + value);
    }
    // Media has to be running before the request leaves, because the first packets can arrive
    // together with the answer or ahead of it.
    if ((method == RTSP_PLAY || method == RTSP_RECORD) && mediaPlay() != 0) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::Play >>> playMedia failed. \n");
        return -1;
    }
    StreamSvr::CMediaFrame frame(static_cast<std::uint32_t>(text.size()), 0);
    // The constructor sets the capacity; the length that is sent comes from resize.
    frame.resize(static_cast<std::uint32_t>(text.size()));
    std::memcpy(frame.getBuffer(), text.data(), text.size());
    // Called before sending, with the final text including the credentials. Before the session has
    // started, and after it is closed, nothing is passed on.
    if (m_sessionState == STATE_STARTED && !m_msgProc.empty())
        m_msgProc(text.c_str());
    APP_LOG(kLevelDebug, "req seq:%u, method:%d \n", cseq, method);
    if (StreamSvr::CStreamLog::instance()->passes(STREAMSVR_MODULE_APP, kLevelDebug))
        APP_LOG(kLevelDebug, "CRtspClientSession::SendRequest >>> \n%s \n", redactForLog(text).c_str());
    if (channel->sendCommand(frame) < 0) {
        APP_LOG(kLevelError, "CRtspClientSession::SendRequest >>> m_trans_chn_tcp is nil or sendCommand failed.\n");
        report(MSG_RTSP_FAIL, ERR_REQUEST);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- receiving

void CRtspClientSessionImpl::onCommand(StreamSvr::CMediaFrame& frame)
{
    // Entry for each message that the separator cuts out of the connection. It holds m_mutex for
    // the whole handling, so answers, timer requests and calls of the owner do not mix.
    if (!frame.valid() || !frame.getBuffer()) {
        APP_LOG(kLevelError, "recv invalid frame, igored...\n");
        return;
    }
    // The copy adds a terminating zero, which the frame does not promise and which the parsers and
    // the message procedure rely on.
    std::string text(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    if (StreamSvr::CStreamLog::instance()->passes(STREAMSVR_MODULE_APP, kLevelDebug))
        APP_LOG(kLevelDebug, "RtspClient recv message:\n%s\n", redactForLog(text).c_str());
    Infra::CGuard guard(m_mutex);
    // close sets this state right after it sends TEARDOWN, under the same lock, so messages that
    // arrive later are dropped here, the answer to that TEARDOWN among them.
    if (m_sessionState == STATE_CLOSED)
        return;
    recv_rtsp_msg(text.c_str(), text.size());
}

void CRtspClientSessionImpl::recv_rtsp_msg(const char* text, std::size_t length)
{
    if (length == 0)
        return;
    RtspInfo::Header header;
    std::size_t framed = length;
    // A first look at the message decides its path: incomplete text is dropped, a broken message
    // fails the session, a request of the device goes to onDeviceRequest, and the rest are
    // answers.
    int kind = m_reqParser->preParse(text, framed, header);
    if (kind == CRtspParser::PRE_INCOMPLETE) {
        APP_LOG(kLevelInfo, "In CRtspClientSessionImpl::recv_rtsp_msg >>> preParse return NONE. \n");
        return;
    }
    if (kind == CRtspParser::PRE_ERROR) {
        APP_LOG(kLevelError, "CRtspClientSession::recv_rtsp_msg >>> preParse return WRONG.\n");
        report(MSG_RTSP_FAIL, ERR_MESSAGE);
        return;
    }
    APP_LOG(kLevelDebug, "recv: seq:%u, method:%d, code:%u \n", header.cseq, m_info->lastMethod, header.status);
    if (kind == CRtspParser::PRE_REQUEST) {
        onDeviceRequest(text, length);
        return;
    }
    // Handled ahead of the state machine, which would otherwise take the 401 as the final answer;
    // this way the request stays outstanding until authRetry replaces it.
    if (header.status == 401) {
        std::map<std::uint32_t, int>::const_iterator sent = m_sentMethods.find(header.cseq);
        // The last method sent is only a fallback for an unknown number, as several requests can
        // be under way at once.
        int method = sent != m_sentMethods.end() ? sent->second : m_info->lastMethod;
        if (!m_msgProc.empty())
            m_msgProc(text);
        // The first challenge is a normal part of the exchange. From the second on, credentials
        // have already been tried, and the owner is told that they were asked for again.
        if (m_tries > 0)
            report(MSG_RTSP_AUTH_AGAIN, 0);
        // Read for its headers only: a 401 has no body, which the DESCRIBE
        // reader would count as a failure of every challenged DESCRIBE.
        m_reqParser->parseResponse(method, text, length, header.cseq, *m_info);
        // Every challenge of the answer; Digest wins wherever it stands, so
        // a server offering both never gets the password in Base64.
        std::string challenge;
        HeaderEditList headers;
        m_reqParser->collectHeaders(text, length, headers);
        for (const HeaderEdit& h : headers) {
            if (h.name != "WWW-Authenticate")
                continue;
            std::size_t from = h.value.find_first_not_of(" \t");
            std::size_t to = h.value.find_last_not_of(" \t\r\n");
            if (from == std::string::npos)
                continue;
            std::string value = h.value.substr(from, to - from + 1);
            // The first challenge is taken, and a Digest replaces one that is not. With Basic
            // before Digest the second wins; with Digest before Basic the first stays.
            if (challenge.empty() || (value.compare(0, 6, "Digest") == 0 && challenge.compare(0, 6, "Digest") != 0))
                challenge = value;
        }
        // A fresh challenge (a new nonce, a stale one renewed) always
        // replaces the stored one; without one the stored one is used again.
        if (!challenge.empty())
            m_challenge = challenge;
        // 0 means that another request is on its way and the session goes on; anything else ends
        // it with the authorization code.
        if (authRetry(method, header.cseq) != 0) {
            APP_LOG(kLevelDebug, "rtspclient Authorization failed!\n");
            fail(ERR_AUTH, "the device refused the credentials (401)");
        }
        return;
    }
    // The machine matches the answer to its request by CSeq. An answer that it refuses counts as a
    // broken message.
    if (m_state->onResponse(header.cseq, header.status, text) != 0) {
        APP_LOG(kLevelError, "CRtspClientSession::recv_rtsp_msg >>> response is not valid\n ");
        report(MSG_RTSP_FAIL, ERR_MESSAGE);
    }
}

// Handles requests that the device sends on the same connection. OPTIONS is answered,
// GET_PARAMETER is read for a notice about the stream, and other methods are ignored. The message
// procedure sees the text in each case.
void CRtspClientSessionImpl::onDeviceRequest(const char* text, std::size_t length)
{
    RtspInfo::Header header;
    std::size_t framed = length;
    m_reqParser->preParse(text, framed, header);
    CRtspRspParser parser;
    RtspInfo request;
    unsigned status = parser.parseRequest(text, length, request, header.cseq, header.method);
    if (!m_msgProc.empty())
        m_msgProc(text);
    if (header.method == RTSP_OPTIONS) {
        // The answer carries the CSeq of the device's request, not one of our own numbers, and
        // status 405.
        std::string answer = parser.getResponse(405, header.cseq, *m_info);
        StreamSvr::CTransportChannelInterleave* channel = m_transChnTcp;
        if (answer.empty()) {
            APP_LOG(kLevelError, "invalid poniter ! \n");
            return;
        }
        StreamSvr::CMediaFrame frame(static_cast<std::uint32_t>(answer.size()), 0);
        if (!frame.valid() || !frame.getBuffer()) {
            APP_LOG(kLevelError, "alloc frame failed reslen = %d\n", static_cast<int>(answer.size()));
            return;
        }
        frame.resize(static_cast<std::uint32_t>(answer.size()));
        std::memcpy(frame.getBuffer(), answer.data(), answer.size());
        if (channel)
            channel->sendCommand(frame);
        return;
    }
    if (header.method != RTSP_GET_PARAMETER)
        return;
    if (status != 200) {
        APP_LOG(kLevelError, "CRtspClientSession::recv_rtsp_msg >>> request is not valid\n ");
        report(MSG_RTSP_FAIL, ERR_MESSAGE);
        return;
    }
    if (request.parameter.contentType != "text/parameters" || request.parameter.body.empty())
        return;
    // The body has the form keyword, colon, text. OffLine:File Over gives the two parts OffLine
    // and File Over; the second part ends at a semicolon or line break.
    NetFramework::CStrParser scanner(request.parameter.body.c_str());
    std::string first = scanPart(scanner, ":", 127);
    std::string second = scanPart(scanner, ";\r\n", 255);
    if (first.empty() || std::strncmp(first.c_str(), "OffLine", first.size()) != 0 || second.empty())
        return;
    // The text decides what the owner learns: File Over is the regular end of a recording,
    // Internal Error a failure with code 500 above the status base, and UserCode a number passed
    // on as it stands.
    if (std::strncmp(second.c_str(), "File Over", second.size()) == 0) {
        report(MSG_RTSP_FINISH, 0);
    } else if (std::strncmp(second.c_str(), "Internal Error", second.size()) == 0) {
        report(MSG_RTSP_FAIL, ERR_STATUS_BASE + 500);
    } else if (second.compare(0, 9, "UserCode:") == 0) {
        // 9 is the length of UserCode: with its colon. UserCode:42 reports 42; values from 1000 up
        // are logged and not reported.
        NetFramework::CStrParser number(second.c_str() + 9);
        std::uint64_t code = number.ConsumeUint64();
        if (code < 1000) {
            APP_LOG(kLevelInfo, "CRtspClientSession::MSG_RTSP_USRMSG >>> usrcode: %d \n", static_cast<int>(code));
            report(MSG_RTSP_USRMSG, static_cast<std::uint32_t>(code));
        } else {
            APP_LOG(kLevelError, "CRtspClientSession::MSG_RTSP_USRMSG >>> usrcode: %d is not valid \n",
                    static_cast<int>(code > 0x7FFFFFFF ? 0x7FFFFFFF : code));
        }
    }
}

// Repeats a request refused with 401, now with credentials. Two retries are allowed, so a third
// 401 in a row gives -1; dealResponse resets the count after a success. 0 means that something was
// sent again.
int CRtspClientSessionImpl::authRetry(int method, std::uint32_t cseq)
{
    if (m_tries >= 2) {
        APP_LOG(kLevelWarn, "Authenticate failed! aready tried %d times, this:%p\n", static_cast<int>(m_tries),
                static_cast<void*>(this));
        return -1;
    }
    if (method == RTSP_TEARDOWN) {
        APP_LOG(kLevelInfo, "now is teardown, no need to get auth..\n");
        return -1;
    }
    m_auth.setChallenge(m_challenge);
    m_auth.setMethod(method);
    // The session URL serves for this first computation. With Digest, SendRequest sets the URI
    // again from the request line.
    m_auth.setUri(m_info->url);
    std::string value;
    if (!m_auth.getAuthorization(value)) {
        APP_LOG(kLevelWarn, "RtspClient get Authorization failed!\n");
        // Without a usable challenge there is nothing to answer. The refused request is dropped
        // and OPTIONS goes out instead; if it is accepted in the initial state, DESCRIBE follows
        // again. It counts as a try, so this cannot go on without end.
        ++m_tries;
        m_state->dropOutstanding(cseq);
        sendMethod(RTSP_OPTIONS);
        return 0;
    }
    m_authScheme = m_auth.scheme();
    if (m_authScheme != RtspClientAuth::SCHEME_DIGEST) {
        // A value that is the same for all requests goes into the common headers once. An existing
        // entry is overwritten, since a second one would send two Authorization lines.
        HeaderEditList& edits = m_info->commonEdits;
        bool found = false;
        for (HeaderEdit& e : edits)
            if (e.name == "Authorization") {
                e.value = value;
                e.op = 'r';
                found = true;
            }
        if (!found) {
            HeaderEdit e;
            e.name = "Authorization";
            e.value = value;
            e.op = 'r';
            edits.push_back(e);
        }
    }
    ++m_tries;
    if (method == RTSP_SETUP) {
        // The refused track is written again; the next SETUP waits for it.
        std::vector<SetupRequest>& tracks = m_info->setupRequests;
        // With tracks sent as CSeq 3 and 4, a 401 for 4 moves the cursor to 1, so the second track
        // is written again and not the one after it.
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].cseq == cseq) {
                m_info->setupCursor = static_cast<std::uint32_t>(i);
                break;
            }
    }
    // The retry needs a CSeq of its own. When the machine does not accept it, the number is given
    // back, because sendMethod draws one itself: 7 is taken, returned, and used as 7 again,
    // leaving no gap.
    std::uint32_t retry = m_info->nextCSeq++;
    m_retriedCSeq = retry;
    int refused = method;
    if (m_state->retryRefused(cseq, retry, &refused) != 0) {
        // The refused request is no longer outstanding: send it as a new one.
        --m_info->nextCSeq;
        m_retriedCSeq = sendMethod(method);
        return 0;
    }
    (void)refused;
    return 0;
}

int CRtspClientSessionImpl::dealResponse(std::uint32_t cseq, std::uint32_t status, int method, const char* message)
{
    // on_response gets no CSeq as a parameter; it and deal_setup_rsp read it from here.
    m_currentCSeq = cseq;
    if (cseq == m_retriedCSeq && status >= 200 && status < 300) {
        // The re-authorised request went through: a later re-challenge (an
        // expired nonce on a long session) starts counting afresh.
        m_tries = 0;
        m_retriedCSeq = 0;
    }
    return on_response(message, status, method);
}

// Evaluates an answer that the machine has matched and triggers the next step. It returns 0 also
// for error codes: they have been reported to the owner, and the message itself was in order.
int CRtspClientSessionImpl::on_response(const char* text, std::uint32_t code, int method)
{
    if (!m_msgProc.empty())
        m_msgProc(text);
    std::size_t length = std::strlen(text);
    // Error answers end here, before parsing, so they neither change m_info nor count as activity.
    if (code >= 400) {
        APP_LOG(kLevelDebug, " seq %d res_code %d method(RtspMethod) %d \n", static_cast<int>(m_currentCSeq),
                static_cast<int>(code), method);
        const char* reason = CRtspRspParser::reasonPhrase(code);
        APP_LOG(kLevelDebug, "Rtsp response code error : %s!\n", reason ? reason : "");
        const char* keyword = rtspKeyword(method);
        char why[96];
        std::snprintf(why, sizeof why, "%s answered %u %s", keyword ? keyword : "request", static_cast<unsigned>(code),
                      reason ? reason : "");
        // Only 503 and 403 keep a code of their own. All others share 1000 above the base, so a
        // 404 can be told from a 500 only by the reason text.
        if (code == 503)
            fail(ERR_STATUS_BASE + 503, why);
        else if (code == 403)
            fail(ERR_STATUS_BASE + 403, why);
        else
            fail(ERR_STATUS_BASE + 1000, why);
        return 0;
    }
    // Saved before parsing, because the redirect target arrives in m_info->url. sameHost needs
    // both the old and the new one.
    std::string before = m_info->url;
    // The reader refuses only an OPTIONS answer without Public and a
    // DESCRIBE answer without body: neither is a broken message (a 3xx has
    // no body; the DESCRIBE handler reports a missing SDP with its own code).
    if (m_reqParser->parseResponse(method, text, length, m_currentCSeq, *m_info) != 0)
        APP_LOG(kLevelWarn, "Rtsp response parse error!\n");
    m_lastActivity = nowMs();
    // Only the answer to the latest keep-alive clears the mark, not that of an earlier OPTIONS.
    if (method == RTSP_OPTIONS && m_alivePending && m_currentCSeq == m_lastAliveCSeq)
        m_alivePending = false;
    switch (method) {
    case RTSP_OPTIONS:
        if (code != 200) {
            APP_LOG(kLevelError, "options response code error!\n");
            report(MSG_RTSP_FAIL, ERR_STATUS_BASE + 400);
        } else if (m_state->confirmedState() == S_INIT) {
            // In the initial state OPTIONS is the opening request, so DESCRIBE comes next. Later
            // it is a keep-alive, and its answer must not start the sequence again.
            sendMethod(RTSP_DESCRIBE);
        }
        break;
    case RTSP_DESCRIBE:
        if (code < 300) {
            deal_describe_rsp(text, code);
        } else if (code == 302 && m_redirectNotice) {
            APP_LOG(kLevelInfo, "notify redirect message \n");
            report(MSG_RTSP_REDIRECT, 0);
        } else if (code == 301 || code == 302) {
            m_urlBefore = before;
            redirect();
            APP_LOG(kLevelInfo, "deal describe rsp redirect.\n");
        } else {
            APP_LOG(kLevelError, "describe response code between 300 and 400 is not supported temporarily!\n");
            report(MSG_RTSP_FAIL, ERR_STATUS_BASE + 400);
        }
        break;
    case RTSP_SETUP:
        if (code == 301 || code == 302) {
            m_urlBefore = before;
            if (redirect() != 0)
                APP_LOG(kLevelError, "deal setup rsp failed.\n");
        } else {
            deal_setup_rsp(code, text);
        }
        break;
    case RTSP_PLAY: deal_play_rsp(); break;
    case RTSP_RECORD:
        // RECORD has no stream information to check, so it goes straight to the keep-alive and
        // uses the same message as PLAY.
        startKeepAlive();
        report(MSG_RTSP_PLAY, 0);
        break;
    case RTSP_PAUSE:
        if (code == 200) {
            report(MSG_RTSP_PAUSE, 0);
        } else {
            APP_LOG(kLevelError, "options response code error!\n");
            report(MSG_RTSP_FAIL, ERR_STATUS_BASE + 400);
        }
        break;
    case RTSP_TEARDOWN: deal_teardown_rsp(); break;
    default: break;
    }
    return 0;
}

// Compares the normalised text and looks nothing up: cam and cam:554 are equal, while a host name
// and its numeric address are not.
bool CRtspClientSessionImpl::sameHost(const std::string& before, const std::string& after)
{
    // "Another host" is another address or another port.
    return hostPort(before) == hostPort(after);
}

// Starts over at the URL that the last answer put into m_info. It runs inside a callback of the
// old connection and with m_mutex held, so it only begins the new connect; handle_output carries
// on from there.
int CRtspClientSessionImpl::redirect()
{
    // A copy is needed because m_info->reset() below clears the URL. It is cut to 255 characters.
    std::string target = m_info->url.substr(0, 255);
    if (m_state->queuedState() == S_FINISH) {
        APP_LOG(kLevelError, "session_reset failed. \n");
        APP_LOG(kLevelError, "redirect failed! \n");
        return -1;
    }
    // Two devices redirecting to each other would make a connection after
    // connection for ever.
    if (++m_redirects > kMaxRedirects) {
        APP_LOG(kLevelError, "redirect fail! more than %d redirects, url:%s\n", kMaxRedirects,
                redactForLog(target).c_str());
        report(MSG_RTSP_FAIL, ERR_REDIRECT);
        return -1;
    }
    if (!sameHost(m_urlBefore, target)) {
        // Credentials and the old nonce are not replayed to another host.
        HeaderEditList& edits = m_info->commonEdits;
        for (std::size_t i = 0; i < edits.size();)
            if (edits[i].name == "Authorization")
                edits.erase(edits.begin() + static_cast<long>(i));
            else
                ++i;
        m_authScheme = 0;
        m_challenge.clear();
        m_auth.setChallenge(std::string());
        m_tries = 0;
        m_retriedCSeq = 0;
    }
    // Back to the initial state, so that the OPTIONS answer from the new host leads to DESCRIBE
    // again. SDP, request data and sent numbers belong to the old host and go with it.
    m_state->reset();
    delete m_sdp;
    m_sdp = new StreamSvr::CSdpParser();
    m_info->reset();
    m_sentMethods.clear();
    m_described = false;
    // The old connection goes quiet: its end must not end the session, and
    // it is destroyed when the new one is in place (never inside its own
    // callback, where this runs).
    StreamSvr::CTransportChannelInterleave* old = m_transChnTcp.exchange(nullptr);
    if (old) {
        old->setExceptionCallback(StreamSvr::CTransportChannelInterleave::ExceptionProc());
        m_retiredChannel = old;
    }
    long owner;
    {
        Infra::CGuard guard(m_ownerMutex);
        owner = m_ownerId;
    }
    // initClientRequest takes the procedure by reference and assigns it to m_msgProc; the copy
    // keeps source and target apart.
    MessageProc proc = m_msgProc;
    // -1 makes connectPlain open a connection instead of taking one over.
    if (initClientRequest(target.c_str(), proc, true) != 0 || connectPlain(-1) != 0) {
        APP_LOG(kLevelError, "redirect fail! url:%s\n", redactForLog(target).c_str());
        report(MSG_RTSP_FAIL, ERR_REDIRECT);
        return -1;
    }
    (void)owner;
    return 0;
}

// ---------------------------------------------------------------- media set-up

void CRtspClientSessionImpl::deal_describe_rsp(const char* text, std::uint32_t code)
{
    (void)text;
    (void)code;
    const std::string& body = m_info->describeReply.body;
    if (body.empty()) {
        APP_LOG(kLevelError, "sdp len is 0. \n");
        report(MSG_RTSP_FAIL, ERR_STATUS_BASE + 400);
        return;
    }
    m_sdp->parse(body.c_str());
    // Set before the media are created, as the SDP is readable from this point; a redirect takes
    // it back.
    m_described = true;
    if (create_media() != 0) {
        APP_LOG(kLevelError, "create_media failed. \n");
        report(MSG_RTSP_FAIL, ERR_REQUEST);
        return;
    }
    // A type set by option has priority; otherwise the SDP decides. Type 0 outside an interleaved
    // connection becomes plain RTP, unless the SDP announces the private payload.
    int type = m_packetType;
    if (type == StreamSvr::packetUnset) {
        type = m_sdp->getPacketizationMode();
        if (m_transType != CRtspClientSession::RtpOverRtsp && type == 0 && !m_sdp->isPrivateRtpPayload())
            type = StreamSvr::packetRtp;
        m_packetType = type;
    }
    if (type != StreamSvr::packetOwnFrames && type != StreamSvr::packetRtp && type != 9) {
        APP_LOG(kLevelError, "unsupported packet type %d \n", type);
        report(MSG_RTSP_FAIL, ERR_REQUEST);
        return;
    }
    StreamSvr::CTransportChannelInterleave* channel = m_transChnTcp;
    if (m_rtpNonstandard != 1 && (type == StreamSvr::packetRtp || type == StreamSvr::packetRtpOwnFrames) && channel) {
        std::int32_t one = 1;
        // Second chance for this option: when the channel was created the type was usually still
        // unset.
        channel->setOption("TransportRtpPacketOptimizing", &one, sizeof one);
    }
    // Own frames on the RTSP connection have a different framing, so the separator must be
    // exchanged. At this point no SETUP has been sent and no media can be arriving. As before, a
    // refused separator still belongs to this method.
    if (type == StreamSvr::packetOwnFrames && m_transType == CRtspClientSession::RtpOverRtsp) {
        StreamSvr::COVSeparator* separator = new StreamSvr::COVSeparator();
        if (!channel || channel->setStreamSeparator(separator, 1) != 0) {
            APP_LOG(kLevelError, "setStreamSeparator failed. \n");
            delete separator;
            report(MSG_RTSP_FAIL, ERR_REQUEST);
            return;
        }
    }
    // 4 stands for no known video encoding. A result counts only when its index really names a
    // video track; otherwise both fields return to their unknown values.
    if (m_videoEncode == 4) {
        int index = -1;
        int encode = m_sdp->getVideoEncodeType(&index);
        if (index >= 0 && m_sdp->getMediaType(index) == StreamSvr::CSdpParser::mediaVideo) {
            m_videoEncode = encode;
            m_videoTrack = index;
        } else {
            m_videoEncode = 4;
            m_videoTrack = -1;
        }
    }
    if (on_describe_rsp() != 0) {
        APP_LOG(kLevelError, "on_describe_rsp failed \n");
        report(MSG_RTSP_FAIL, ERR_MESSAGE);
        return;
    }
    // The sequence pauses here: SETUP and PLAY wait until Play is called.
    report(MSG_RTSP_READY, 0);
}

int CRtspClientSessionImpl::create_media()
{
    if (!mediaReady()) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::create_media >>> not initialized. \n");
        return -1;
    }
    // A bit set: 1 receives, 2 sends, 3 does both. Without a back channel or an announce it stays
    // at 1.
    int kind = 1;
    if (m_backChannel) {
        const int count = m_sdp->getMediaTotalNum();
        for (int i = 0; i < count; ++i) {
            // The first send-only track becomes the talk track; further ones are not looked at.
            if (m_sdp->getMediaDirection(i) != StreamSvr::CSdpParser::dirSendOnly)
                continue;
            m_talkIndex = i;
            m_talkClockRate = m_sdp->getClockRate(i);
            m_talkRtpmap = m_sdp->getAudioRtpmap(i);
            char name[65] = {0};
            m_sdp->getRtpmap(i, name, sizeof name);
            // 0 stands for PCMU, 1 for PCMA and 4 for any other name.
            m_talkEncoding = 4;
            if (std::strstr(name, "PCMU"))
                m_talkEncoding = 0;
            else if (std::strstr(name, "PCMA"))
                m_talkEncoding = 1;
            // If the talk track is the only one, nothing is received and the kind is 2; otherwise
            // it is 3.
            kind = count == 1 ? 2 : 3;
            m_talkFound = true;
            break;
        }
    }
    if (kind & 2) {
        char suffix[128];
        std::snprintf(suffix, sizeof suffix, "&talkbackChannelId=%dE", m_talkChannelId);
        // The name is cut to 127 characters after the suffix is added, so a long base can shorten
        // or lose the channel part.
        m_talkSourceName = (m_sourceNameBase + suffix).substr(0, 127);
    } else if (m_announce) {
        kind = 2;
        m_talkSourceName = m_sourceNameBase;
    }
    m_mediaKind = kind;
    return mediaInitData(kind);
}

// Queues all SETUPs and the PLAY in one go; the state machine releases them in order as the
// answers come in. 0 means queued, and the outcome reaches the owner as a message.
int CRtspClientSessionImpl::Play()
{
    std::vector<int> indexes;
    {
        Infra::CGuard guard(m_mutex);
        if (!mediaReady()) {
            APP_LOG(kLevelError, "CRtspClientSessionImpl::Play >>> not initialized. \n");
            return -1;
        }
        // Tracks are set up once. When playing goes on after a pause the list is filled, and only
        // PLAY is sent.
        if (m_info->setupRequests.empty()) {
            int count = m_sdp->getMediaTotalNum();
            if (count <= 0) {
                APP_LOG(kLevelError, "invalid sdp, media num is 0!\n");
                return -1;
            }
            if (count > 8)
                count = 8;
            for (int i = 0; i < count; ++i)
                send_setup_request(i);
        }
        sendMethod(RTSP_PLAY);
    }
    return 0;
}

// Adds one track and queues its SETUP. A track that is already listed is refused, so a media index
// stands in the list at most once.
int CRtspClientSessionImpl::send_setup_request(int mediaIndex)
{
    for (const SetupRequest& r : m_info->setupRequests)
        if (r.mediaIndex == mediaIndex) {
            APP_LOG(kLevelError, "CRtspClientSessionImpl::send_setup_request >>> check media index failed. \n");
            return -1;
        }
    if (m_packetType == StreamSvr::packetUnset) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::send_setup_request >>> packet_type error. \n");
        m_packetType = StreamSvr::packetRtp;
    }
    // Comes before the request is queued, since the request text is written from what this step
    // stores for the track.
    if (set_setup_info(mediaIndex) != 0) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::send_setup_request >>> set setup info failed. \n");
        return -1;
    }
    sendMethod(RTSP_SETUP);
    return 0;
}

void CRtspClientSessionImpl::deal_setup_rsp(std::uint32_t code, const char* text)
{
    (void)code;
    (void)text;
    int type = m_packetType;
    APP_LOG(kLevelDebug, "deal_setup_rsp packet_type %d \n", type);
    // Several SETUPs can be answered one after another, so the entry is found by the CSeq of this
    // answer and not by its position.
    const SetupResponse* answer = nullptr;
    for (const SetupResponse& r : m_info->setupResponses)
        if (r.cseq == m_currentCSeq)
            answer = &r;
    if (!answer) {
        APP_LOG(kLevelError, "deal setup rsp failed.\n");
        report(MSG_RTSP_FAIL, ERR_MESSAGE);
        return;
    }
    const int index = answer->mediaIndex;
    const int trans = m_transType;
    // Send direction applies to the talk track of a back channel, or to all tracks of an
    // announcing session.
    const bool sending = (m_backChannel && m_sdp->getMediaDirection(index) == StreamSvr::CSdpParser::dirSendOnly) ||
                         m_announce;
    int rtp, rtcp;
    // On the RTSP connection the server's answer names the channel pair. Own frames that are sent
    // use half the number: the pair 4 and 5 gives 2.
    if (trans == CRtspClientSession::RtpOverRtsp) {
        rtp = static_cast<int>(answer->transport.clientPair[0]);
        rtcp = static_cast<int>(answer->transport.clientPair[1]);
        if (sending && type == StreamSvr::packetOwnFrames)
            rtp = rtp / 2;
    } else {
        // Without interleaving the numbers only identify the channels inside the session: track 1
        // gets 2 and 3.
        rtp = 2 * index;
        rtcp = rtp + 1;
    }
    // The negotiated type says what the stream contains, the sink type how it travels: own frames
    // are interleaved on the RTSP connection and wrapped in RTP over UDP or multicast. Type 9 is
    // wrapped in RTP as well.
    int sinkType = type;
    if (type == StreamSvr::packetOwnFrames) {
        if (trans == CRtspClientSession::RtpOverRtsp)
            sinkType = StreamSvr::packetOwnInterleaved;
        else if (trans == CRtspClientSession::RtpOverUdp || trans == CRtspClientSession::MultiCast)
            sinkType = StreamSvr::packetRtpOwnFrames;
        else {
            APP_LOG(kLevelError, "deal setup rsp trans_type = %d failed.\n", trans);
            report(MSG_RTSP_FAIL, ERR_REQUEST);
            return;
        }
    } else if (type == 9) {
        sinkType = StreamSvr::packetRtpOwnFrames;
    }
    // RTCP for the RTP forms only; a multicast track has no RTCP channel.
    const bool needRtcp =
        (sinkType == StreamSvr::packetRtp || sinkType == StreamSvr::packetRtpOwnFrames) &&
        trans != CRtspClientSession::MultiCast;
    if (!mediaReady()) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::deal_setup_rsp >>> not initialized. \n");
        report(MSG_RTSP_FAIL, ERR_REQUEST);
        return;
    }
    // 2 configures the track for sending, 1 for receiving.
    if (mediaConfig(index, sending ? 2 : 1, rtp, rtcp, sinkType, needRtcp) != 0) {
        APP_LOG(kLevelError, "CRtspClientSessionImpl::deal_setup_rsp >>> configMedia failed. \n");
        report(MSG_RTSP_FAIL, ERR_REQUEST);
        return;
    }
    StreamSvr::CTransportChannelInterleave* channel = m_transChnTcp;
    if (trans == CRtspClientSession::RtpOverRtsp && channel) {
        // Registered after mediaConfig, so data on these channels already finds its track.
        channel->addInterleaveChannel(rtp);
        channel->addInterleaveChannel(rtcp);
    }
    if (on_setup_rsp(answer->cseq, index) != 0) {
        APP_LOG(kLevelError, "deal setup rsp failed.\n");
        report(MSG_RTSP_FAIL, ERR_REQUEST);
    }
}

void CRtspClientSessionImpl::deal_play_rsp()
{
    for (const RtpInfoItem& item : m_info->playReply.rtpInfo) {
        // The RTP-Info entry refers to a position in the SETUP list, not to the SDP index, and the
        // two differ when a track has been left out. A position outside the list fails the
        // session. An answer with no entries passes straight through.
        int mediaIndex = -1;
        if (item.trackIndex >= 0 && item.trackIndex < static_cast<int>(m_info->setupRequests.size()))
            mediaIndex = m_info->setupRequests[static_cast<std::size_t>(item.trackIndex)].mediaIndex;
        APP_LOG(kLevelDebug, " deal_play_rsp index is %d mediaIndex is %d\n", item.trackIndex, mediaIndex);
        if (mediaIndex < 0) {
            APP_LOG(kLevelError, "can not find this trackid in setup requset!\n");
            report(MSG_RTSP_FAIL, ERR_STATUS_BASE + 400);
            return;
        }
        if (on_play_rsp(mediaIndex, item) < 0) {
            APP_LOG(kLevelError, "handle play response msg failed \n");
            report(MSG_RTSP_FAIL, ERR_MESSAGE);
            return;
        }
    }
    if (m_encrypt) {
        // No encryption component is part of the library: the stream fails
        // with a code that cannot be mistaken for the end of a recording.
        APP_LOG(kLevelError, "createMediaAdapter failed, m_session_encrypt:%d \n", static_cast<int>(m_encrypt));
        report(MSG_RTSP_FAIL, ERR_REQUEST);
        return;
    }
    // Talk data may flow only after the device has accepted PLAY.
    if (m_talkFound)
        mediaStartStreaming();
    // From here the keep-alive watches the device, and the message timer of the set-up phase is
    // stopped.
    startKeepAlive();
    report(MSG_RTSP_PLAY, 0);
}

// Takes the tracks that the TEARDOWN URL names off the list. While others remain the session goes
// on; when the list is empty the state machine is reset.
void CRtspClientSessionImpl::deal_teardown_rsp()
{
    const std::string& url = m_info->teardown.url.empty() ? m_info->url : m_info->teardown.url;
    std::vector<SetupRequest>& tracks = m_info->setupRequests;
    // The index moves on only when nothing was erased, because the next track slides into the
    // freed place.
    for (std::size_t i = 0; i < tracks.size();) {
        const char* control = m_sdp->getMediaControl(tracks[i].mediaIndex);
        if (control && control[0] && url.find(control) != std::string::npos)
            tracks.erase(tracks.begin() + static_cast<long>(i));
        else
            ++i;
    }
    if (!tracks.empty())
        return;
    if (m_state->reset() == S_FINISH)
        APP_LOG(kLevelInfo, "deal_teardown_rsp RtspState::S_FINISH!\n");
}

// ---------------------------------------------------------------- keep-alive

int CRtspClientSessionImpl::aliveTimerPeriod() const
{
    // 0 means that there is no keep-alive timer, either because PLAY has not been answered or
    // because it was stopped.
    CSessionAliveTimer* t = m_aliveTimer;
    return t ? static_cast<int>(t->period()) : 0;
}

void CRtspClientSessionImpl::startKeepAlive()
{
    // -1 means not set by option. The timeout announced by the server is used then, or 30 s
    // without one.
    if (m_aliveInterval == -1)
        m_aliveInterval = m_info->timeout != 0 ? static_cast<int>(m_info->timeout) : 30;
    if (m_aliveMethod == -1)
        m_aliveMethod = RTSP_OPTIONS;
    // The first Public header found decides, searched in the order OPTIONS, DESCRIBE, PLAY.
    // GET_PARAMETER is chosen only when the header offers it and lacks OPTIONS; a list such as
    // DESCRIBE, GET_PARAMETER does that.
    const HeaderEditList* lists[] = {&m_info->optionsReply.headers, &m_info->describeReply.headers,
                                     &m_info->playReply.headers};
    bool seen = false;
    for (const HeaderEditList* list : lists) {
        for (const HeaderEdit& h : *list) {
            if (h.name.find("Public") == std::string::npos)
                continue;
            if (h.value.find("OPTIONS") == std::string::npos && h.value.find("GET_PARAMETER") != std::string::npos) {
                m_aliveMethod = RTSP_GET_PARAMETER;
                APP_LOG(kLevelDebug, "the alive_method : %d has changed \n", static_cast<int>(m_aliveMethod));
            }
            seen = true;
            break;
        }
        if (seen)
            break;
    }
    // PLAY can be answered more than once, for instance after a pause; the timer is created only
    // the first time.
    if (!m_aliveTimer && m_aliveMethod != -1) {
        m_aliveTimer = CSessionAliveTimer::create(GetID());
        if (m_aliveTimer) {
            m_aliveTimerId = m_aliveTimer->GetID();
            m_aliveTimer->setProc(CSessionAliveTimer::Proc(&CRtspClientSessionImpl::onAliveTick, this));
            // Two thirds of the interval leave time for a request and its answer before it ends:
            // 30 gives 20. An interval of 1 gives 0 by integer division and is raised to 1.
            int period = m_aliveInterval * 2 / 3;
            m_aliveTimer->setPeriod(period < 1 ? 1 : static_cast<std::uint32_t>(period));
            m_aliveTimer->Start();
            m_aliveTimer->setRunning(1);
        }
        APP_LOG(kLevelInfo, "alive_timerid:%ld, alive_interval:%d, alive_method: %d \n", m_aliveTimerId,
                static_cast<int>(m_aliveInterval), static_cast<int>(m_aliveMethod));
    }
    // The message timer has the fixed limit of 10 s, which a longer keep-alive period would exceed
    // even with a healthy device.
    if (m_msgTimer) {
        int state = m_msgTimer->GetState();
        if (state != NetFramework::CNTimerEvent::STATE_STOPPED && state != NetFramework::CNTimerEvent::STATE_REMOVE &&
            state == NetFramework::CNTimerEvent::STATE_RUNNING)
            m_msgTimer->Stop();
    }
}

// Checks the silence first and then asks for the next keep-alive. With an interval of 30 and ticks
// at 20 and 40, a silent device gets a request at the first tick and fails at the second, as 40 s
// exceed the interval.
void CRtspClientSessionImpl::onAliveTick()
{
    if (m_sessionState == STATE_CLOSED)
        return;
    std::int64_t idle = nowMs() - m_lastActivity;
    if (idle > static_cast<std::int64_t>(m_aliveInterval) * 1000) {
        APP_LOG(kLevelError, "wait_rsp_timeout!\n");
        APP_LOG(kLevelError, "keep alive failed!\n");
        report(MSG_RTSP_FAIL, ERR_TIMEOUT);
        return;
    }
    // Lets EVENT_ALIVE count as a sign of life until an answer has arrived.
    m_alivePending = true;
    if (m_aliveMethod == -1) {
        APP_LOG(kLevelInfo, "Request no keepalive. \n");
        return;
    }
    Notify(GetID(), kMsgSendAlive, 0);
}

// Watches the phase between connect and PLAY. Any accepted answer restarts the count, so the limit
// applies to each silence and not to the whole set-up.
void CRtspClientSessionImpl::onMessageTick()
{
    if (m_sessionState == STATE_CLOSED)
        return;
    std::int64_t idle = nowMs() - m_lastActivity;
    if (idle >= kMessageTimeoutMs || idle < 0) {
        APP_LOG(kLevelError, "Message alive failed!\n");
        report(MSG_RTSP_FAIL, ERR_TIMEOUT);
    }
}

// Sends a text command with SET_PARAMETER. A return of 0 does not prove that a request went out,
// as a stream of the wrong kind is passed over silently.
int CRtspClientSessionImpl::sendParameter(const char* body)
{
    Infra::CGuard guard(m_mutex);
    if (!m_sdp) {
        APP_LOG(kLevelError, "invalid paramter NULL\n");
        return -1;
    }
    // Such commands go only to streams with packetization mode 0 or the private payload; for
    // others the call has no effect.
    if (m_sdp->getPacketizationMode() != 0 && !m_sdp->isPrivateRtpPayload())
        return 0;
    Infra::CGuard param(m_paramMutex);
    m_info->parameter.contentType = "text/parameters";
    m_info->parameter.body = body;
    sendMethod(RTSP_SET_PARAMETER);
    // The parameter fields are shared by all parameter requests. Cleared again, they do not lend
    // this body to a later one.
    m_info->parameter.contentType.clear();
    m_info->parameter.body.clear();
    return 0;
}

int CRtspClientSessionImpl::forceIFrame()
{
    return sendParameter("Request:Force IFrame");
}

// Maps 0, 1 or 2 to its command text, so 1 sends Request:Buffer fluency. A wrong length gives -1,
// while an unknown number is logged and gives 0.
int CRtspClientSessionImpl::setBufferStrategy(const void* value, int length)
{
    if (!value || length != 4) {
        APP_LOG(kLevelError, "invalid param opt = %p, len = %d, stLen = %d\n", value, length, 4);
        return -1;
    }
    std::int32_t strategy;
    // Copied bytewise, since the option pointer need not be aligned for an integer.
    std::memcpy(&strategy, value, sizeof strategy);
    static const char* const kBodies[] = {"Request:Buffer default", "Request:Buffer fluency",
                                          "Request:Buffer realtime"};
    if (strategy < 0 || strategy > 2) {
        APP_LOG(kLevelError, "invalid buffer strategy = %d\n", strategy);
        return 0;
    }
    return sendParameter(kBodies[strategy]);
}

// 0 says only that the request was handed over; the owner learns of the pause by message.
int CRtspClientSessionImpl::Pause()
{
    Infra::CGuard guard(m_mutex);
    sendMethod(RTSP_PAUSE);
    return 0;
}

// Stores a header for later requests of one method; a request already sent is not affected. A null
// value becomes an empty one. RTSP_RESPONSE as the method stands for all requests.
void CRtspClientSessionImpl::addRequestHeader(int method, const char* name, const char* value)
{
    if (!name) {
        APP_LOG(kLevelError, "invalid param!\n");
        return;
    }
    HeaderEdit edit;
    edit.name = name;
    edit.value = value ? value : "";
    edit.op = 'r';
    Infra::CGuard guard(m_mutex);
    switch (method) {
    case RTSP_OPTIONS: m_info->options.edits.push_back(edit); break;
    case RTSP_DESCRIBE: m_info->describe.edits.push_back(edit); break;
    case RTSP_PLAY: m_info->play.edits.push_back(edit); break;
    case RTSP_PAUSE: m_info->pause.edits.push_back(edit); break;
    case RTSP_TEARDOWN: m_info->teardown.edits.push_back(edit); break;
    case RTSP_GET_PARAMETER: m_info->parameter.edits.push_back(edit); break;
    case RTSP_SETUP:
        // Headers of SETUP belong to the single tracks, so only tracks already in the list receive
        // this one.
        for (SetupRequest& r : m_info->setupRequests)
            r.edits.push_back(edit);
        break;
    case RTSP_RESPONSE: m_info->commonEdits.push_back(edit); break;
    case RTSP_ANNOUNCE:
    case RTSP_SET_PARAMETER:
        APP_LOG(kLevelError, "rtspclient session do not support this method:%d!\n", method);
        break;
    default: break;
    }
}

// Only stored; the next PLAY carries the values. A running stream does not change before that.
void CRtspClientSessionImpl::setPlayRange(const RangeInfo& range, double speed, bool useScale)
{
    Infra::CGuard guard(m_mutex);
    m_info->play.range = range;
    m_info->play.speed = speed;
    m_info->play.useScale = useScale;
}

// Takes the lock under which the procedure is called, so once this returns the previous one is
// neither running nor called again. The procedure itself therefore runs with that lock held.
void CRtspClientSessionImpl::setRtcpEventProc(const RtcpEventProc& proc)
{
    Infra::CGuard guard(m_ownerMutex);
    m_rtcpProc = proc;
}

void CRtspClientSessionImpl::setFrameStateProc(const FrameStateProc& proc)
{
    Infra::CGuard guard(m_ownerMutex);
    m_frameStateProc = proc;
}

// ---------------------------------------------------------------- media events

std::int32_t CRtspClientSessionImpl::onEvent(std::int32_t event, std::uint32_t value)
{
    (void)value;
    handleMediaEvent(event, nullptr);
    return 0;
}

// The form with details; onEvent passes null for them, and an RTCP event without details does not
// reach the procedure.
std::int32_t CRtspClientSessionImpl::onSessionEvent(std::int32_t event, StreamSvr::MediaEventInfo* info)
{
    handleMediaEvent(event, info);
    return 0;
}

// Turns events of the media session into owner messages or signs of life. Incoming RTCP counts as
// activity, so a stream can stay alive even if keep-alive answers are missing.
void CRtspClientSessionImpl::handleMediaEvent(int event, const StreamSvr::MediaEventInfo* info)
{
    switch (event) {
    case EVENT_EXCEPTION:
        APP_LOG(kLevelError, "receive event exception. \n");
        report(MSG_RTSP_FAIL, ERR_MESSAGE);
        break;
    case EVENT_BYE:
        APP_LOG(kLevelInfo, "receive rtcp bye. \n");
        // A BYE is reported as a failure with the same code as the Internal Error notice, not as a
        // finished recording.
        report(MSG_RTSP_FAIL, ERR_STATUS_BASE + 500);
        break;
    case EVENT_RTCP: {
        m_lastActivity = nowMs();
        Infra::CGuard guard(m_ownerMutex);
        if (!m_rtcpProc.empty() && info)
            m_rtcpProc(info->index, info->length, info->reserved);
        break;
    }
    case EVENT_FRAME_STATE: {
        Infra::CGuard guard(m_ownerMutex);
        if (m_frameStateFlag && !m_frameStateProc.empty())
            m_frameStateProc();
        break;
    }
    case EVENT_ALIVE:
        // Counts once for each keep-alive sent; without one pending the event leaves the idle
        // count alone.
        if (m_alivePending) {
            m_alivePending = false;
            m_lastActivity = nowMs();
        }
        break;
    // Ignored completely, unlike the other unnamed events below, which restart the idle count.
    case 15: break;
    default:
        APP_LOG(kLevelInfo, "receive other event %d. \n", event);
        m_lastActivity = nowMs();
        break;
    }
}

// ---------------------------------------------------------------- close

void CRtspClientSessionImpl::close()
{
    {
        // The owner goes first, so failures caused by the shutdown itself are no longer reported.
        Infra::CGuard guard(m_ownerMutex);
        m_ownerId = 0;
        m_frameStateProc = FrameStateProc();
    }
    {
        // Stops a connect that is still running; an event already under way then finds the socket
        // invalid and returns.
        Infra::CGuard guard(m_connectMutex);
        if (m_sock.IsValid()) {
            RemoveSock(m_sock);
            m_sock.Close();
        }
    }
    {
        Infra::CGuard guard(m_mutex);
        // Before the connection is up there is nobody to tear down: a close
        // during the connect is the caller's stop, no fault.
        if (m_transChnTcp.load())
            sendMethod(RTSP_TEARDOWN);
        else
            APP_LOG(kLevelDebug, "closed before connected, no TEARDOWN sent\n");
        m_sessionState = STATE_CLOSED;
    }
    // Not under the session lock: stopping waits for a receive in progress,
    // which may be waiting for that lock.
    if (StreamSvr::CTransportChannelInterleave* channel = m_transChnTcp)
        channel->stop();
    {
        // Cleared only after TEARDOWN has been sent, so that the procedure still sees its text.
        Infra::CGuard guard(m_mutex);
        m_msgProc = MessageProc();
    }
    {
        Infra::CGuard guard(m_ownerMutex);
        m_rtcpProc = RtcpEventProc();
    }
    // The packet procedure is the caller's: no frame reaches it after close.
    mediaDetach();
    release_transport();
}

// Shuts one timer down and clears the caller's pointer. bit stands for this timer in m_resources
// until its closing message arrives in handle_message.
void CRtspClientSessionImpl::stopTimer(CSessionAliveTimer*& timer, int bit)
{
    if (!timer)
        return;
    int state = timer->GetState();
    if (state == NetFramework::CNTimerEvent::STATE_RUNNING)
        timer->Stop();
    {
        // Set before Close, because the closing message may be handled at once. Set afterwards,
        // the bit would remain and the session would not be closed.
        Infra::CGuard guard(m_resourceMutex);
        m_resources |= bit;
    }
    timer->setRunning(3);
    timer->Close();
    timer = nullptr;
}

// Starts the final release. It only asks the timers to end; the object lives on until
// handle_message has seen a closing message for each bit.
int CRtspClientSessionImpl::releaseResources()
{
    stop_media();
    {
        Infra::CGuard guard(m_resourceMutex);
        // Bit 1 stands for the session itself and is set before the timers are stopped. Without
        // it, the first timer to finish could bring the count to zero while the second is still
        // being stopped.
        m_resources |= 1;
        m_released = true;
    }
    {
        Infra::CGuard guard(m_mutex);
        stopTimer(m_msgTimer, 4);
        stopTimer(m_aliveTimer, 2);
    }
    // The session's own closing message, sent last; it clears bit 1 and also ends a session that
    // has no timers.
    Notify(GetID(), CSessionAliveTimer::MSG_TIMER_CLOSED, 0);
    return -1;
}

int CRtspClientSessionImpl::handle_message(long from, int type, long attach)
{
    (void)attach;
    if (type == kMsgSendAlive) {
        Infra::CGuard guard(m_mutex);
        // The session may have been closed between the tick and this message, so the state is
        // checked again under the lock.
        if (m_sessionState != STATE_CLOSED && m_aliveMethod != -1)
            m_lastAliveCSeq = sendMethod(m_aliveMethod);
        return 0;
    }
    if (type != CSessionAliveTimer::MSG_TIMER_CLOSED)
        return 0;
    bool closeNow = false;
    int left;
    {
        Infra::CGuard guard(m_resourceMutex);
        // Compared by stored ids, because the timer pointers are already null when these messages
        // arrive. With both timers the value runs from 7 to 5, 1 and 0 if the keep-alive timer
        // reports first.
        if (from == m_aliveTimerId)
            m_resources &= ~2;
        else if (from == m_msgTimerId)
            m_resources &= ~4;
        else if (from == GetID())
            m_resources &= ~1;
        left = m_resources;
        closeNow = m_released && m_resources == 0;
    }
    APP_LOG(kLevelDebug, "from_id:%ld, session_resource:%#x \n", from, static_cast<unsigned>(left));
    // Called after the lock is released: Close can lead to the end of this object, and the mutex
    // with it.
    if (closeNow)
        Close();
    return 0;
}

int CRtspClientSessionImpl::handle_close(NetFramework::CNetHandler*)
{
    return -1;
}

// ---------------------------------------------------------------- transport hooks

int CRtspClientSessionImpl::set_setup_info(int)
{
    // These defaults do nothing and report success, so the sequence goes on without a transport's
    // own part. The callers stop at any value but 0, except for on_play_rsp, where only a negative
    // one counts as failure.
    return 0;
}

int CRtspClientSessionImpl::on_describe_rsp()
{
    return 0;
}

int CRtspClientSessionImpl::on_setup_rsp(std::uint32_t, int)
{
    return 0;
}

int CRtspClientSessionImpl::on_play_rsp(int, const RtpInfoItem&)
{
    return 0;
}

int CRtspClientSessionImpl::stop_media()
{
    return 0;
}

int CRtspClientSessionImpl::on_trans_chn_create()
{
    return 0;
}

int CRtspClientSessionImpl::setMediaAdapter(StreamSvr::IMediaAdapter*)
{
    return 0;
}

// Takes the channel out of m_transChnTcp before destroying it, so a sender finds null and a second
// call finds nothing to do.
void CRtspClientSessionImpl::destroy_channels()
{
    StreamSvr::CTransportChannelInterleave* channel = m_transChnTcp.exchange(nullptr);
    if (channel)
        StreamSvr::CTransportChannelInterleave::destroy(channel);
    // Still set when a redirect was begun but its new connection did not come up, since
    // create_trans_channel would have cleared it.
    if (m_retiredChannel) {
        StreamSvr::CTransportChannelInterleave::destroy(m_retiredChannel);
        m_retiredChannel = nullptr;
    }
}

}  // namespace StreamApp
}  // namespace Orvane
