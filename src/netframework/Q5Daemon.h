// Registry of named debug functions that a diagnostic console calls by name,
// and the trace output of the framework.
#ifndef ORVANE_NETFRAMEWORK_Q5DAEMON_H
#define ORVANE_NETFRAMEWORK_Q5DAEMON_H

#include "infra/Log.h"

namespace Orvane {
namespace NetFramework {

class CStreamSender;

class CQ5Daemon
{
public:
    // A debug function takes the integer argument typed at the console.
    typedef void (*DebugFunc)(int argument);

    enum { maxFunctions = 1024 };

    // -1 for a null function or name, a full box or a name already present.
    static int Register(DebugFunc func, const char* name, const char* description);
    // Calls the function registered under name; -1 when there is none.
    static int Call(const char* name, int argument);
    // The description registered under name, or null.
    static const char* Description(const char* name);
    static int Count();

    // The console session's output; null detaches it. Without a console the
    // trace lines go to the log at debug level.
    static void AttachConsole(CStreamSender* sender);
    // Sends text to the console, each CR or LF as CR LF, in pieces of at
    // most 4096 bytes; -1 when a piece is refused, 0 otherwise.
    static int ConsoleOutput(const char* text);
};

// Trace flag of the media buffer ("MediaBufferPrt").
extern volatile int g_mediaBufferTrace;

// Trace print of the reactor and the media buffer: to the console when one
// is attached, else to the log at debug level.
void TracePrint(const char* format, ...) LUMA_PRINTF_LIKE(1, 2);

// "Orvane<NetFramework> 1.0.0 | <date> <time>"
void PrintVersion();

} // namespace NetFramework
} // namespace Orvane

#endif
