/*
 * Gives an RTSP session its UDP media path: local socket pairs are opened, offered to the device
 * and then passed to a transport channel. on_describe_rsp opens the pairs, set_setup_info writes
 * one pair's ports into the next SETUP, and on_setup_rsp claims a pair, moves it if the answer
 * names other ports, and detaches its handles into m_indep. The steps have to run in that order,
 * since the later ones read m_pairs. A port cursor shared by the whole process hands out the
 * unicast ports. handle_close destroys the channel and then the object, whose destructor closes
 * what the pairs still hold.
 */
#include "streamapp/RtspUdpSession.h"

#include <list>
#include <mutex>

#include "netframework/SockAddrStorage.h"
#include "streamsvr/format/SdpParser.h"
#include "streamsvr/format/SdpTypes.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/TransportChannelIndepent.h"
#include "streamsvr/session/TransportChannelInterleave.h"

#define APP_LOG(level, ...) STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_APP, level, __VA_ARGS__)

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

namespace {

const int kFirstPort = 10000;
const int kLastBase = 59998;
// A real open that fails right after the probe moves on this often.
const int kOpenRetries = 16;

std::mutex g_portLock;
int g_cursor = kFirstPort;

// Wildcard bind address: family 2 gives the IPv6 one, any other value the IPv4 one.
const char* anyAddress(int family)
{
    return family == 2 ? "::" : "0.0.0.0";
}

}  // namespace

// Steps through even ports from the shared cursor and probes each pair by opening both sockets.
// The caller opens the pair again, so another socket can take a port in between;
// generateSocketPairs retries for that reason. On -1, base holds the last port tried and the other
// two outputs are untouched.
int CRtspUdpSession::getContinuousPair(int& base, int& rtpPort, int& rtcpPort)
{
    // (59998 - 10000) / 2 + 1 = 25000 bases, one full turn when no other caller moves the cursor
    // meanwhile.
    const int cycle = (kLastBase - kFirstPort) / 2 + 1;
    for (int tried = 0; tried < cycle; ++tried) {
        int p;
        {
            // The lock covers just the cursor step: concurrent callers are given different bases,
            // and the socket calls below run without holding it.
            std::lock_guard<std::mutex> guard(g_portLock);
            p = g_cursor;
            g_cursor += 2;
            if (g_cursor > kLastBase)
                g_cursor = kFirstPort;
        }
        base = p;
        NetFramework::CSockDgram a, b;
        NetFramework::CSockAddrStorage la("0.0.0.0", static_cast<std::uint16_t>(p));
        NetFramework::CSockAddrStorage lb("0.0.0.0", static_cast<std::uint16_t>(p + 1));
        if (a.Open(&la, false) == 0 && b.Open(&lb, false) == 0) {
            rtpPort = p;
            rtcpPort = p + 1;
            return 0;
        }
    }
    return -1;
}

CRtspUdpSession::CRtspUdpSession(int transType) : CRtspClientSessionImpl(transType), m_indep(nullptr)
{
    APP_LOG(CStreamLog::levelInfo, "create RtspUdpSession,transProtocol=%d\n", transType);
}

CRtspUdpSession::~CRtspUdpSession()
{
    // The transport channel is not released here; handle_close calls destroy_channels before it
    // deletes the object.
    closePairs();
    APP_LOG(CStreamLog::levelInfo, "destroy RtspUdpSession\n");
}

void CRtspUdpSession::reportOnce()
{
    // No state is kept here, so each call goes straight to report.
    report(MSG_RTSP_FAIL, ERR_REQUEST);
}

int CRtspUdpSession::on_describe_rsp()
{
    // Pairs are made once per session; a second description while pairs exist is refused.
    if (!m_pairs.empty())
        return -1;
    // A description without a media count still gets one pair. With more than eight media, the
    // ninth SETUP finds no pair and set_setup_info reports a failure.
    int count = m_sdp->getMediaTotalNum();
    if (count <= 0)
        count = 1;
    if (count > 8)
        count = 8;
    // Failure to open sockets reaches the application through the report, while the return value
    // stays 0.
    if (generateSocketPairs(count) != 0) {
        APP_LOG(CStreamLog::levelError, "generateSocketPairs fail!\n");
        reportOnce();
    }
    return 0;
}

int CRtspUdpSession::openPair(SockPair& pair, bool multicast)
{
    // A group is bound by its own address; unicast ignores pair.address and binds the wildcard of
    // the session's address family.
    std::string host = multicast && !pair.address.empty() ? pair.address : anyAddress(m_addressFamily);
    NetFramework::CSockAddrStorage rtpAddr(host.c_str(), static_cast<std::uint16_t>(pair.rtpPort));
    NetFramework::CSockAddrStorage rtcpAddr(host.c_str(), static_cast<std::uint16_t>(pair.rtcpPort));
    // Unicast sockets are exclusive: with address reuse another local socket
    // could bind the same port and take the stream. A group is shared.
    if (pair.rtp.Open(&rtpAddr, multicast) != 0 || pair.rtcp.Open(&rtcpAddr, multicast) != 0) {
        // Both sockets open or neither stays open, so the next attempt can reuse the same SockPair
        // with other ports.
        pair.rtp.Close();
        pair.rtcp.Close();
        return -1;
    }
    return 0;
}

int CRtspUdpSession::generateSocketPairs(int count)
{
    // closePairs takes the same lock, so it cannot walk the vector while pairs are being added.
    Infra::CGuard guard(m_pairMutex);
    const bool multicast = m_transType == CRtspClientSession::MultiCast;
    std::string defaultAddress;
    int defaultTtl = 0;
    bool haveDefault = false;
    std::list<StreamSvr::SdpConnection> sessionLines;
    if (m_sdp->getSessionConnections(sessionLines) >= 0 && !sessionLines.empty()) {
        defaultAddress = sessionLines.front().address;
        defaultTtl = sessionLines.front().ttl;
        haveDefault = true;
    }
    for (int k = 0; k < count; ++k) {
        std::unique_ptr<SockPair> pair(new SockPair());
        std::list<StreamSvr::SdpConnection> lines;
        // The media's own connection line wins over the session's, and just the first line of each
        // list counts.
        if (m_sdp->getMediaConnections(k, lines) >= 0 && !lines.empty()) {
            pair->address = lines.front().address;
            pair->ttl = lines.front().ttl;
        } else if (haveDefault) {
            // A session-wide wildcard address names no group, so it is stored as empty.
            pair->address = defaultAddress == "0.0.0.0" ? std::string() : defaultAddress;
            pair->ttl = defaultTtl;
        } else {
            APP_LOG(CStreamLog::levelWarn, "no conn ip info in sdp!\n");
        }
        int port = m_sdp->getMediaPort(k);
        bool opened = false;
        // The m= port serves only a group: two unicast sessions whose SDPs
        // name the same port would otherwise bind the same local port.
        if (multicast && port >= 1) {
            // RTCP takes the port after RTP: a media port of 20000 gives 20000 and 20001. The
            // ports are fixed by the description, so there is one attempt and no search.
            pair->rtpPort = port;
            pair->rtcpPort = port + 1;
            opened = openPair(*pair, multicast) == 0;
        } else {
            // Also the path of a multicast media without a port. Each attempt takes a freshly
            // probed pair; a search that found nothing in its whole run ends the loop at once.
            for (int attempt = 0; attempt < kOpenRetries && !opened; ++attempt) {
                int base = 0;
                if (getContinuousPair(base, pair->rtpPort, pair->rtcpPort) != 0) {
                    APP_LOG(CStreamLog::levelError, "getContinuousPair fail!\n");
                    return -1;
                }
                opened = openPair(*pair, multicast) == 0;
            }
        }
        if (!opened) {
            APP_LOG(CStreamLog::levelError, "open rtp or rtcp socket error!\n");
            return -1;
        }
        // Pairs stored before a later media fails stay in m_pairs.
        m_pairs.push_back(std::move(pair));
    }
    return 0;
}

int CRtspUdpSession::set_setup_info(int mediaIndex)
{
    // Pairs are dealt out in the order of the SETUP requests, not by media index: with no request
    // queued yet, slot is 0 even when mediaIndex is 1.
    std::size_t slot = m_info->setupRequests.size();
    if (m_pairs.empty() || slot >= m_pairs.size()) {
        APP_LOG(CStreamLog::levelError, "m_sock_pairs is NULL!\n");
        reportOnce();
        return 0;
    }
    const SockPair& pair = *m_pairs[slot];
    SetupRequest request;
    request.mediaIndex = mediaIndex;
    const char* control = m_sdp->getMediaControl(mediaIndex);
    request.control = control ? control : "";
    if (m_announce)
        request.mode = "record";
    request.transport.packetForm = m_packetType;
    request.transport.clientPair[0] = static_cast<std::uint32_t>(pair.rtpPort);
    request.transport.clientPair[1] = static_cast<std::uint32_t>(pair.rtcpPort);
    if (m_transType == CRtspClientSession::MultiCast) {
        request.transport.kind = TransportInfo::MULTICAST;
        request.transport.multicast = 1;
        // A group without a TTL in the description is offered with 1.
        request.transport.ttl = pair.ttl != 0 ? pair.ttl : 1;
        request.transport.destination = pair.address.substr(0, TransportInfo::ADDRESS_MAX);
    } else {
        request.transport.kind = TransportInfo::UDP;
        request.transport.multicast = 0;
    }
    m_info->setupRequests.push_back(request);
    return 0;
}

// Closes the socket and opens it on the answer's port, on the group address with address reuse
// when the answer is multicast. Returns what Open returns, 0 for success.
int CRtspUdpSession::reopen(NetFramework::CSockDgram& sock, const TransportInfo& answer, int port)
{
    std::string host = answer.multicast == 1 ? answer.destination : std::string(anyAddress(m_addressFamily));
    NetFramework::CSockAddrStorage address(host.c_str(), static_cast<std::uint16_t>(port));
    if (sock.IsValid())
        sock.Close();
    return sock.Open(&address, answer.multicast == 1);
}

int CRtspUdpSession::on_setup_rsp(std::uint32_t cseq, int mediaIndex)
{
    const SetupResponse* answer = nullptr;
    // The loop runs to the end, so of several answers with the same CSeq the last one counts.
    for (const SetupResponse& r : m_info->setupResponses)
        if (r.cseq == cseq)
            answer = &r;
    if (!answer)
        return -1;
    const TransportInfo& t = answer->transport;
    if (m_pairs.empty()) {
        APP_LOG(CStreamLog::levelError, "m_sock_pairs is NULL!\n");
        return -1;
    }
    SockPair* pair = nullptr;
    // ownerCSeq 0 marks a pair as free. Taking the first free one matches the pair offered as long
    // as the answers come in the order of the requests.
    for (std::unique_ptr<SockPair>& p : m_pairs)
        if (p->ownerCSeq == 0) {
            pair = p.get();
            break;
        }
    if (!pair) {
        APP_LOG(CStreamLog::levelError, "too many setup channel!\n");
        reportOnce();
        return 0;
    }
    pair->ownerCSeq = cseq;
    pair->ssrc = t.ssrc;
    if (static_cast<int>(t.clientPair[0]) != pair->rtpPort || static_cast<int>(t.clientPair[1]) != pair->rtcpPort) {
        // A device that picks its own ports is no fault.
        APP_LOG(CStreamLog::levelWarn, "rtsp setup response port %d is different with request %d!\n",
                static_cast<int>(t.clientPair[0]), pair->rtpPort);
        // With 10000-10001 offered and 20000-20001 answered, RTP moves to 20000 first, then RTCP
        // to 20001. Each port field is updated right after its own socket moved, so it still fits
        // the socket if the second move fails.
        if (reopen(pair->rtp, t, static_cast<int>(t.clientPair[0])) != 0) {
            APP_LOG(CStreamLog::levelError, "Open rtp Addr fail!\n");
            reportOnce();
            return 0;
        }
        pair->rtpPort = static_cast<int>(t.clientPair[0]);
        if (reopen(pair->rtcp, t, static_cast<int>(t.clientPair[1])) != 0) {
            APP_LOG(CStreamLog::levelError, "Open rtcp Addr fail!\n");
            reportOnce();
            return 0;
        }
        pair->rtcpPort = static_cast<int>(t.clientPair[1]);
    }
    // The first answer creates the channel and later media share it. Until it is bound it stays in
    // a local variable, and each error path destroys it, so m_indep never points to a
    // half-prepared channel.
    StreamSvr::CTransportChannelIndepent* channel = m_indep;
    if (!channel) {
        channel = StreamSvr::CTransportChannelIndepent::create(0);
        if (!channel) {
            APP_LOG(CStreamLog::levelError, "CRtspUdpSession::on_setup_rsp >>> create failed.");
            return -1;
        }
        if (!mediaReady()) {
            APP_LOG(CStreamLog::levelError, "CRtspUdpSession::on_setup_rsp >>> not initialized. \n");
            StreamSvr::CTransportChannelIndepent::destroy(channel);
            return -1;
        }
        if (bindMediaChannel(channel) != 0) {
            APP_LOG(CStreamLog::levelError, "CRtspUdpSession::on_setup_rsp >>> setTransport failed. \n");
            StreamSvr::CTransportChannelIndepent::destroy(channel);
            return -1;
        }
        m_indep = channel;
    }
    // Channel numbers follow the media index: media 0 uses 0 and 1, media 1 uses 2 and 3.
    const int rtpChannel = 2 * mediaIndex;
    // The transport owns the handle from here on; the answer's source is the
    // only sender it accepts.
    int rtpFd = pair->rtp.Detach();
    if (channel->addDataChannel(rtpFd, rtpChannel, t.source.c_str(), static_cast<std::uint16_t>(t.serverPair[0]),
                                true) != 0) {
        // The failed handle goes back to the pair so that closePairs can close it. The method
        // carries on and still returns 0.
        APP_LOG(CStreamLog::levelError, "addDataChannel for rtp channel %d failed. \n", rtpChannel);
        if (rtpFd >= 0)
            pair->rtp.Attach(rtpFd);
    }
    // 0 means no size was configured, and the option is then left alone.
    if (m_udpRecvBuffer != 0)
        channel->setOption(rtpChannel, StreamSvr::CTransportChannelIndepent::optRecvBuffer, m_udpRecvBuffer);
    channel->setOption(rtpChannel, StreamSvr::CTransportChannelIndepent::optSsrcFilter, t.ssrc);
    // RTCP joins the channel for unicast alone; in multicast its socket stays in the pair until
    // closePairs.
    if (t.multicast == 0) {
        int rtcpFd = pair->rtcp.Detach();
        if (channel->addDataChannel(rtcpFd, rtpChannel + 1, t.source.c_str(),
                                    static_cast<std::uint16_t>(t.serverPair[1]), true) != 0) {
            APP_LOG(CStreamLog::levelError, "addDataChannel for rtcp channel %d failed. remoteip is %s:%d !\n",
                    rtpChannel + 1, t.source.c_str(), static_cast<int>(t.serverPair[1]));
            if (rtcpFd >= 0)
                pair->rtcp.Attach(rtcpFd);
        } else {
            APP_LOG(CStreamLog::levelInfo, "add udp rtcp channel %d with port %d \n", rtpChannel + 1,
                    pair->rtcpPort);
        }
    }
    return 0;
}

void CRtspUdpSession::closePairs()
{
    // The entries themselves stay in m_pairs; just their sockets are closed.
    Infra::CGuard guard(m_pairMutex);
    if (m_pairs.empty()) {
        APP_LOG(CStreamLog::levelWarn, "m_sock_pairs is NULL!\n");
        return;
    }
    for (std::unique_ptr<SockPair>& p : m_pairs) {
        if (p->rtp.IsValid())
            p->rtp.Close();
        if (p->rtcp.IsValid())
            p->rtcp.Close();
    }
}

int CRtspUdpSession::setMediaAdapter(StreamSvr::IMediaAdapter* adapter)
{
    // The atomic is read once, so the test and the call use the same pointer. Before the first
    // SETUP answer there is no channel and the result is 0.
    StreamSvr::CTransportChannelIndepent* channel = m_indep;
    return channel ? channel->setMediaAdapter(adapter) : 0;
}

int CRtspUdpSession::stop_media()
{
    if (StreamSvr::CTransportChannelIndepent* channel = m_indep)
        channel->stop();
    return mediaStop();
}

int CRtspUdpSession::release_transport()
{
    return releaseResources();
}

void CRtspUdpSession::destroy_channels()
{
    CRtspClientSessionImpl::destroy_channels();
    // Exchanging with null makes a repeated call find nothing, so the channel is destroyed once.
    StreamSvr::CTransportChannelIndepent* channel = m_indep.exchange(nullptr);
    if (channel)
        StreamSvr::CTransportChannelIndepent::destroy(channel);
}

int CRtspUdpSession::handle_close(NetFramework::CNetHandler*)
{
    destroy_channels();
    // The session must live on the heap, and no member may be touched after this line.
    delete this;
    return 0;
}

}  // namespace StreamApp
}  // namespace Orvane
