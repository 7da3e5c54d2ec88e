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
class LogCapture
{
public:
    LogCapture()
    {
        Orvane::Infra::setPrintLogLevel(6);
        Orvane::Infra::attachPrint(Orvane::Infra::PrintProc(&LogCapture::onPrint, this));
    }
    ~LogCapture()
    {
        Orvane::Infra::detachPrint(Orvane::Infra::PrintProc(&LogCapture::onPrint, this));
        Orvane::Infra::setPrintLogLevel(3);
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    void onPrint(const char* line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += line;
    }
    std::mutex m_mutex;
    std::string m_text;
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
