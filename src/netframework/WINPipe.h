#ifndef ORVANE_NETFRAMEWORK_WINPIPE_H
#define ORVANE_NETFRAMEWORK_WINPIPE_H

namespace Orvane {
namespace NetFramework {

// The connected socket pair the reactor uses for its wake and message pipes.
// It is a private AF_UNIX pair: no listener exists that another process
// could connect to first.
class CWINPipe
{
public:
    // pair[0] the read end, pair[1] the write end; both set to the blocking
    // option. false on failure, with nothing left open.
    static bool CreatePipe(int pair[2], bool blocking);
    // Bytes moved; 0 on would-block or interruption; -1 on a reset, an
    // orderly close or another error.
    static int Read(int handle, char* buffer, int length);
    static int Write(int handle, const char* buffer, int length);
};

} // namespace NetFramework
} // namespace Orvane

#endif
