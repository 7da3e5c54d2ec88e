/*
 * Puts a plain TCP stream and a TLS stream behind one interface, picking the concrete type by
 * m_kind on each call. The object owns its stream until ReleaseStream hands it over. Once the
 * stream is closed or released, Connect, Send, Recv, GetConnectStatus and GetHandle return -1
 * until Create succeeds, while GetSocket requires a stream.
 */
#include "api/DataStream.h"

#include <dlfcn.h>

#include "infra/Log.h"
#include "netframework/SockStream.h"
#include "netframework/SslStream.h"

using Orvane::NetFramework::CSock;
using Orvane::NetFramework::CSockAddr;
using Orvane::NetFramework::CSockStream;
using Orvane::NetFramework::CSslStream;

// A TCP stream exists from the start, so Create is needed only for TLS or after the stream is
// gone.
CDataStream::CDataStream() : m_pSockStream(new CSockStream), m_kind(STREAM_TCP) {}

CDataStream::~CDataStream()
{
    CloseStream();
}

bool CDataStream::Create(int kind, const char* certDir)
{
    // The old stream goes before the kind is checked, so an unknown kind returns false and leaves
    // no stream.
    CloseStream();
    if (kind == STREAM_TCP) {
        m_pSockStream = new CSockStream;
    } else if (kind == STREAM_TLS) {
        CSslStream* tls = new CSslStream;
        // Without a directory the TLS stream keeps its own certificate path setting.
        if (certDir != nullptr && certDir[0] != '\0')
            tls->SetCertPath(certDir);
        m_pSockStream = tls;
    } else {
        return false;
    }
    m_kind = kind;
    return true;
}

int CDataStream::Connect(const CSockAddr& remote)
{
    if (m_pSockStream == nullptr)
        return -1;
    // The casts are unchecked and rely on m_kind matching the stream that Create or the
    // constructor made.
    if (m_kind == STREAM_TCP)
        return static_cast<CSockStream*>(m_pSockStream)->Connect(remote);
    if (m_kind == STREAM_TLS)
        return static_cast<CSslStream*>(m_pSockStream)->Connect(remote);
    return -1;
}

int CDataStream::Send(const char* buffer, int length)
{
    if (m_pSockStream == nullptr)
        return -1;
    if (m_kind == STREAM_TCP)
        return static_cast<CSockStream*>(m_pSockStream)->Send(buffer, length);
    if (m_kind == STREAM_TLS)
        return static_cast<CSslStream*>(m_pSockStream)->Send(buffer, length);
    return -1;
}

int CDataStream::Recv(char* buffer, int length)
{
    if (m_pSockStream == nullptr) {
        LUMA_LOG(Orvane::Infra::logLevelInfo, "[Lumastrel] m_pSockStream == null \n");
        return -1;
    }
    int ret;
    if (m_kind == STREAM_TCP) {
        ret = static_cast<CSockStream*>(m_pSockStream)->Recv(buffer, length);
        LUMA_LOG(Orvane::Infra::logLevelInfo, "[Lumastrel] cNormalSocket  recv ret = %d \n", ret);
    } else if (m_kind == STREAM_TLS) {
        ret = static_cast<CSslStream*>(m_pSockStream)->Recv(buffer, length);
        LUMA_LOG(Orvane::Infra::logLevelInfo, "[Lumastrel] cSslSocket  recv ret = %d \n", ret);
    } else {
        ret = -1;
    }
    return ret;
}

int CDataStream::GetConnectStatus()
{
    if (m_pSockStream == nullptr)
        return -1;
    if (m_kind == STREAM_TCP)
        return static_cast<CSockStream*>(m_pSockStream)->GetConnectStatus();
    // TLS reports 0 without asking the stream.
    if (m_kind == STREAM_TLS)
        return 0;
    return -1;
}

CSock& CDataStream::GetSocket()
{
    LUMA_ASSERT(m_pSockStream);
    return *m_pSockStream;
}

int CDataStream::GetHandle() const
{
    if (m_pSockStream == nullptr || (m_kind != STREAM_TCP && m_kind != STREAM_TLS))
        return -1;
    return m_pSockStream->GetHandle();
}

bool CDataStream::IsValid() const
{
    return GetHandle() >= 0;
}

void CDataStream::CloseStream()
{
    if (m_pSockStream == nullptr)
        return;
    m_pSockStream->Close();
    delete m_pSockStream;
    m_pSockStream = nullptr;
}

// The caller takes over closing and deleting the stream; clearing the pointer keeps CloseStream
// and the destructor away from it.
CSock* CDataStream::ReleaseStream()
{
    CSock* stream = m_pSockStream;
    m_pSockStream = nullptr;
    return stream;
}

std::string CDataStream::ModuleDirectory()
{
    Dl_info info;
    // Looking up an address inside this very function yields the shared library or executable that
    // contains it; dladdr returns 0 on failure.
    if (dladdr(reinterpret_cast<void*>(&CDataStream::ModuleDirectory), &info) == 0 ||
        info.dli_fname == nullptr)
        return std::string();
    std::string path(info.dli_fname);
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // "/opt/app/lib.so" gives "/opt/app", without the slash; "/lib.so" gives an empty string, the
    // same as a failed lookup.
    return path.substr(0, slash);
}
