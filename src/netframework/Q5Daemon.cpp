/*
 * Keeps a table of named debug functions and one optional console sender, and routes trace text to
 * that console or, without one, to the library log. Register fills the table, partly at load time,
 * and Call looks a name up and runs its function with an int. TracePrint formats the text and
 * hands it to ConsoleOutput, which masks it, converts line ends and sends it. Table and console
 * each have their own mutex.
 */
#include "netframework/Q5Daemon.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "infra/Mutex.h"
#include "json/LogMask.h"
#include "netframework/NetLog.h"
#include "netframework/NetReactor.h"
#include "netframework/StreamSender.h"

namespace Orvane {
namespace NetFramework {

volatile int g_mediaBufferTrace = 0;

namespace {

struct FuncEntry
{
    CQ5Daemon::DebugFunc func;
    std::string name;
    std::string description;
};

struct FuncBox
{
    Infra::CMutex mutex;
    std::vector<FuncEntry> entries;
};

// Built on first use, because registrations made during static initialisation elsewhere may run
// before this file's own statics are set up.
FuncBox& funcBox()
{
    static FuncBox* box = new FuncBox; // outlives every static user
    return *box;
}

struct Console
{
    Infra::CMutex mutex;
    CStreamSender* sender = nullptr;
};

Console& console()
{
    static Console* c = new Console;
    return *c;
}

// The caller holds box.mutex, since a concurrent add could move the entries while the vector
// grows.
const FuncEntry* findEntry(const FuncBox& box, const char* name)
{
    for (const FuncEntry& e : box.entries) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

// The registry itself, which logs with an object.
struct Registry
{
    int add(CQ5Daemon::DebugFunc func, const char* name, const char* description)
    {
        FuncBox& box = funcBox();
        Infra::CGuard guard(box.mutex);
        if (box.entries.size() >= CQ5Daemon::maxFunctions) {
            NET_LOG_OBJ(Infra::logLevelError, "CQ5Daemon::Register func box full!\n");
            return -1;
        }
        // A known name is refused, not replaced: the first registration stays in force.
        if (findEntry(box, name)) {
            NET_LOG_OBJ(Infra::logLevelError, "TFuncBox::Register already exist!\n");
            return -1;
        }
        // A null description is stored as an empty string, so Description returns null only for a
        // null or unknown name.
        box.entries.push_back(FuncEntry{func, name, description ? description : ""});
        return 0;
    }
};

void setMediaBufferTrace(int value) { g_mediaBufferTrace = value; }
void setReactorTrace(int value) { CNetReactor::s_trace = value; }
void printVersionFunc(int) { PrintVersion(); }

} // namespace

int CQ5Daemon::Register(DebugFunc func, const char* name, const char* description)
{
    if (!func || !name)
        return -1;
    static Registry registry;
    return registry.add(func, name, description);
}

int CQ5Daemon::Call(const char* name, int argument)
{
    if (!name)
        return -1;
    // Only the pointer is copied under the lock. Running the function after the lock is released
    // lets it use the registry itself and keeps a slow one from blocking other callers.
    DebugFunc func = nullptr;
    {
        FuncBox& box = funcBox();
        Infra::CGuard guard(box.mutex);
        const FuncEntry* e = findEntry(box, name);
        if (!e)
            return -1;
        func = e->func;
    }
    func(argument);
    return 0;
}

const char* CQ5Daemon::Description(const char* name)
{
    if (!name)
        return nullptr;
    FuncBox& box = funcBox();
    Infra::CGuard guard(box.mutex);
    const FuncEntry* e = findEntry(box, name);
    return e ? e->description.c_str() : nullptr;
}

int CQ5Daemon::Count()
{
    FuncBox& box = funcBox();
    Infra::CGuard guard(box.mutex);
    return static_cast<int>(box.entries.size());
}

// Null detaches. ConsoleOutput holds the same mutex while it sends, so once this returns it no
// longer uses the previous sender. The sender is not deleted here and stays the caller's to
// manage.
void CQ5Daemon::AttachConsole(CStreamSender* sender)
{
    Console& c = console();
    Infra::CGuard guard(c.mutex);
    c.sender = sender;
}

// Returns 0 also when no console is attached; -1 means a Send failed, and the pieces before it
// have already gone out.
int CQ5Daemon::ConsoleOutput(const char* text)
{
    if (!text)
        return 0;
    Console& c = console();
    Infra::CGuard guard(c.mutex);
    if (!c.sender)
        return 0;
    // A debug function may print what it holds: secrets are masked as in
    // every log line.
    const std::string masked = JsonUtil::maskText(text, std::strlen(text));
    std::string converted;
    converted.reserve(masked.size() + 16);
    for (const char* p = masked.c_str(); *p; ++p) {
        if (*p == '\n' || *p == '\r')
            converted += "\r\n";
        else
            converted += *p;
    }
    // Sent in pieces of at most 4096 bytes: 10000 bytes go out as 4096, 4096 and 1808. The lock is
    // held throughout, so the texts of two threads do not mix.
    for (size_t at = 0; at < converted.size(); at += 4096) {
        size_t n = converted.size() - at < 4096 ? converted.size() - at : 4096;
        if (c.sender->Send(converted.data() + at, static_cast<unsigned>(n)) < 0)
            return -1;
    }
    return 0;
}

void TracePrint(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs. 4095 characters still fit with the
    // terminator; a longer text is dropped whole instead of being cut, as are empty output and a
    // format error.
    if (n < 1 || n > 4095)
        return;
    // The lock is released before ConsoleOutput, which takes the same mutex and checks the sender
    // again. If the console is detached in between, the text is dropped.
    bool attached;
    {
        Console& c = console();
        Infra::CGuard guard(c.mutex);
        attached = c.sender != nullptr;
    }
    // ConsoleOutput does its own masking, so only the log branch masks here.
    if (attached)
        CQ5Daemon::ConsoleOutput(buffer);
    else
        Infra::logLibName(Infra::logLevelDebug, "NetFramework", "", "", 0, "1.0.0", "%s",
                          JsonUtil::maskText(buffer, static_cast<std::size_t>(n)).c_str());
}

void PrintVersion()
{
    TracePrint("%s | %s %s\n", "Orvane<NetFramework> 1.0.0", "Aug  2 2017", "10:59:19");
}

namespace {

// Load-time registrations of the framework's own debug functions.
struct LoadTimeRegistrations
{
    LoadTimeRegistrations()
    {
        CQ5Daemon::Register(setReactorTrace, "threadpool",
                            "\xb5\xf7\xd5\xfbThread\xb4\xf2\xd3\xa1\xbc\xb6\xb1\xf0(0-\xb9\xd8\xb1\xd5\xa3\xac"
                            "1-\xb4\xf2\xd3\xa1)");
        CQ5Daemon::Register(printVersionFunc, "netframeworkversion",
                            "\xcf\xd4\xca\xbeNetFramework\xb0\xe6\xb1\xbe\xbc\xb0\xb1\xe0\xd2\xeb\xca\xb1\xbc\xe4");
        CQ5Daemon::Register(setMediaBufferTrace, "MediaBufferPrt",
                            "\xb5\xf7\xd5\xfbMediaBuffer\xb4\xf2\xd3\xa1\xbc\xb6\xb1\xf0(0-\xb9\xd8\xb1\xd5\xa3\xac"
                            "1-\xb4\xf2\xd3\xa1\xbb\xba\xb4\xe6\xc1\xbf)");
    }
};

// Its constructor does the registering during static initialisation, so the object must stay
// although nothing refers to it.
LoadTimeRegistrations g_registrations;

} // namespace

} // namespace NetFramework
} // namespace Orvane
