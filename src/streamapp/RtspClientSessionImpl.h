// One RTSP client session: one TCP or TLS connection to a device, the
// request/answer exchange on it (OPTIONS, DESCRIBE, SETUP per track, PLAY,
// keep-alive, PAUSE, TEARDOWN, answering 401s), and the media session that
// receives the tracks. Its owner (the RTSP client) hears from it only through
// posted reactor messages. CRtspTcpSession and CRtspUdpSession supply the
// transport steps and delete the object in their handle_close, after close
// and once the reactor has released every resource.
#ifndef ORVANE_STREAMAPP_RTSPCLIENTSESSIONIMPL_H
#define ORVANE_STREAMAPP_RTSPCLIENTSESSIONIMPL_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "memory/SharedPtr.h"
#include "netframework/NetHandler.h"
#include "netframework/SockAddrStorage.h"
#include "netframework/SockStream.h"
#include "streamapp/RtspClientAuth.h"
#include "streamapp/RtspClientSession.h"
#include "streamapp/RtspInfo.h"
#include "streamapp/RtspStateMachine.h"
#include "streamapp/RtspUrlInfo.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/session/MediaEventObserver.h"

namespace Orvane {
namespace NetFramework {
class CSslStream;
}  // namespace NetFramework
namespace StreamSvr {
class CMediaSession;
class ILiveStreamSource;
class CSdpParser;
class CTransportChannel;
class CTransportChannelInterleave;
class IMediaAdapter;
}  // namespace StreamSvr

namespace StreamApp {

class CRtspReqParser;
class CSessionAliveTimer;

class CRtspClientSessionImpl : public CRtspClientSession_IF,
                               public StreamSvr::IMediaEventObserver,
                               public NetFramework::CNetHandler,
                               private IRtspStateOwner
{
public:
    // Events posted to the owner (type; the code as attachment).
    enum
    {
        MSG_RTSP_FAIL = 0x1000,
        MSG_RTSP_READY = 0x1001,
        MSG_RTSP_PAUSE = 0x1002,
        MSG_RTSP_PLAY = 0x1003,
        MSG_RTSP_FINISH = 0x1004,
        MSG_RTSP_AUTH_AGAIN = 0x1005,
        MSG_RTSP_USRMSG = 0x1006,
        MSG_RTSP_REDIRECT = 0x1008
    };
    // Failure codes of MSG_RTSP_FAIL.
    enum : std::uint32_t
    {
        ERR_MESSAGE = 0x110a0001,
        ERR_CONNECT = 0x110a0002,
        ERR_REQUEST = 0x110a0003,
        ERR_TIMEOUT = 0x110a0004,
        ERR_ADAPTER = 0x110a0005,
        ERR_STATUS_BASE = 0x10090000,  // plus an RTSP status
        ERR_AUTH = 0x10090191,
        ERR_REDIRECT = 0x1009012e
    };
    // Session states.
    enum { STATE_CONNECTING = 0, STATE_STARTED = 1, STATE_CLOSED = 2, STATE_NEW = 3 };

    // Why the session failed ("DESCRIBE answered 404 Not Found", "connect
    // failed: Connection refused", ...), for the owner's log line; empty
    // when it did not or the cause is not known.
    std::string failureText();
    // Media session events this session acts on.
    enum { EVENT_EXCEPTION = 4, EVENT_BYE = 5, EVENT_RTCP = 7, EVENT_FRAME_STATE = 9, EVENT_ALIVE = 10 };

    typedef CRtspClientSession::MessageProc MessageProc;
    typedef CRtspClientSession::PacketProc PacketProc;
    // The three words of a received RTCP event.
    typedef Infra::TFunction3<void, std::uint32_t, std::uint32_t, std::uint32_t> RtcpEventProc;
    typedef Infra::TFunction0<void> FrameStateProc;

    // Initialisation; each 0 or -1 (logged).
    int Init(const char* url, int fd, long ownerId, const MessageProc& proc);
    int Init(const char* url, int sockType, const Memory::TSharedPtr<NetFramework::CSock>& sock, long ownerId,
             const MessageProc& proc);
    void SetAuthrization(const char* user, const char* password);

    int Play();
    int Pause();
    int attachPacketProc(const PacketProc& proc);
    int detachPacketProc();
    int forceIFrame();
    int setBufferStrategy(const void* value, int length);
    void setRtcpEventProc(const RtcpEventProc& proc);
    void setFrameStateProc(const FrameStateProc& proc);

    // Called by the facade after it set the state to closed.
    void close();

    // method: 0 OPTIONS .. 9 GET_PARAMETER, 10 every request.
    void addRequestHeader(int method, const char* name, const char* value);
    void setPlayRange(const RangeInfo& range, double speed, bool useScale);

    // Facade helpers.
    RtspInfo* info() { return m_info; }
    std::atomic<int>& facadeState() { return m_sessionState; }
    void setAliveMethod(int method) { m_aliveMethod = method; }
    void setAliveInterval(int seconds) { m_aliveInterval = seconds; }
    void setBackChannel(bool on) { m_backChannel = on; }
    void setRecvBuffers(std::uint32_t udp, std::uint32_t tcp)
    {
        m_udpRecvBuffer = udp;
        m_tcpRecvBuffer = tcp;
    }
    void setOptimizing(bool on) { m_streamFlags = on ? (m_streamFlags | 1u) : (m_streamFlags & ~1u); }
    void setPacketType(int type) { m_packetType = type; }

    // Observation (tests, the stream source).
    int transType() const { return m_transType; }
    int packetType() const { return m_packetType; }
    int aliveMethod() const { return m_aliveMethod; }
    int aliveInterval() const { return m_aliveInterval; }
    int aliveTimerPeriod() const;
    std::uint32_t udpRecvBuffer() const { return m_udpRecvBuffer; }
    std::uint32_t tcpRecvBuffer() const { return m_tcpRecvBuffer; }
    std::uint32_t streamFlags() const { return m_streamFlags; }
    bool backChannel() const { return m_backChannel; }
    // The back channel's talk track: found, index, encoding (0 PCMU, 1 PCMA,
    // 4 none), the data-source kind (1 receive, 2 send, 3 both) and name.
    bool talkFound() const { return m_talkFound; }
    int talkIndex() const { return m_talkIndex; }
    int talkEncoding() const { return m_talkEncoding; }
    int mediaKind() const { return m_mediaKind; }
    std::string talkSourceName() const { return m_talkSourceName; }

    // The request sent to the device (CRtspClientSession_IF).
    int SendRequest(std::uint32_t cseq, int method) override;
    int on_response(const char* text, std::uint32_t code, int method) override;

    // Media session observer.
    std::int32_t onEvent(std::int32_t event, std::uint32_t value) override;
    std::int32_t onSessionEvent(std::int32_t event, StreamSvr::MediaEventInfo* info) override;

    // Reactor callbacks.
    int handle_output(int handle) override;
    int handle_exception(int handle) override;
    int handle_output_timeout(int handle) override;
    int handle_close(NetFramework::CNetHandler* handler) override;
    int handle_message(long from, int type, long attach) override;

protected:
    explicit CRtspClientSessionImpl(int transType);
    ~CRtspClientSessionImpl() override;

    // Transport steps.
    virtual int set_setup_info(int mediaIndex);
    virtual int on_describe_rsp();
    virtual int on_setup_rsp(std::uint32_t cseq, int mediaIndex);
    virtual int on_play_rsp(int mediaIndex, const RtpInfoItem& item);
    virtual int release_transport() = 0;
    virtual int stop_media();
    virtual int on_trans_chn_create();
    virtual int setMediaAdapter(StreamSvr::IMediaAdapter* adapter);
    // Destroys the channels; handle_close of the forms.
    virtual void destroy_channels();

    // Shared by both transport sessions: the stop hook, the resource marks
    // and the post that lets the reactor close this handler.
    int releaseResources();
    // One report to the owner (only the first failure reaches it).
    void report(int type, std::uint32_t code);
    // A failure report with its cause for the owner's one log line.
    void fail(std::uint32_t code, const std::string& why);
    // Binds a transport channel to the media session.
    int bindMediaChannel(StreamSvr::CTransportChannel* channel);
    std::int64_t nowMs() const;

    // Shared state of the transport forms.
    std::atomic<int> m_transType;
    std::atomic<int> m_packetType;
    std::atomic<StreamSvr::CTransportChannelInterleave*> m_transChnTcp;
    StreamSvr::CMediaSession* m_mediaSession;
    RtspInfo* m_info;
    StreamSvr::CSdpParser* m_sdp;
    int m_addressFamily;  // 1 IPv4, 2 IPv6 (of the RTSP connection)
    std::uint32_t m_udpRecvBuffer;
    std::uint32_t m_tcpRecvBuffer;
    std::uint8_t m_announce;
    Infra::CMutex m_ownerMutex;
    long m_ownerId;
    std::string m_failure;  // the first failure's cause (under m_ownerMutex)

    // The media session seam (RtspSessionMedia.cpp): every use of the media
    // session goes through these.
    int mediaCreate(bool retireOld);
    void mediaDestroy(StreamSvr::CMediaSession*& session);
    bool mediaReady() const;
    int mediaInitData(int kind);
    int mediaStartStreaming();
    StreamSvr::ILiveStreamSource* createTalkSource(const char* id);
    int mediaConfig(int index, int direction, int rtp, int rtcp, int sinkType, bool needRtcp);
    int mediaPlay();
    int mediaStop();
    int mediaAttach(const PacketProc& proc);
    int mediaDetach();

    // The session lock: the model, the request table, the SDP and the
    // credentials; never held while a channel is stopped or destroyed.
    Infra::CMutex m_mutex;

private:
    int initClientRequest(const char* url, const MessageProc& proc, bool retire);
    int connectPlain(int fd);
    int create_trans_channel(const Memory::TSharedPtr<NetFramework::CSock>& sock);
    void SendFirstCmd();
    std::uint32_t sendMethod(int method);
    void onCommand(StreamSvr::CMediaFrame& frame);
    void recv_rtsp_msg(const char* text, std::size_t length);
    void onDeviceRequest(const char* text, std::size_t length);
    int authRetry(int method, std::uint32_t cseq);
    int redirect();
    void exception_callback(int error);
    void deal_describe_rsp(const char* text, std::uint32_t code);
    int create_media();
    int send_setup_request(int mediaIndex);
    void deal_setup_rsp(std::uint32_t code, const char* text);
    void deal_play_rsp();
    void deal_teardown_rsp();
    void startKeepAlive();
    void onAliveTick();
    void onMessageTick();
    void handleMediaEvent(int event, const StreamSvr::MediaEventInfo* info);
    int sendParameter(const char* body);
    bool sameHost(const std::string& before, const std::string& after);
    void stopTimer(CSessionAliveTimer*& timer, int bit);
    void setStartedIfOpen();

    // IRtspStateOwner.
    int sendRequest(std::uint32_t cseq, int method) override { return SendRequest(cseq, method); }
    int dealResponse(std::uint32_t cseq, std::uint32_t status, int method, const char* message) override;

    MessageProc m_msgProc;
    Infra::CMutex m_connectMutex;
    std::atomic<int> m_sessionState;
    NetFramework::CSockStream m_sock;
    Memory::TSharedPtr<NetFramework::CSslStream> m_ssl;
    CRtspReqParser* m_reqParser;
    CRtspStateMachine* m_state;
    RtspClientAuth m_auth;
    RtspUrlInfo m_urlInfo;
    NetFramework::CSockAddrStorage m_localAddr;
    std::atomic<int> m_videoTrack;
    std::atomic<int> m_videoEncode;
    std::atomic<int> m_aliveMethod;
    std::atomic<int> m_aliveInterval;
    std::atomic<std::uint32_t> m_lastAliveCSeq;
    std::atomic<std::int64_t> m_lastActivity;
    std::atomic<bool> m_alivePending;
    CSessionAliveTimer* m_aliveTimer;
    CSessionAliveTimer* m_msgTimer;
    long m_aliveTimerId;
    long m_msgTimerId;
    Infra::CMutex m_resourceMutex;
    int m_resources;  // bit 0 handler, 1 keep-alive timer, 2 message timer (released)
    bool m_released;
    std::atomic<int> m_tries;
    std::uint32_t m_retriedCSeq;  // the request sent again after a 401
    std::atomic<int> m_authScheme;
    std::uint32_t m_currentCSeq;  // of the answer being handled
    std::map<std::uint32_t, int> m_sentMethods;  // CSeq -> method of recent requests
    std::string m_challenge;
    std::string m_urlBefore;  // the URL before a redirect's Location
    int m_redirects;          // redirects followed so far
    std::uint8_t m_rtpNonstandard;
    std::uint32_t m_streamFlags;
    std::uint8_t m_frameStateFlag;
    std::uint8_t m_redirectNotice;
    std::uint8_t m_encrypt;
    bool m_backChannel;
    bool m_described;
    bool m_talkFound;
    int m_talkIndex;
    int m_talkClockRate;
    int m_talkRtpmap;
    int m_talkEncoding;
    int m_talkChannelId;
    int m_mediaKind;
    std::string m_sourceNameBase;
    std::string m_talkSourceName;
    // Of the connection before a redirect, destroyed with the next one.
    StreamSvr::CTransportChannelInterleave* m_retiredChannel;
    StreamSvr::CMediaSession* m_retiredMedia;
    PacketProc m_packetProc;
    RtcpEventProc m_rtcpProc;
    FrameStateProc m_frameStateProc;
    Infra::CMutex m_paramMutex;  // the model's parameter body while a SET_PARAMETER is built
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
