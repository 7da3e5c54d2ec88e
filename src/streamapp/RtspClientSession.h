// The handle through which the RTSP client and the talk source own one RTSP
// session: it creates the implementation that fits the transport, forwards
// the client's operations, applies numbered options and closes the session
// once. The session itself deletes itself on a network thread after close.
#ifndef ORVANE_STREAMAPP_RTSPCLIENTSESSION_H
#define ORVANE_STREAMAPP_RTSPCLIENTSESSION_H

#include <cstdint>
#include <string>

#include "infra/Function.h"
#include "memory/SharedPtr.h"
#include "streamsvr/format/MediaFrame.h"

namespace Orvane {
namespace NetFramework {
class CSock;
}  // namespace NetFramework

namespace StreamApp {

class CRtspClientSessionImpl;
struct RangeInfo;

// Interface base of the session implementations.
class CRtspClientSession_IF
{
public:
    virtual ~CRtspClientSession_IF() {}
    // Writes and sends one request; 0 or -1.
    virtual int SendRequest(std::uint32_t cseq, int method) = 0;
    // A matched answer to a request of method.
    virtual int on_response(const char* text, std::uint32_t code, int method) = 0;
};

class CRtspClientSession
{
public:
    enum TransProtocol { RtpOverUdp = 0, RtpOverRtsp = 1, MultiCast = 2 };
    enum SockType { SockTcp = 1, SockTls = 3 };

    // Every request sent and every message received, as text (credentials
    // included: the receiver must redact before logging).
    typedef Infra::TFunction1<void, const char*> MessageProc;
    // Received media: (media index, frame).
    typedef Infra::TFunction2<void, int, StreamSvr::CMediaFrame&> PacketProc;

    // Null (logged) for a transport code of 3 or more.
    static CRtspClientSession* create(int transProtocol);

    // Closes the session (TEARDOWN, channel stopped) and deletes this
    // facade: the caller drops the pointer at once.
    void close();

    // Credentials for 401 answers (a null user is refused).
    void setAuthorization(const char* user, const char* password);
    // Plain TCP: connects to the URL's host (credentials in the URL are split
    // off) and runs OPTIONS, DESCRIBE; events go to ownerId by Notify.
    // fd > 0 hands over a connected socket. 0 or -1.
    int init(const char* url, long ownerId, int fd = -1, const MessageProc& proc = MessageProc());
    // sockType 1 plain or 3 TLS; sock may carry a connected socket.
    int init(const char* url, int sockType, const Memory::TSharedPtr<NetFramework::CSock>& sock, long ownerId,
             const MessageProc& proc = MessageProc());
    // SETUP for every track not yet set up, then PLAY with the play range.
    int play();
    int pause();
    // The packet procedure of received media (destination packet type 0:
    // own frames); one at a time.
    int attachPacketProc(const PacketProc& proc);
    int detachPacketProc();
    int forceIFrame();

    // method: 0 OPTIONS .. 9 GET_PARAMETER, 10 every request.
    void addRequestHeader(int method, const char* name, const char* value);
    // range: the PLAY range; speed travels as Speed (or Scale with useScale).
    int setPlayRange(const RangeInfo& range, float speed, std::uint8_t useScale);
    // Numbered options: 1 keep-alive method, 2 keep-alive interval (us),
    // 3 back channel, 5 receive buffers (two u32: UDP, TCP), 6 optimizing
    // flag, 7 packet type, 10 buffer strategy; the others are refused.
    int setOption(int option, const void* value, int length);

    CRtspClientSessionImpl* impl() const { return m_impl; }

private:
    explicit CRtspClientSession(CRtspClientSessionImpl* impl);
    ~CRtspClientSession();
    CRtspClientSession(const CRtspClientSession&) = delete;
    CRtspClientSession& operator=(const CRtspClientSession&) = delete;

    CRtspClientSessionImpl* m_impl;
};

}  // namespace StreamApp
}  // namespace Orvane

#endif
