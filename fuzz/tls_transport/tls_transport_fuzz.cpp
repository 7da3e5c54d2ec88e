// The TCP transport's TLS read road: an in-process TLS server end sends the
// input's bytes to the library's TLS client stream, cut into records where
// the input says, with raw bytes that break the record layer, close_notify
// or a plain close; the transport reads through the RTSP separator (either
// mode) to a data procedure. Input: byte 0 the separator mode, then steps,
// each an op byte: 0 a record (two length bytes, then the bytes), 1 a
// receive step, 2 raw bytes (one length byte, then the bytes), 3
// close_notify, 4 the end of the connection. A receive step follows every
// step and the connection ends after the last one. No input may crash, hang
// or leak.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "support/TlsServerEnd.h"
#include "netframework/NetThread.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/RtspSeparator.h"
#include "streamsvr/session/TransportTcp.h"

using namespace Orvane;
using namespace Orvane::StreamSvr;

namespace {

volatile std::uint8_t g_sink;

struct Delivery
{
    int failures = 0;
    void onData(int channel, CMediaFrame& frame)
    {
        if (!frame.valid()) {
            ++failures;
            return;
        }
        const std::uint8_t* p = frame.getBuffer();
        std::uint32_t n = frame.size();
        if (p && n)
            g_sink = static_cast<std::uint8_t>(p[0] ^ p[n - 1] ^ channel);
    }
};

struct Setup
{
    Setup()
    {
        CStreamLog::instance()->setConsole(false);
        NetFramework::CNetThread::CreateThreadPool(1, false);
        // The server end writes through OpenSSL's plain socket BIO: a write
        // after its own shutdown must fail, not end the process.
        ::signal(SIGPIPE, SIG_IGN);
    }
};

class Run
{
public:
    Run(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    void go()
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        auto* tls = new NetFramework::CSslStream;
        Memory::TSharedPtr<NetFramework::CSock> sock(tls);
        if (!m_server.connect(*tls, pair[0], pair[1]))
            return;  // the client's handle went with its stream
        m_t = static_cast<CTransportTcp*>(CTransport::create(sock, true));
        if (!m_t)
            return;
        const bool copySaving = m_size > 0 && (m_data[m_at++] & 1);
        if (copySaving) {
            int on = 1;
            m_t->setOption(transportOptCopyOptimizing, &on, sizeof on);
        }
        m_t->setStreamSeparator(new CRtspSeparator, true);
        m_t->setDataProc(TransportDataProc(&Delivery::onData, &m_delivery));
        while (m_at < m_size && m_delivery.failures == 0) {
            step(m_data[m_at++] % 5);
            receive();
        }
        if (!m_ended)
            ::shutdown(m_server.fd(), SHUT_WR);
        for (int i = 0; i < 8 && m_delivery.failures == 0; ++i)
            receive();
        m_t->close();
    }

private:
    int take(int count)
    {
        int v = 0;
        for (int i = 0; i < count && m_at < m_size; ++i)
            v = v << 8 | m_data[m_at++];
        return v;
    }
    void step(int op)
    {
        switch (op) {
        case 0: {
            std::size_t n = static_cast<std::size_t>(take(2)) % 20000 + 1;
            if (n > m_size - m_at)
                n = m_size - m_at;
            if (!m_ended && n > 0)
                record(m_data + m_at, n);
            m_at += n;
            break;
        }
        case 1:
            break;
        case 2: {
            std::size_t n = static_cast<std::size_t>(take(1)) + 1;
            if (n > m_size - m_at)
                n = m_size - m_at;
            if (!m_ended && n > 0 && ::send(m_server.fd(), m_data + m_at, n, MSG_NOSIGNAL) < 0)
                m_ended = true;
            m_at += n;
            break;
        }
        case 3:
            if (!m_ended)
                SSL_shutdown(m_server.ssl());
            m_ended = true;
            break;
        default:
            if (!m_ended)
                ::shutdown(m_server.fd(), SHUT_WR);
            m_ended = true;
        }
    }
    // One server write; a full socket is drained by the transport's reads.
    void record(const std::uint8_t* p, std::size_t n)
    {
        for (int tries = 0; tries < 64; ++tries) {
            int w = SSL_write(m_server.ssl(), p, static_cast<int>(n));
            if (w > 0)
                return;
            int err = SSL_get_error(m_server.ssl(), w);
            if ((err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) || m_delivery.failures)
                break;
            receive();
        }
        m_ended = true;
    }
    void receive()
    {
        if (m_delivery.failures == 0)
            m_t->handle_stream_input();
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_ended = false;
    LumaTest::TlsServerEnd m_server;
    CTransportTcp* m_t = nullptr;
    Delivery m_delivery;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    Run(data, size).go();
    return 0;
}
