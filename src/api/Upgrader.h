#ifndef ORVANE_API_UPGRADER_H
#define ORVANE_API_UPGRADER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lumastrel/Lumastrel.h"

namespace Orvane {
namespace J7Adaptor {
class CJ7Server;
}
}

// Uploads a firmware file to the login's device over its RPC session and has
// the device install it, on a worker thread of its own, reporting progress
// through the application's delegate.
class CUpgrader
{
public:
    explicit CUpgrader(Orvane::J7Adaptor::CJ7Server* server);
    // Cancels and joins a running worker; on the worker itself (from inside
    // the progress delegate) only sets the cancel flag and lets it finish.
    ~CUpgrader();

    CUpgrader(const CUpgrader&) = delete;
    CUpgrader& operator=(const CUpgrader&) = delete;

    // Starts the worker unless one is running (then nothing changes).
    void OnUpgraderThread(const char* path, QVIX_UpgradeCallBack callback, QVIX_USER user);
    // Sets the cancel flag and waits for the worker (not on the worker).
    void stop();
    // "upgrader.getState": true with the device's state and progress.
    bool getState(std::string* state, std::uint32_t* progress);

    static std::uint32_t chunkSize(std::uint64_t fileSize);
    static bool isFailedState(const std::string& state);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::mutex m_threadLock;  // start, stop and destruction from application threads
    std::thread m_thread;
};

#endif
