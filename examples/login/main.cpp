// login_example ADDRESS PORT USER PASSWORD
// Logs in, asks the device for its firmware upgrade state, logs out.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lumastrel/Lumastrel.h"

// Runs one session in a straight line: arguments are checked before the library starts, and both
// exits after a successful QVIX_Init go through QVIX_Cleanup. The status is 2 for bad arguments, 1
// when init, login or logout fails.
int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    unsigned long port = std::strtoul(argv[2], &end, 10);
    // Text like "80x" leaves end on the x; an empty argument parses as 0, and "-1" wraps to a huge
    // value above 65535.
    if (!end || *end != '\0' || port == 0 || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", argv[2]);
        return 2;
    }
    if (!QVIX_Init()) {
        std::fprintf(stderr, "QVIX_Init failed\n");
        return 1;
    }
    int error = 0;
    QVIX_HANDLE login = QVIX_LoginEx(argv[1], static_cast<std::uint32_t>(port), argv[3], argv[4], 0, 0, 0,
                                     554, &error);
    if (!login) {
        std::printf("login to %s:%lu failed, error %d\n", argv[1], port, error);
        QVIX_Cleanup();
        return 1;
    }
    std::printf("logged in to %s:%lu\n", argv[1], port);

    std::string state;
    std::uint32_t progress = 0;
    // A failed query is only printed; the exit status depends on the logout.
    if (QVIX_GetStateUpgradeEx(login, &state, &progress))
        std::printf("upgrade state: %s, progress %u\n", state.c_str(), progress);
    else
        std::printf("upgrade state: not available\n");

    int out = QVIX_Logout(login);
    std::printf("logout: %d\n", out);
    QVIX_Cleanup();
    return out == 1 ? 0 : 1;
}
