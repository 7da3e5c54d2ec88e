#ifndef LUMA_TESTS_SUPPORT_NETNAMESPACE_H
#define LUMA_TESTS_SUPPORT_NETNAMESPACE_H

// A network namespace of the test process's own, so that a fixed port (the
// login's fallback port 5000) is the test's alone, whatever listens on the
// machine. No library code.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace LumaTest {

namespace Detail {

inline bool writeProcFile(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

} // namespace Detail

// Moves the process into a new network namespace (as root directly, else
// inside a new user namespace that maps the caller to itself) and brings its
// loopback up. Call before the process starts any thread: a user namespace
// refuses a threaded caller, and a network namespace holds only for the
// threads started after it. False when the system allows neither; the
// process then stays on the machine's network.
inline bool enterOwnNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        const unsigned uid = ::geteuid();
        const unsigned gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return false;
        char map[64];
        std::snprintf(map, sizeof map, "%u %u 1", uid, uid);
        if (!Detail::writeProcFile("/proc/self/uid_map", map))
            return false;
        Detail::writeProcFile("/proc/self/setgroups", "deny");
        std::snprintf(map, sizeof map, "%u %u 1", gid, gid);
        if (!Detail::writeProcFile("/proc/self/gid_map", map))
            return false;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return up;
}

} // namespace LumaTest

#endif
