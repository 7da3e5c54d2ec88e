/*
 * Keeps a last error code and a selected client id for each thread, and one table of error texts
 * shared by all threads. The codes and ids go through thread-specific slots, while a mutex guards
 * the table. Setting a code and setting its text are independent steps.
 */
#include "infra/LastError.h"

#include "infra/Mutex.h"
#include "infra/ThreadSpecific.h"

#include <deque>
#include <map>
#include <string>

namespace Orvane {
namespace Infra {

namespace {

CThreadSpecific& lastErrorSlot()
{
    static CThreadSpecific slot;
    return slot;
}

// Texts are never freed while the library lives: a caller may still hold a
// pointer returned before its code's text was replaced.
class CErrorMessageManager
{
public:
    static CErrorMessageManager& instance()
    {
        static CErrorMessageManager manager;
        return manager;
    }

    bool set(std::uint32_t code, const char* text)
    {
        CGuard guard(m_mutex);
        if (!text)
            text = "";
        auto it = m_current.find(code);
        // Setting an unchanged text again stores nothing, so repeated calls do not grow m_texts.
        if (it != m_current.end() && std::string(it->second) == text)
            return true;
        m_texts.emplace_back(text);
        // Only the pointer is replaced; the old string stays in m_texts for callers still holding
        // it.
        m_current[code] = m_texts.back().c_str();
        return true;
    }

    const char* get(std::uint32_t code)
    {
        CGuard guard(m_mutex);
        auto it = m_current.find(code);
        return it == m_current.end() ? "" : it->second;
    }

private:
    CMutex m_mutex;
    std::map<std::uint32_t, const char*> m_current;
    // That keeps the c_str pointers in m_current valid, even for short strings held inside the
    // object.
    std::deque<std::string> m_texts;  // elements never move
};

} // namespace

void setLastError(std::uint32_t code)
{
    lastErrorSlot().set(code);
}

std::uint32_t getLastError()
{
    std::uintptr_t value = 0;
    lastErrorSlot().get(value);
    return static_cast<std::uint32_t>(value);
}

bool setErrorMessage(std::uint32_t code, const char* text)
{
    return CErrorMessageManager::instance().set(code, text);
}

const char* getErrorMessage(std::uint32_t code)
{
    return CErrorMessageManager::instance().get(code);
}

CThreadSpecific& currentClientSlot()
{
    static CThreadSpecific slot;
    return slot;
}

} // namespace Infra
} // namespace Orvane
