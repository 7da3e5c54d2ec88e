// The socket of the HTTP clients: a plain TCP stream or a TLS stream behind
// one set of calls, so a redirect to TLS changes nothing above it.
#ifndef LUMASTREL_API_DATASTREAM_H
#define LUMASTREL_API_DATASTREAM_H

#include <string>

namespace Orvane {
namespace NetFramework {
class CSock;
class CSockAddr;
} // namespace NetFramework
} // namespace Orvane

class CDataStream
{
public:
    enum { STREAM_TCP = 0, STREAM_TLS = 1 };

    // A plain TCP stream.
    CDataStream();
    ~CDataStream();

    CDataStream(const CDataStream&) = delete;
    CDataStream& operator=(const CDataStream&) = delete;

    // Replaces the stream by a new one of the kind (the old one is closed and
    // deleted). A TLS stream reads its client certificate from certDir when
    // one is given. false for an unknown kind.
    bool Create(int kind, const char* certDir = nullptr);

    // Plain: a connect without blocking. TLS: connect and handshake. 0 or
    // negative.
    int Connect(const Orvane::NetFramework::CSockAddr& remote);
    int Send(const char* buffer, int length);
    int Recv(char* buffer, int length);
    // 0 connected, -1 pending, -2 failed; a TLS stream is always connected.
    int GetConnectStatus();

    // The stream as a socket for the reactor (asserts that there is one).
    Orvane::NetFramework::CSock& GetSocket();
    int GetHandle() const;
    bool IsValid() const;
    int GetKind() const { return m_kind; }

    // Closes the socket and deletes the stream object.
    void CloseStream();
    // Hands the stream object (still open) to the caller, who deletes it;
    // the wrapper is left without one.
    Orvane::NetFramework::CSock* ReleaseStream();

    // Directory of the file holding this library's code, without the last
    // '/'; empty when it cannot be found.
    static std::string ModuleDirectory();

private:
    Orvane::NetFramework::CSock* m_pSockStream;
    int m_kind;
};

#endif
