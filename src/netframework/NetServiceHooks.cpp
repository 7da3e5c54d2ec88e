#include "netframework/NetServiceHooks.h"

#include <sys/uio.h>

#include "netframework/NetLog.h"

// Default bodies: nothing of the services is started; TLS sends fail.

namespace Orvane {
namespace NetFramework {
namespace Hooks {

int startFileThreads(int /*processors*/)
{
    return 0;
}

void stopFileThreads() {}

void startSsl() {}

void cleanupSsl() {}

void createReceivePools(int /*handlers*/) {}

void closeReceivePools() {}

int sslSend(CSock* /*stream*/, const char* /*buffer*/, int /*length*/)
{
    return -1;
}

int sslWriteV(CSock* /*stream*/, const struct iovec* /*buffers*/, int /*count*/)
{
    return -1;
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
