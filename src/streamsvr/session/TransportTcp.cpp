#include "streamsvr/session/TransportTcp.h"

#include <new>

#include "infra/Thread.h"
#include "infra/Time.h"
#include "netframework/NetError.h"
#include "netframework/SockStream.h"
#include "netframework/SslStream.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/session/StreamSeparator.h"

namespace Orvane {
namespace StreamSvr {

const std::int64_t CTransportTcp::tlsIoBudgetUs;

namespace {

std::uint64_t monotonicMs()
{
    return Infra::CTime::getCurrentMilliSecond();
}

void logReason(const void* self)
{
    char text[128];
    CStreamLog* lg = CStreamLog::instance();
    if (lg->passes(nullptr, CStreamLog::levelError))
        lg->printObj(self, Platform::currentThreadId(), __FILE__, __LINE__, nullptr, CStreamLog::levelError,
                     "reason %s\n", NetFramework::socketErrorText(text, sizeof text));
}

}  // namespace

CTransportTcp::CTransportTcp(int handle, bool ownsSock) : CTransport(ownsSock), m_from_handle(true)
{
    init();
    NetFramework::CSockStream* s = new (std::nothrow) NetFramework::CSockStream();
    if (s == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_sock is null\n");
        return;
    }
    m_sock = Memory::TSharedPtr<NetFramework::CSock>(s);
    if (s->Attach(handle) != 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "fd(%d) attach failed\n", handle);
        return;
    }
    m_attached = true;
    m_stream_type = s->GetType();
}

CTransportTcp::CTransportTcp(const Memory::TSharedPtr<NetFramework::CSock>& sock, bool ownsSock)
    : CTransport(ownsSock), m_sock(sock), m_from_handle(false)
{
    init();
    m_attached = sock.get() && sock->IsValid();
    m_stream_type = sock.get() ? sock->GetType() : 0;
    // A command may follow a media write that would block: the TLS stream
    // keeps what OpenSSL took, so the bytes counted are the bytes sent.
    if (m_stream_type == NetFramework::CSock::SOCK_TYPE_SSL_STREAM)
        static_cast<NetFramework::CSslStream*>(m_sock.get())->SetHoldWrites(true);
}

void CTransportTcp::init()
{
    m_attached = false;
    m_stream_type = 0;
    m_pending_packet = false;
    m_send_exception = false;
    m_blocked = false;
    m_blocked_since = 0;
    m_clock = &monotonicMs;
    m_exception = false;
    m_recv_pause = -1;
    m_copy_optimizing = false;
}

CTransportTcp::~CTransportTcp()
{
    dropRetired();
    if (m_owns_separator)
        delete m_stream_separator;
    if (!m_sock.get())
        return;
    if (!m_owns_sock) {
        // A handle we were lent stays open; a shared object stays with its
        // other holders as it is.
        if (m_from_handle)
            m_sock->Detach();
    } else if (m_sock->IsValid()) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "release sock fd %d \n", m_sock->GetHandle());
        m_sock->Close();
    }
}

void CTransportTcp::close()
{
    NetFramework::CMediaStreamReceiver::Close();
}

bool CTransportTcp::sendException() const
{
    return m_send_exception;
}

int CTransportTcp::setBufferOption(int key, const void* value, int length)
{
    if (length < static_cast<int>(sizeof(int)) || m_stream_type != NetFramework::CSock::SOCK_TYPE_STREAM)
        return 0;
    NetFramework::CSockStream* s = static_cast<NetFramework::CSockStream*>(m_sock.get());
    int wanted = *static_cast<const int*>(value);
    bool send = key == transportOptSndBuffer;
    int old = send ? s->GetSockSendBuf() : s->GetSockRecvBuf();
    if (sockBufferMatches(old, wanted))
        return 0;
    if (send) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug,
                          "CTransportTcp::setOption transportOptSndBuffer, oldbuf:%d, sendbuf:%u \n", old,
                          static_cast<unsigned>(wanted));
        s->SetSockSendBuf(wanted);
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CTransportTcp::setOption transportOptSndBuffer, curbuf:%d \n",
                          s->GetSockSendBuf());
    } else {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug,
                          "CTransportTcp::setOption transportOptRecvBuffer, oldbuf:%d, recvbuf:%u \n", old,
                          static_cast<unsigned>(wanted));
        s->SetSockRecvBuf(wanted);
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "CTransportTcp::setOption transportOptRecvBuffer, curbuf:%d \n",
                          s->GetSockRecvBuf());
    }
    return 0;
}

int CTransportTcp::setOption(int key, const void* value, int length)
{
    if (value == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "optValue == NULL, invalid parameter.\n");
        return -1;
    }
    switch (key) {
    case transportOptSndBuffer:
    case transportOptRecvBuffer:
        return setBufferOption(key, value, length);
    case transportOptLowSpeedRecv:
        if (length < static_cast<int>(sizeof(int)))
            return -1;
        m_recv_pause = *static_cast<const int*>(value);
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "CTransportTcp::setOption transportOptLowSpeedRecv:%d \n",
                          *static_cast<const int*>(value));
        return 0;
    case transportOptCopyOptimizing:
        if (length < static_cast<int>(sizeof(int)))
            return -1;
        m_copy_optimizing = *static_cast<const int*>(value) == 1;
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, *static_cast<const int*>(value) == 1 ? "copy optimizing adapted \n"
                                                                                      : "copy optimizing adapted false\n");
        return 0;
    default:
        return CTransport::setOption(key, value, length);
    }
}

void CTransportTcp::startRecv()
{
    Infra::CGuard guard(CTransport::m_mutex);
    if (m_receiving)
        return;
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "startRecv \n");
    m_stopping = false;
    StartReceive(0, 0, 1.0f);
    m_receiving = true;
}

void CTransportTcp::stopRecv()
{
    // Set before waiting for the receive path, so that a read loop fed by a
    // peer that never pauses ends instead of starving the stop.
    m_stopping = true;
    bool stop;
    {
        // Two stops (the channel's stop and its destroy) may meet: one of
        // them stops the receiver.
        Infra::CGuard guard(CTransport::m_mutex);
        stop = m_receiving;
        m_receiving = false;
        if (stop)
            STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "stopRecv begin \n");
        m_data_proc = TransportDataProc();
    }
    // Both wait for a receive step in progress on another thread (its
    // procedures run without the transport's lock); from inside one of its
    // procedures the step drops the rest of its round.
    m_steps.wait();
    if (!stop)
        return;
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "stopRecv \n");
    StopReceive();
}

int CTransportTcp::setStreamSeparator(IStreamSeparator* separator, bool owns)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "setStreamSeparator begin. \n");
    if (separator == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CTransportTcp::setStreamSeparator >>> invalid parameter. \n");
        return -1;
    }
    IStreamSeparator* old = nullptr;
    {
        Infra::CGuard guard(CTransport::m_mutex);
        if (m_exception) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "setStreamSeparator error,m_exception occur \n");
            return -1;
        }
        if (m_stream_separator && m_stream_separator != separator) {
            // The bytes not yet cut go on with the new separator.
            IStreamSeparator::StatusPtr status;
            m_stream_separator->getStatus(status);
            separator->setStatus(status);
            if (m_owns_separator)
                old = m_stream_separator;
        }
        m_stream_separator = separator;
        if (m_copy_optimizing)
            separator->setCopyOptimizing(true);
        m_owns_separator = owns;
        // From inside a procedure the step still walks the old one's units.
        if (old && m_steps.runningHere()) {
            m_retired.push_back(old);
            old = nullptr;
        }
    }
    if (old) {
        // A step on another thread may still walk its units.
        m_steps.wait();
        delete old;
    }
    return 0;
}

int CTransportTcp::write(const char* data, int length)
{
    // Never waits (the callers wait for room themselves, outside the send
    // lock); a TLS write also offers the bytes held from the last one first.
    if (m_stream_type == NetFramework::CSock::SOCK_TYPE_SSL_STREAM)
        return static_cast<NetFramework::CSslStream*>(m_sock.get())->Send(data, length);
    return static_cast<NetFramework::CSockStream*>(m_sock.get())->Send(data, length);
}

int CTransportTcp::sendDirect(const char* data, int length)
{
    Infra::CGuard guard(m_send_mutex);
    if (data == nullptr || !m_attached)
        return -1;
    int ret = m_stream_type == NetFramework::CSock::SOCK_TYPE_SSL_STREAM
                  ? static_cast<NetFramework::CSslStream*>(m_sock.get())->Send_n(data, length, tlsIoBudgetUs)
                  : write(data, length);
    if (ret < 0)
        logReason(this);
    return ret;
}

int CTransportTcp::writeCommands()
{
    int n = write(m_cmd_buf.data(), static_cast<int>(m_cmd_buf.size()));
    if (n > 0)
        m_cmd_buf.erase(0, static_cast<std::size_t>(n));
    return n;
}

int CTransportTcp::send(const char* data, int length, int mode)
{
    Infra::CGuard guard(m_send_mutex);
    if (data == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "data == NULL, invalid parameter.\n");
        return -1;
    }
    if (!m_attached || length < 0)
        return -1;
    bool command = mode == transportSendCommand;
    int taken = 0;      // bytes of the caller's data taken
    int last = 0;       // result of the last write
    bool wrote = false; // any write happened

    if (m_pending_packet) {
        if (command) {
            if (m_cmd_buf.size() + static_cast<std::size_t>(length) > cmdBufferLimit) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "send data error, dataLen=%d, m_cmd_buf_len=%d \n", length,
                                  static_cast<int>(m_cmd_buf.size()));
                return 0;
            }
            m_cmd_buf.append(data, static_cast<std::size_t>(length));
            taken = length;
        } else {
            last = write(data, length);
            wrote = true;
            if (last > 0)
                taken = last;
            if (last >= 0 && mode == transportSendLastPart && last == length) {
                // The packet is whole: the commands held behind it follow.
                m_pending_packet = false;
                while (!m_cmd_buf.empty()) {
                    int n = writeCommands();
                    if (n <= 0) {
                        if (n < 0)
                            last = n;
                        break;
                    }
                }
            }
        }
    } else {
        bool mediaMayGo = true;
        if (!m_cmd_buf.empty()) {
            if (command) {
                if (m_cmd_buf.size() + static_cast<std::size_t>(length) > cmdBufferLimit) {
                    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "send data error, dataLen=%d, m_cmd_buf_len=%d \n",
                                      length, static_cast<int>(m_cmd_buf.size()));
                    return 0;
                }
                m_cmd_buf.append(data, static_cast<std::size_t>(length));
                taken = length;
            }
            last = writeCommands();
            wrote = true;
            mediaMayGo = last >= 0 && m_cmd_buf.empty() && !command;
        }
        if (mediaMayGo && (command ? taken == 0 : true)) {
            last = write(data, length);
            wrote = true;
            if (last >= 0) {
                if (command) {
                    // Whatever did not go out waits, so no half request
                    // stays on the wire.
                    if (last < length)
                        m_cmd_buf.append(data + last, static_cast<std::size_t>(length - last));
                    taken = length;
                } else {
                    taken = last;
                    if ((mode == transportSendMorePart && last > 0) ||
                        (mode == transportSendLastPart && last > 0 && last < length))
                        m_pending_packet = true;
                }
            }
        }
    }

    if (last < 0) {
        if (!m_send_exception) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "send data error:%d, %d, %d \n", last, length, mode);
            logReason(this);
            m_send_exception = true;
        }
        return -1;
    }
    if (!wrote || last == 0) {
        std::uint64_t now = m_clock();
        if (!m_blocked) {
            m_blocked = true;
            m_blocked_since = now;
        } else {
            std::uint64_t blocked = now - m_blocked_since;
            if (blocked >= blockedLimitMs && !m_send_exception) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "socket exception for timeout! \n");
                m_send_exception = true;
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "send data time out error, ret:%d, report = %d, except = %d \n",
                                  last, 1, 1);
                return -1;
            }
            if (blocked != 0 && blocked % blockedWarnMs == 0)
                STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "net warnning %llu!\n",
                                  static_cast<unsigned long long>(blocked));
        }
    } else {
        m_blocked = false;
    }
    return taken;
}

int CTransportTcp::GetReceiveHandle() const
{
    return m_attached && m_sock.get() ? m_sock->GetHandle() : -1;
}

void CTransportTcp::dropRetired()
{
    std::vector<IStreamSeparator*> retired;
    {
        Infra::CGuard guard(CTransport::m_mutex);
        retired.swap(m_retired);
    }
    for (IStreamSeparator* separator : retired)
        delete separator;
}

int CTransportTcp::handle_stream_input()
{
    if (!m_attached) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "attach socket failed, check blockmod\n");
        return -1;
    }
    int pause = m_recv_pause;
    if (pause != -1)
        Infra::CThread::sleep(pause);
    Infra::CCallGate::CCall step(m_steps);
    if (!step)
        return 0;  // closing
    // One stepper at a time: the separator's units are walked outside the
    // lock. A step that finds another running has nothing to do.
    bool idle = false;
    if (!m_stepping.compare_exchange_strong(idle, true))
        return 0;
    int result = receiveStep();
    dropRetired();
    m_stepping = false;
    return result;
}

int CTransportTcp::receiveStep()
{
    TransportDataProc proc;
    {
        Infra::CGuard guard(CTransport::m_mutex);
        if (m_exception)
            return -1;
        // A stop clears the procedure before its receiver stops: a step that
        // comes between reads nothing and is no fault.
        if (m_stopping && !m_receiving)
            return 0;
        if (m_stream_separator == nullptr || m_data_proc.empty()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_stream_separator is %p , m_data_proc is [%s]!!!\n",
                              static_cast<void*>(m_stream_separator), m_data_proc.empty() ? "invalid" : "valid");
            return -1;
        }
    }
    int ret = 0;
    int packets = 0;
    bool failed = false;
    bool more = false;  // the last round cut units, so it may have left some
    bool dry = false;   // the socket gave nothing more in this step
    std::size_t got = 0;
    for (;;) {
        if (m_stopping)
            break;
        SeparatedPacket* cut = nullptr;
        int num = 0;
        {
            // Reading and cutting under the lock; the units go out after it.
            Infra::CGuard guard(CTransport::m_mutex);
            if (got >= recvBudgetBytes && !dry) {
                // The rest waits for the next step, after the other receivers
                // of this thread. A plain socket's readiness reports it again;
                // TLS may hold decrypted bytes that readiness does not show.
                if (m_stream_type == NetFramework::CSock::SOCK_TYPE_SSL_STREAM)
                    SetInputPending();
                break;
            }
            int len = 0;
            std::uint8_t* buf = m_stream_separator->GetBuffer(&len);
            if (buf == nullptr || len <= 0) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_stream_separator->GetBuffer buf_len = %d, buf = %p\n",
                                  len, static_cast<void*>(buf));
                ret = -1;
                failed = true;
                break;
            }
            int n = 0;
            if (dry) {
                // No read: one more round over the bytes already held.
            } else if (m_stream_type == NetFramework::CSock::SOCK_TYPE_STREAM) {
                n = static_cast<NetFramework::CSockStream*>(m_sock.get())->Recv(reinterpret_cast<char*>(buf), len);
            } else if (m_stream_type == NetFramework::CSock::SOCK_TYPE_SSL_STREAM) {
                // Never waits on a dry socket; 0 also means that OpenSSL holds
                // no decrypted byte, so the socket's readiness tells the rest.
                n = static_cast<NetFramework::CSslStream*>(m_sock.get())->Recv(reinterpret_cast<char*>(buf), len);
            } else {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "handle_stream_input unsupport m_stream_type: %d. \n",
                                  m_stream_type);
                break;
            }
            if (n < 0) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "remote close the session. \n");
                logReason(this);
                ret = n;
                failed = true;
                break;
            }
            got += static_cast<std::size_t>(n);
            // A plain socket that filled less than the offer is dry: the rest
            // of the step cuts what is held (new bytes make it readable again).
            if (n > 0 && n < len && m_stream_type == NetFramework::CSock::SOCK_TYPE_STREAM)
                dry = true;
            if (n == 0) {
                // A round cuts at most as many units as the separator's list
                // holds; the rest is cut by rounds without new bytes instead
                // of waiting for the peer's next bytes (which may never come).
                if (!more)
                    break;
                dry = true;
            }
            int state = m_stream_separator->separate(n);
            if (state < 0) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                                  "state_code:%d m_stream_separator->separate failed, this=%p\n", state,
                                  static_cast<void*>(this));
                ret = -1;
                failed = true;
                break;
            }
            cut = m_stream_separator->getPackets(&num);
            proc = m_data_proc;
        }
        for (int i = 0; i < num; ++i) {
            // Stopped from inside the procedure: the rest is dropped.
            if (m_stopping)
                break;
            if (proc.empty()) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "m_data_proc is empty!\n");
                continue;
            }
            m_channel_id = cut[i].channel;
            proc(cut[i].channel, cut[i].frame);
        }
        more = num > 0;
        if (num > 0)
            packets = num;
    }
    if (failed || m_send_exception) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "net exception occur, recv ret:%d, m_send_exception:%d \n", ret,
                          m_send_exception ? 1 : 0);
        {
            Infra::CGuard guard(CTransport::m_mutex);
            m_exception = true;
            proc = m_data_proc;
        }
        if (!proc.empty()) {
            CMediaFrame empty;
            proc(failed ? ret : -1, empty);
        }
        return -1;
    }
    return packets;
}

int CTransportTcp::handle_close(NetFramework::CNetHandler* /*handler*/)
{
    // A receive step still running finishes first.
    m_steps.close();
    m_steps.wait();
    delete this;
    return -1;
}

}  // namespace StreamSvr
}  // namespace Orvane
