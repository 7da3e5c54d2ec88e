#ifndef LUMA_TESTS_SUPPORT_FOUNDATIONTESTSUPPORT_H
#define LUMA_TESTS_SUPPORT_FOUNDATIONTESTSUPPORT_H

// Helpers shared by the foundation tests (header only).

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "infra/Log.h"

namespace LumaTest {

// Collects printed log text while alive (every level printed meanwhile).
// The log calls its print delegates on a copy of the list, so a line started
// on another thread may still arrive after a detach: the sink behind the
// capture therefore stays attached for the whole process.
class LogCapture
{
public:
    LogCapture()
    {
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.text.clear();
        s.active = true;
        Orvane::Infra::setPrintLogLevel(6);
    }
    ~LogCapture()
    {
        Orvane::Infra::setPrintLogLevel(3);
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.active = false;
    }
    std::string text()
    {
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.text;
    }

private:
    struct Sink
    {
        std::mutex mutex;
        std::string text;
        bool active = false;
        void onPrint(const char* line)
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (active) text += line;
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
};

// Polls pred every 5 ms for up to ms milliseconds.
template <class Pred>
bool eventually(Pred pred, int ms = 5000)
{
    for (int i = 0; i < ms; i += 5) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

} // namespace LumaTest

#endif
