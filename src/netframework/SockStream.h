#ifndef ORVANE_NETFRAMEWORK_SOCKSTREAM_H
#define ORVANE_NETFRAMEWORK_SOCKSTREAM_H

#include "netframework/Sock.h"

namespace Orvane {
namespace NetFramework {

// TCP stream socket (kind 1).
class CSockStream : public CSock
{
public:
    CSockStream();
    ~CSockStream() override;

    // Starts a connect (non-blocking unless the blocking option is set);
    // 0 when made or under way, -1 on failure.
    int Connect(const CSockAddr& remote, const CSockAddr* local = nullptr);
    // 0 connected, -1 still pending, -2 failed. Ask after writability.
    int GetConnectStatus();

    int SetSockRecvBuf(int bytes);
    int SetSockSendBuf(int bytes);
    int GetSockRecvBuf();
    int GetSockSendBuf();

    // Byte count; 0 on would-block or interruption; -1 on failure. Never
    // raises SIGPIPE.
    int Send(const char* buffer, int length);
    int WriteV(const NetIoBuf* buffers, int count);
    // Byte count; 0 on would-block or interruption; -1 on failure, a reset
    // or an orderly close (the thread's socket error is then 10054).
    int Recv(char* buffer, int length);

protected:
    explicit CSockStream(int type);

private:
    int setBufferOption(int option, int bytes);
    int getBufferOption(int option);
};

} // namespace NetFramework
} // namespace Orvane

#endif
