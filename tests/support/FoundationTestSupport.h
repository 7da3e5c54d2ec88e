#ifndef LUMA_TESTS_SUPPORT_FOUNDATIONTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_FOUNDATIONTESTSUPPORT_H

// The main log capture shared by the test folders (header only), beside the
// library-free helpers of CommonTestSupport.h.

#include <cstddef>
#include <mutex>
#include <string>

#include "support/CommonTestSupport.h"

#include "infra/Log.h"

namespace LumaTest {

// Collects the main log's printed text while alive, with the threshold
// raised to `threshold` (every level by default) and put back afterwards.
// The text is process-wide, so the readers are static too (LogCapture::
// contains(...) or log.contains(...)); a new capture starts empty.
// The log calls its print delegates on a copy of the list, so a line started
// on another thread may still arrive after a detach: the sink behind the
// capture therefore stays attached for the whole process.
class LogCapture
{
public:
    explicit LogCapture(int threshold = Orvane::Infra::logLevelDebug)
        : m_savedThreshold(Orvane::Infra::Detail::g_logThreshold.load())
    {
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.text.clear();
        ++s.active;
        Orvane::Infra::setPrintLogLevel(threshold);
    }
    ~LogCapture()
    {
        Orvane::Infra::setPrintLogLevel(m_savedThreshold);
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.active;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::string text()
    {
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.text;
    }
    static bool contains(const std::string& part) { return text().find(part) != std::string::npos; }
    static std::size_t count(const std::string& part)
    {
        std::string all = text();
        std::size_t n = 0;
        for (std::size_t p = all.find(part); p != std::string::npos; p = all.find(part, p + 1))
            ++n;
        return n;
    }
    static void clear()
    {
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.text.clear();
    }

private:
    struct Sink
    {
        std::mutex mutex;
        std::string text;
        int active = 0;
        void onPrint(const char* line)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (active > 0 && line != nullptr)
                text += line;
        }
    };
    static Sink& sink()
    {
        static Sink* s = [] {
            Sink* made = new Sink;
            Orvane::Infra::attachPrint(Orvane::Infra::PrintProc(&Sink::onPrint, made));
            return made;
        }();
        return *s;
    }
    int m_savedThreshold;
};

} // namespace LumaTest

#endif
