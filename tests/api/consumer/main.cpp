// An application built against the installed package: it starts and stops
// the library and calls delegates of the public header itself, bound and
// empty. Standard output carries only its own lines; exits 0 when each call
// did what it should.

#include <cstdio>

#include "lumastrel/Lumastrel.h"

namespace {

int g_frames = 0;

int onFrame(QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t size, QVIX_USER)
{
    g_frames += static_cast<int>(size);
    return 1;
}

struct Listener
{
    int lost = 0;
    void onDisconnect(QVIX_HANDLE, const char*, std::uint32_t, int reason, QVIX_USER) { lost = reason; }
};

} // namespace

int main()
{
    if (QVIX_Init() == 0) {
        std::fprintf(stderr, "QVIX_Init failed\n");
        return 1;
    }
    unsigned char frame[4] = {0};
    QVIX_DataCallBack cb(&onFrame);
    int result = cb(0, 0, 0, frame, 4, 0);

    Listener listener;
    QVIX_DisconnectCallBack lost(&Listener::onDisconnect, &listener);
    lost(0, "127.0.0.1", 37777, 2, 0);

    // Calls nothing and says so on standard error.
    QVIX_DataCallBack empty;
    int emptyResult = empty(0, 0, 0, frame, 4, 0);

    QVIX_Cleanup();
    bool ok = result == 1 && g_frames == 4 && listener.lost == 2 && emptyResult == 0 && empty.empty();
    std::printf("consumer %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
