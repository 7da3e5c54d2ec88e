#ifndef ORVANE_NETFRAMEWORK_SOCKACCEPTOR_H
#define ORVANE_NETFRAMEWORK_SOCKACCEPTOR_H

#include "netframework/Sock.h"

namespace Orvane {
namespace NetFramework {

class CSockStream;

// Listening TCP socket (kind 5).
class CSockAcceptor : public CSock
{
public:
    CSockAcceptor();
    ~CSockAcceptor() override;

    // Reuse-address, bind, listen (backlog 1024), then the blocking option.
    int Open(const CSockAddr& local);
    // out adopts the accepted handle (its own blocking option applies); the
    // new connection is closed again when out cannot take it.
    int Accept(CSockStream& out, CSockAddr* peer = nullptr);
    // A new stream holding the accepted connection, or null.
    CSockStream* Accept(CSockAddr* peer = nullptr);
};

} // namespace NetFramework
} // namespace Orvane

#endif
