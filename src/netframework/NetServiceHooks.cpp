#include "netframework/NetServiceHooks.h"

#include <sys/uio.h>

#include "netframework/NetLog.h"
#include "netframework/SslStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Orvane {
namespace NetFramework {
namespace Hooks {

int startFileThreads(int /*processors*/)
{
    return 0;
}

void stopFileThreads() {}

void startSsl()
{
    // Never cleaned up: a later pool could not initialise the library again.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                         OPENSSL_INIT_NO_ATEXIT,
                     nullptr);
    CSslStream::InitTicketKey();
}

void cleanupSsl()
{
    // Only this thread's error queue; the library itself stays up.
    ERR_clear_error();
}

void createReceivePools(int /*handlers*/) {}

void closeReceivePools() {}

int sslSend(CSock* stream, const char* buffer, int length)
{
    if (!stream || stream->GetType() != CSock::SOCK_TYPE_SSL_STREAM)
        return -1;
    return static_cast<CSslStream*>(stream)->Send(buffer, length);
}

int sslWriteV(CSock* stream, const struct iovec* buffers, int count)
{
    if (!stream || stream->GetType() != CSock::SOCK_TYPE_SSL_STREAM)
        return -1;
    // The hooks header may name its own iovec; the layout is the system one.
    return static_cast<CSslStream*>(stream)->WriteV(reinterpret_cast<const NetIoBuf*>(buffers), count);
}

int postFileMessage(long /*from*/, long /*to*/, int /*type*/, long /*attach*/)
{
    return -1;
}

void tracePrint(const char* text)
{
    NET_LOG(6, "%s", text);
}

} // namespace Hooks
} // namespace NetFramework
} // namespace Orvane
