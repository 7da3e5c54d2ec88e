// File threads ("NetFramework::FileThread"): a second kind of worker thread
// that delivers messages handlers post for them (NotifyFileThread).
#ifndef ORVANE_NETFRAMEWORK_FILETHREAD_H
#define ORVANE_NETFRAMEWORK_FILETHREAD_H

namespace Orvane {
namespace NetFramework {

class CFileThread
{
public:
    // Starts 2 x processors threads (processors capped at 16); 0, or -1 when
    // no thread could be started. Does nothing when they already run.
    static int CreateFileThreads(int processors);
    // Starts them with the processor count unless they run (first use of
    // the slow receive pool); StopStartedOnDemand stops only those.
    static int EnsureStarted();
    static void StopStartedOnDemand();
    // Stops, joins and deletes them; queued messages are dropped.
    static void DestroyFileThreads();
    static bool IsRunning();
    static int GetThreadNum();

    // Queues one message; it is delivered to handle_message of the handler
    // `to` on a file thread (kept queued until file threads run). Returns
    // the number of messages queued.
    static int Post(long from, long to, int type, long attach);
};

} // namespace NetFramework
} // namespace Orvane

#endif
