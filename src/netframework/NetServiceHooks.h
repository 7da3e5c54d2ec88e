#ifndef ORVANE_NETFRAMEWORK_NETSERVICEHOOKS_H
#define ORVANE_NETFRAMEWORK_NETSERVICEHOOKS_H

// Points where the pool's start and teardown, the stream sender and the
// reactor's trace output call the framework's services (TLS, media receive
// pools, file threads, trace printer). NetServiceHooks.cpp holds their
// bodies; the pool calls them in this order:
//   CreateThreadPool: ... threads started, startFileThreads (only when
//   asked), startSsl, createReceivePools, return 0.
//   DestroyThreadPool: closeReceivePools (before the thread-table check),
//   ... stage 9, stopFileThreads, stage 10, 11, 12, cleanupSsl, stage 13 ...

#include <sys/uio.h>

namespace Orvane {
namespace NetFramework {

class CSock;

namespace Hooks {

// Step 10: start the file threads (processors = the capped count). 0 or -1.
int startFileThreads(int processors);
// Teardown: stop and delete the file threads when they were started.
void stopFileThreads();
// Step 11: library start-up and session-ticket key material.
void startSsl();
// Teardown stage 13: release what startSsl took (the library stays usable
// for a later pool).
void cleanupSsl();
// Step 12: the two media receive pools with `handlers` handlers each.
void createReceivePools(int handlers);
// Teardown, before anything else: close every receive handler.
void closeReceivePools();

// Sends of a kind-3 (TLS) stream; -1 when no TLS stream is built in.
int sslSend(CSock* stream, const char* buffer, int length);
int sslWriteV(CSock* stream, const struct iovec* buffers, int count);

// File-job post of a handler: queue the message for the file threads.
// -1 when nothing takes it.
int postFileMessage(long from, long to, int type, long attach);

// Trace lines of the reactor while its trace flag is set.
void tracePrint(const char* text);

} // namespace Hooks
} // namespace NetFramework
} // namespace Orvane

#endif
