/*
 * Gives the stream client one session type whatever the transport: create() picks the TCP or UDP
 * implementation, and the facade passes each call on to it. Most calls only check that an
 * implementation is there; setOption() also checks the size and range of its untyped values before
 * passing them on typed. The facade and the implementation have separate lifetimes: close() hands
 * the implementation over to its own shutdown and deletes the facade at once. A session must
 * therefore come from create(), end with close(), and not be touched afterwards.
 */
#include "streamapp/RtspClientSession.h"

#include <cstring>
#include <new>

#include "streamapp/RtspClientSessionImpl.h"
#include "streamapp/RtspTcpSession.h"
#include "streamapp/RtspUdpSession.h"
#include "streamsvr/format/StreamLog.h"

#define APP_LOG(level, ...) STREAMSVR_LOG_OBJ_MOD(STREAMSVR_MODULE_APP, level, __VA_ARGS__)
// For create(), which is static and has no object to log.
#define APP_LOG_STATIC(level, ...) STREAMSVR_LOG_MOD(STREAMSVR_MODULE_APP, level, __VA_ARGS__)

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

CRtspClientSession* CRtspClientSession::create(int transProtocol)
{
    // Only 0, 1 and 2 are accepted. The check comes first because every value other than
    // RtpOverRtsp would otherwise end up as a UDP session.
    if (transProtocol < 0 || transProtocol >= 3) {
        APP_LOG_STATIC(CStreamLog::levelError, " invalid param:%d\n", transProtocol);
        return nullptr;
    }
    CRtspClientSessionImpl* impl;
    if (transProtocol == RtpOverRtsp)
        impl = new (std::nothrow) CRtspTcpSession();
    else
        impl = new (std::nothrow) CRtspUdpSession(transProtocol);
    if (!impl)
        return nullptr;
    APP_LOG_STATIC(CStreamLog::levelDebug, " create CRtspClientSession,transProtocol=%d\n", transProtocol);
    return new CRtspClientSession(impl);
}

CRtspClientSession::CRtspClientSession(CRtspClientSessionImpl* impl) : m_impl(impl) {}

// Does not release the implementation; close() does that, so a facade destroyed in another way
// would leave it open.
CRtspClientSession::~CRtspClientSession() = default;

void CRtspClientSession::close()
{
    if (m_impl) {
        int expected = m_impl->facadeState().load();
        // The state is kept in the implementation. The exchange succeeds only if the state is
        // still the one just loaded, so of two callers racing to close, one goes on and the other
        // returns without a second close or delete.
        if (expected == CRtspClientSessionImpl::STATE_CLOSED ||
            !m_impl->facadeState().compare_exchange_strong(expected, CRtspClientSessionImpl::STATE_CLOSED)) {
            APP_LOG(CStreamLog::levelWarn, "CRtspClientSession has been closed already. \n");
            return;
        }
        APP_LOG(CStreamLog::levelDebug, "CRtspClientSession::close called!!!\n");
        // The implementation deletes itself once the reactor let it go.
        m_impl->close();
        // The pointer is dropped without a delete, as the implementation may still be in use by
        // the reactor.
        m_impl = nullptr;
    }
    APP_LOG(CStreamLog::levelDebug, " destroy CRtspClientSession\n");
    // The object must have been made with new, and the caller's pointer is invalid once this
    // returns.
    delete this;
}

void CRtspClientSession::setAuthorization(const char* user, const char* password)
{
    if (m_impl)
        m_impl->SetAuthrization(user, password);
}

int CRtspClientSession::init(const char* url, long ownerId, int fd, const MessageProc& proc)
{
    // The implementation takes fd before ownerId, the reverse of this method. Both are integers,
    // so a swap would compile without an error.
    return m_impl ? m_impl->Init(url, fd, ownerId, proc) : -1;
}

int CRtspClientSession::init(const char* url, int sockType, const Memory::TSharedPtr<NetFramework::CSock>& sock,
                             long ownerId, const MessageProc& proc)
{
    // Here the owner id keeps its place after the socket, unlike in the overload above.
    return m_impl ? m_impl->Init(url, sockType, sock, ownerId, proc) : -1;
}

int CRtspClientSession::play()
{
    return m_impl ? m_impl->Play() : -1;
}

int CRtspClientSession::pause()
{
    return m_impl ? m_impl->Pause() : -1;
}

int CRtspClientSession::attachPacketProc(const PacketProc& proc)
{
    return m_impl ? m_impl->attachPacketProc(proc) : -1;
}

int CRtspClientSession::detachPacketProc()
{
    return m_impl ? m_impl->detachPacketProc() : -1;
}

int CRtspClientSession::forceIFrame()
{
    return m_impl ? m_impl->forceIFrame() : -1;
}

void CRtspClientSession::addRequestHeader(int method, const char* name, const char* value)
{
    // The method returns nothing, so the log line is the only sign of a refused header. Only the
    // name is checked; a null value is passed on.
    if (!m_impl || !name) {
        APP_LOG(CStreamLog::levelError, "invalid param!\n");
        return;
    }
    m_impl->addRequestHeader(method, name, value);
}

int CRtspClientSession::setPlayRange(const RangeInfo& range, float speed, std::uint8_t useScale)
{
    // Any nonzero useScale counts as true. The result is 0 even without an implementation, so it
    // does not tell whether the range was taken.
    if (m_impl)
        m_impl->setPlayRange(range, static_cast<double>(speed), useScale != 0);
    return 0;
}

// Returns 0 when the option is accepted and -1 when it is refused. Options 0, 4, 8, 9, 11 and 12
// are known numbers that are refused whatever the value. Apart from option 7, an accepted option
// returns 0 even if there is no implementation to receive it.
int CRtspClientSession::setOption(int option, const void* value, int length)
{
    // Copies the bytes because value may not be aligned for a 32-bit read. It checks nothing
    // itself: each case must first make sure that value is not null and holds at least 4 bytes.
    auto int32 = [value]() {
        std::int32_t v;
        std::memcpy(&v, value, sizeof v);
        return v;
    };
    switch (option) {
    case 0:
        APP_LOG(CStreamLog::levelError, "invalid optLen:%d, need %d bytes!\n", length, 1);
        return -1;
    case 1: {
        if (length != 4 || !value) {
            APP_LOG(CStreamLog::levelError, "invalid optLen:%d, need %d bytes!\n", length, 4);
            return -1;
        }
        std::int32_t method = int32();
        // Checked before the implementation sees it; -1 is let through besides the two method
        // codes.
        if (method != 0 && method != 9 && method != -1) {
            APP_LOG(CStreamLog::levelError, "rtsp client session support OPTION and GET_PARAMETER only!\n");
            return -1;
        }
        if (m_impl)
            m_impl->setAliveMethod(method);
        return 0;
    }
    case 2: {
        if (length != 4 || !value) {
            APP_LOG(CStreamLog::levelError, "invalid optLen:%d, KeepAliveInterval need %d bytes!\n", length, 4);
            return -1;
        }
        std::int32_t us = int32();
        // The interval comes in microseconds, and less than 10 ms is refused.
        if (us < 10000) {
            APP_LOG(CStreamLog::levelError, "invalid KeepAliveInterval %d !\n", us);
            return -1;
        }
        if (m_impl)
            m_impl->setAliveInterval(static_cast<int>((static_cast<std::int64_t>(us) + 999999) / 1000000));
        return 0;
    }
    // A plain switch: value and length are ignored, and there is no way here to turn it off again.
    case 3:
        if (m_impl) {
            m_impl->setBackChannel(true);
            // The back-channel feature tag of ONVIF streaming.
            m_impl->addRequestHeader(1, "Require", "www.onvif.org/ver20/backchannel");
        }
        return 0;
    case 4:
        APP_LOG(CStreamLog::levelError, "Invalid parameter, optLen=%d, need %d bytes \n", length, 1044);
        return -1;
    case 5: {
        if (!value || length != 8) {
            APP_LOG(CStreamLog::levelError, "invalid udp buf parameter: len = %d\n", length);
            return -1;
        }
        // Two 32-bit sizes packed back to back, passed on in the order they were given.
        std::uint32_t sizes[2];
        std::memcpy(sizes, value, sizeof sizes);
        if (m_impl)
            m_impl->setRecvBuffers(sizes[0], sizes[1]);
        return 0;
    }
    case 6:
        if (!value || length <= 0) {
            APP_LOG(CStreamLog::levelError, "invalid parameter(%p, %d) for clientConfigSetOptimizingFlag\n", value,
                    length);
            return -1;
        }
        if (m_impl)
            m_impl->setOptimizing(*static_cast<const std::uint8_t*>(value) == 1);
        return 0;
    case 7: {
        // Longer values are accepted and their first 4 bytes used, where options 1 and 2 want
        // exactly 4.
        if (!value || length < 4) {
            APP_LOG(CStreamLog::levelError, "input para(%p, %d) is invlid for setPacketType\n", value, length);
            return -1;
        }
        std::int32_t type = int32();
        if (type < 0 || type > 10) {
            APP_LOG(CStreamLog::levelError, "invalid packet type %d\n", type);
            return -1;
        }
        // A missing implementation is an error here, so the caller learns that the type was not
        // set.
        if (!m_impl) {
            APP_LOG(CStreamLog::levelError, "now not support packettype(%d) or impl(%p)\n", type,
                    static_cast<void*>(m_impl));
            return -1;
        }
        m_impl->setPacketType(type);
        return 0;
    }
    case 8:
        APP_LOG(CStreamLog::levelError, "invalid optLen:%d, len:%d \n", length, 40);
        return -1;
    case 9:
        APP_LOG(CStreamLog::levelError, "invalid optLen:%d, len:%d \n", length, 52);
        return -1;
    case 10:
        // Value and length go on unchecked, and 0 is returned whatever the implementation makes of
        // them.
        if (m_impl)
            m_impl->setBufferStrategy(value, length);
        return 0;
    case 11:
        APP_LOG(CStreamLog::levelError, "invalid clientConfigRedirDisable: len = %d \n", length);
        return -1;
    case 12:
        APP_LOG(CStreamLog::levelError, "invalid clientConfigSetRtpNonstandard len:%d, m_impl:%p \n", length,
                static_cast<void*>(m_impl));
        return -1;
    default:
        APP_LOG(CStreamLog::levelError, "invalid config:%d\n", option);
        return -1;
    }
}

}  // namespace StreamApp
}  // namespace Orvane
