#ifndef LUMA_TESTS_SUPPORT_STREAMLOGCAPTURE_H
#define LUMA_TESTS_SUPPORT_STREAMLOGCAPTURE_H

// The lines of the media library's log (the RTSP client's too) while alive.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "streamsvr/format/StreamLog.h"

namespace SessionTest {

class StreamLogCapture
{
public:
    enum Levels
    {
        EveryLevel,   // threshold lowered to every level, console off, both restored after
        AsConfigured  // the lines the configured levels let through; console untouched
    };

    explicit StreamLogCapture(Levels levels = EveryLevel) : m_levels(levels)
    {
        Orvane::StreamSvr::CStreamLog* log = Orvane::StreamSvr::CStreamLog::instance();
        if (m_levels == EveryLevel) {
            log->setDefaultLevel(0);
            log->setConsole(false);
        }
        log->setCallback(Orvane::StreamSvr::StreamLogProc(&StreamLogCapture::onLine, this));
    }
    ~StreamLogCapture()
    {
        Orvane::StreamSvr::CStreamLog* log = Orvane::StreamSvr::CStreamLog::instance();
        log->setCallback(Orvane::StreamSvr::StreamLogProc());
        if (m_levels == EveryLevel) {
            log->setDefaultLevel(Orvane::StreamSvr::CStreamLog::levelInfo);
            log->setConsole(true);
        }
    }
    StreamLogCapture(const StreamLogCapture&) = delete;
    StreamLogCapture& operator=(const StreamLogCapture&) = delete;

    std::string text()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_text;
    }
    bool contains(const std::string& part)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_text.find(part) != std::string::npos;
    }
    // Waits until part was logged (hang guard ms).
    bool waitFor(const std::string& part, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return m_text.find(part) != std::string::npos; });
    }
    // Times part was logged (overlapping ones too).
    int occurrences(const std::string& part)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        int n = 0;
        for (std::size_t at = m_text.find(part); at != std::string::npos; at = m_text.find(part, at + 1))
            ++n;
        return n;
    }
    // The names the media-session tests knew them by.
    std::string get() { return text(); }
    int count(const std::string& part) { return occurrences(part); }
    void clear()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_text.clear();
    }

private:
    void onLine(const char* line)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_text += line;
        m_cv.notify_all();
    }
    Levels m_levels;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_text;
};

} // namespace SessionTest

#endif
