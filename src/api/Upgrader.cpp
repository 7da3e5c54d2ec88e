/*
 * Sends a firmware file to the device in chunks through JSON requests, then asks it to install the
 * file and follows its state until an end is reached. OnUpgraderThread starts one worker at a
 * time, and Shared::run takes it through prepare, appendData, execute and getState, telling the
 * application through report. Everything the worker touches sits in Shared, which it co-owns, so
 * it can outlive the CUpgrader. Cancelling is cooperative: stop and the destructor set m_cancel,
 * and the worker notices it between requests.
 */
#include "api/Upgrader.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <json/value.h>

#include "api/CallbackGate.h"
#include "api/J7Server.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "memory/Packet.h"

using Orvane::J7Adaptor::CJ7Server;
namespace JsonUtil = Orvane::JsonUtil;

namespace {

// 20 ticks of 500 ms give each request 10 seconds.
const unsigned kCountdown = 20;  // ticks of 500 ms per request
const char* const kFailedStates[] = {"DownloadFailed", "Failed",     "Cancelled",     "NotEnoughMemory",
                                     "Invalid",        "HWUnSigned", "HWVerifyFailed"};

} // namespace

// What the worker uses. The worker holds its own reference, so an upgrader
// destroyed from inside the progress delegate leaves it valid until the
// worker ends; the session is dropped at that moment and never used again.
struct CUpgrader::Shared
{
    // Held for the whole of a request, so whoever clears m_server first waits until no request is
    // using the session.
    std::mutex serverLock;
    CJ7Server* m_server;
    // The device's upgrader object, fetched on first need; 0 means not obtained yet.
    std::atomic<std::int32_t> m_object{0};
    std::string m_file;
    QVIX_UpgradeCallBack m_callback;
    QVIX_USER m_user_data = 0;
    std::atomic<std::uint32_t> m_cancel{0};
    std::atomic<bool> running{false};
    // Equals the worker's id while run is active and the empty id otherwise; stop and the
    // destructor compare it with their own thread to avoid joining themselves.
    std::atomic<std::thread::id> workerId{std::thread::id()};

    explicit Shared(CJ7Server* server) : m_server(server) {}

    // False when the session has been dropped, otherwise the session's own result. Requests from
    // the worker and from application threads go out one at a time.
    bool invoke(Json::Value& request, Json::Value& response, Orvane::Memory::CPacket* attachment = nullptr)
    {
        std::lock_guard<std::mutex> g(serverLock);
        if (!m_server)
            return false;
        return m_server->invoke(request, response, kCountdown, attachment);
    }

    // A failed query stores 0, so the next call asks the device again.
    std::int32_t getInstance()
    {
        std::int32_t object = m_object.load();
        if (object != 0)
            return object;
        Json::Value request;
        request["method"] = "upgrader.factory.instance";
        request["params"] = 0;
        Json::Value response;
        object = invoke(request, response) ? JsonUtil::toInt32(JsonUtil::member(response, "result")) : 0;
        m_object = object;
        return object;
    }

    bool simple(const char* method, const Json::Value& params)
    {
        Json::Value request;
        request["method"] = method;
        request["object"] = getInstance();
        request["params"] = params;
        Json::Value response;
        return invoke(request, response);
    }

    bool prepare() { return simple("upgrader.prepare", 0); }
    bool cancel() { return simple("upgrader.cancel", 0); }
    bool execute()
    {
        Json::Value params;
        params["autoReboot"] = true;
        return simple("upgrader.execute", params);
    }

    bool appendData(const unsigned char* bytes, std::uint32_t length, std::uint32_t total)
    {
        Json::Value request;
        request["method"] = "upgrader.appendData";
        request["object"] = getInstance();
        request["params"]["length"] = length;
        request["params"]["totalLength"] = total;
        Json::Value response;
        // A zero length is sent without an attachment. The upload loop produces it when the
        // previous read ended exactly at the end of the file, and for an empty file.
        if (length == 0)
            return invoke(request, response);
        Orvane::Memory::CPacket chunk(length);
        if (!chunk.valid())
            return false;
        std::memcpy(chunk.getBuffer(), bytes, length);
        return invoke(request, response, &chunk);
    }

    // Either pointer may be null. On failure neither output is written, so the caller keeps its
    // earlier values.
    bool getState(std::string* state, std::uint32_t* progress)
    {
        Json::Value request;
        request["method"] = "upgrader.getState";
        request["object"] = getInstance();
        request["params"] = 0;
        Json::Value response;
        if (!invoke(request, response))
            return false;
        const Json::Value& params = JsonUtil::member(response, "params");
        if (state)
            *state = JsonUtil::toText(JsonUtil::member(params, "State"));
        if (progress)
            *progress = JsonUtil::toUInt32(JsonUtil::member(params, "Progress"));
        return true;
    }

    void report(const std::string& state, std::uint32_t progress)
    {
        if (!m_callback.empty()) {
            // Marks this thread as being inside an application callback while the delegate runs.
            CCallbackGate::ApplicationScope scope;
            m_callback(state.c_str(), progress, m_user_data);
        }
    }

    bool cancelled() const { return m_cancel.load() != 0; }

    void run();
};

void CUpgrader::Shared::run()
{
    std::FILE* file = std::fopen(m_file.c_str(), "rb");
    if (!file) {
        LUMA_LOG_STATIC(Orvane::Infra::logLevelWarn, "upgrade file cannot be opened\n");
        report("Failed", 0);
        return;
    }
    std::fseek(file, 0, SEEK_END);
    long end = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // A negative result from ftell, like an empty file, counts as size 0.
    std::uint32_t size = end > 0 ? static_cast<std::uint32_t>(end) : 0;
    // chunkSize never returns less than 1600, so the buffer is never empty and fread can always
    // make progress.
    std::vector<unsigned char> chunk(chunkSize(size));

    if (!prepare()) {
        std::fclose(file);
        report("Failed", 0);
        return;
    }
    std::string state = "Succeeded";
    std::uint32_t progress = 0;
    bool ok = true;
    unsigned n = 0;
    bool cancelEnding = false;
    // feof turns true only after a read hits the end. A 3200-byte file in chunks of 1600 takes two
    // full reads, then a third that returns 0 bytes and ends the loop.
    while (!std::feof(file)) {
        std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        if (got == 0 && std::ferror(file)) {
            ok = false;
        } else {
            ok = appendData(chunk.data(), static_cast<std::uint32_t>(got), size);
        }
        // Looked at right after the request, ahead of any error, so a cancelled upload ends
        // without another state query or report.
        if (cancelled()) {
            cancelEnding = true;
            break;
        }
        // The device is asked after the 1st, 11th, 21st chunk and so on: n is reset to 0 at a
        // query, then counts up to 10 before the next. A failed chunk forces a query at once.
        if (n % 10 == 0 || !ok) {
            getState(&state, &progress);
            report(state, progress);
            if (cancelled() || !ok || isFailedState(state))
                break;
            n = 0;
        }
        ++n;
    }
    // Also catches a cancel that came in after the last check in the loop. The device is told to
    // drop the upload, and execute is never reached.
    if (cancelEnding || cancelled() || !ok || isFailedState(state)) {
        cancel();
        std::fclose(file);
        return;
    }
    getState(&state, &progress);
    report(state, progress);
    if (execute()) {
        for (;;) {
            ok = getState(&state, &progress);
            report(state, progress);
            // Any of four things ends the polling: a failed state, "Succeeded", a cancel, or a
            // query that gets no answer.
            if (isFailedState(state) || state == "Succeeded" || cancelled() || !ok)
                break;
        }
    }
    // Reached when execute was refused as well, in which case this is the only report after the
    // upload's last one.
    getState(&state, &progress);
    report(state, progress);
    std::fclose(file);
}

CUpgrader::CUpgrader(CJ7Server* server) : m_shared(std::make_shared<Shared>(server))
{
}

CUpgrader::~CUpgrader()
{
    std::shared_ptr<Shared> shared = m_shared;
    // Set before anything else, so a running worker starts winding down while this thread goes on
    // to wait for it.
    shared->m_cancel = 1;
    if (shared->workerId.load() == std::this_thread::get_id()) {
        // Destroyed from inside the progress delegate: the worker finishes on
        // its own reference, without the session.
        {
            // The worker is inside the delegate and holds no serverLock, so this cannot block on
            // itself. From here on invoke returns false, and the worker runs out without touching
            // the session.
            std::lock_guard<std::mutex> g(shared->serverLock);
            shared->m_server = nullptr;
        }
        if (m_thread.joinable())
            m_thread.detach();
        return;
    }
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_thread.joinable())
        m_thread.join();
}

void CUpgrader::OnUpgraderThread(const char* path, QVIX_UpgradeCallBack callback, QVIX_USER user)
{
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_shared->running.load())
        return;
    // A finished worker stays joinable until it is joined, and assigning over a joinable
    // std::thread would terminate the process. After the join no worker reads the fields set
    // below.
    if (m_thread.joinable())
        m_thread.join();
    Shared& s = *m_shared;
    s.m_file = path ? path : "";
    s.m_callback = callback;
    s.m_user_data = user;
    s.m_cancel = 0;  // a new upgrade is not cancelled by an earlier stop
    // Set here and not in the worker, so a second call finds it true even before the thread has
    // begun.
    s.running = true;
    LUMA_LOG(Orvane::Infra::logLevelInfo, "begin upgrader threadex!!\n");
    std::shared_ptr<Shared> shared = m_shared;
    try {
        // The lambda captures the shared pointer and not this, which is what lets the worker
        // outlive the upgrader.
        m_thread = std::thread([shared] {
            shared->workerId = std::this_thread::get_id();
            shared->run();
            // Cleared before the thread ends, because the system may give the same id to a later
            // thread, which stop would then mistake for the worker.
            shared->workerId = std::thread::id();
            shared->running = false;
        });
    } catch (const std::system_error&) {
        s.running = false;
        LUMA_LOG(Orvane::Infra::logLevelError, "upgrade worker cannot be started\n");
    }
}

void CUpgrader::stop()
{
    m_shared->m_cancel = 1;
    // From inside the progress delegate the worker ends by itself.
    if (m_shared->workerId.load() == std::this_thread::get_id())
        return;
    // Joining one std::thread from two threads at once is undefined, so callers queue here and the
    // later one finds nothing to join.
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_thread.joinable())
        m_thread.join();
}

// Usable from an application thread during an upload, but it waits for the request in progress.
bool CUpgrader::getState(std::string* state, std::uint32_t* progress)
{
    return m_shared->getState(state, progress);
}

// Aims at 200 chunks within limits: 100,000 bytes would give 500 and is raised to 1600; 2,000,000
// gives 10,000; 10,000,000 would give 50,000 and is cut to 32,768, making 306 chunks.
std::uint32_t CUpgrader::chunkSize(std::uint64_t fileSize)
{
    std::uint64_t chunk = fileSize / 200;
    if (chunk < 1600)
        chunk = 1600;
    if (chunk > 32768)
        chunk = 32768;
    return static_cast<std::uint32_t>(chunk);
}

// The match is exact and case-sensitive; a state not in the table, including an empty one, does
// not count as failed.
bool CUpgrader::isFailedState(const std::string& state)
{
    for (const char* failed : kFailedStates)
        if (state == failed)
            return true;
    return false;
}
