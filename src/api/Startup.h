#ifndef ORVANE_API_STARTUP_H
#define ORVANE_API_STARTUP_H

// Component registrations made by QVIX_Init, each at most once per process,
// and the count of QVIX_Init calls not yet matched by QVIX_Cleanup.
namespace ApiStartup {

// The RTSP stream sources, the stream-parse creator and the HTTP talk
// client, in that order.
void registerMediaComponents();
// The RPC client factory ("Client"); true when it exists afterwards. A
// failed creation is tried again by the next call.
bool registerRpcClientFactory();

// A QVIX_Init succeeded.
void noteInit();
// What a QVIX_Cleanup matches: no QVIX_Init (nothing to do), an earlier
// QVIX_Init that is not the last one, or the last one. From the last one on
// the exports refuse until the next QVIX_Init.
enum CleanupMatch
{
    cleanupUnmatched,
    cleanupInner,
    cleanupLast
};
CleanupMatch noteCleanup();
// True between a QVIX_Init and its last QVIX_Cleanup. Otherwise false, and
// the export named (its __func__) leaves one warning: it touches nothing of
// a library that is not running.
bool initialised(const char* exportName);

} // namespace ApiStartup

#endif
