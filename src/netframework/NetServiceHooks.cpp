// Before the hooks header, so that its iovec is the system one.
#include <sys/uio.h>

#include "netframework/NetServiceHooks.h"

#include "netframework/FileThread.h"
#include "netframework/MediaRecvHandler.h"
#include "netframework/NetLog.h"
#include "netframework/Q5Daemon.h"
#include "netframework/SslStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Orvane {
namespace NetFramework {
namespace Hooks {

int startFileThreads(int processors)
{
    return CFileThread::CreateFileThreads(processors);
}

// Also when they were started on first use of the slow receive pool.
void stopFileThreads()
{
    CFileThread::DestroyFileThreads();
}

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

void createReceivePools(int handlers)
{
    CMediaRecvHandler::CreatePools(handlers);
}

void closeReceivePools()
{
    CMediaRecvHandler::ClosePools();
    // File threads the slow receive pool started on first use go with it;
    // those the pool was asked for stop later with stopFileThreads.
    CFileThread::StopStartedOnDemand();
}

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
    return static_cast<CSslStream*>(stream)->WriteV(buffers, count);
}

int postFileMessage(long from, long to, int type, long attach)
{
    return CFileThread::Post(from, to, type, attach);
}

void tracePrint(const char* text)
{
    TracePrint("%s", text);
}

} // namespace Hooks
} // namespace NetFramework
} // namespace Orvane
