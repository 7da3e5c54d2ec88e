/*
 * Turns bytes into lowercase hex text and gathers the lines the logger prints. A capture registers
 * itself in a static pointer that the static print callback reads, so one capture at a time
 * receives lines. A mutex guards the gathered text, since lines may be printed from other threads
 * while a test reads it.
 */
#ifndef TESTS_RPCFRAMEWORK_RPCTESTUTIL_H
#define TESTS_RPCFRAMEWORK_RPCTESTUTIL_H

#include <mutex>
#include <string>

#include "infra/Log.h"

namespace RpcTest {

inline std::string hex(const void* data, size_t n)
{
    static const char d[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // High four bits first, so 0x2F gives "2f".
        out.push_back(d[p[i] >> 4]);
        out.push_back(d[p[i] & 15]);
    }
    return out;
}

// Collects printed log lines while it lives.
class LogCapture
{
public:
    explicit LogCapture(int threshold = Orvane::Infra::logLevelDebug)
    {
        // Set before attaching, so the first line to arrive already finds its target.
        instance() = this;
        Orvane::Infra::setPrintLogLevel(threshold);
        Orvane::Infra::attachPrint(Orvane::Infra::PrintProc(&LogCapture::onLine));
    }
    ~LogCapture()
    {
        Orvane::Infra::detachPrint(Orvane::Infra::PrintProc(&LogCapture::onLine));
        // Goes back to the warn level, not to whatever level was set before the capture.
        Orvane::Infra::setPrintLogLevel(Orvane::Infra::logLevelWarn);
        instance() = nullptr;
    }
    bool contains(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_text.find(text) != std::string::npos;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_text;
    }
    void reset()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_text.clear();
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* s = nullptr;
        return s;
    }
    static void onLine(const char* line)
    {
        LogCapture* self = instance();
        if (!self || !line)
            return;
        std::lock_guard<std::mutex> g(self->m_mutex);
        self->m_text += line;
    }

    std::mutex m_mutex;
    std::string m_text;
};

} // namespace RpcTest

#endif
