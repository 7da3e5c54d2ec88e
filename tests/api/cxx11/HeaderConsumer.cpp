// An application in C++11, the oldest standard the public header promises:
// it includes every public header, builds delegates of both kinds and calls
// the library once.

#include "lumastrel/Export.h"
#include "lumastrel/JsonWrapper.h"
#include "lumastrel/Lumastrel.h"
#include "lumastrel/PictureEvents.h"

#include <cstdio>

namespace {

struct Player
{
    int onData(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t, QVIX_USER) { return 1; }
};

void onPos(QVIX_HANDLE, std::uint32_t, std::uint32_t, QVIX_USER) {}

} // namespace

int main()
{
    Player player;
    QVIX_DataCallBack data(&Player::onData, &player);
    QVIX_PosCallBack pos(&onPos);
    int error = 7;
    if (QVIX_Init() != 1) {
        std::fprintf(stderr, "QVIX_Init failed\n");
        return 1;
    }
    // A null address is refused before anything is sent.
    const bool refused = QVIX_LoginEx(nullptr, 0, "", "", 0, 0, 0, 0, &error) == 0 && error == -1;
    QVIX_Cleanup();
    if (!refused || data.empty() || pos.empty()) {
        std::fprintf(stderr, "unexpected answer\n");
        return 1;
    }
    return QVIX_GetLastError();
}
