#ifndef ORVANE_NETAUTOADAPTOR_CONSTRAIN_H
#define ORVANE_NETAUTOADAPTOR_CONSTRAIN_H

#include <cstdint>

#include "netautoadaptor/SimpleFactory.h"

namespace Orvane {
namespace NetAutoAdaptor {

// Bandwidth cap: grants at most a byte budget per time window. No lock; the
// owning channel's lock covers every call.
class CConstrain
{
public:
    class CFactory : public ISimpleFactory
    {
    public:
        CConstrain* create();
        static void ensureRegistered();
    };
    static const char* factoryName() { return "CConstrain"; }

    CConstrain();
    virtual ~CConstrain();

    virtual void setup(std::uint32_t kbps, int windowMs);
    // Lowers budget to what the window still grants; never the last slice.
    virtual bool take(int& budget, std::uint64_t now);
    // Mode 0 counts bytes as used, mode 1 gives unused ones back.
    virtual void giveBack(int bytes, int mode);

    int window() const { return m_window; }
    int windowBudget() const { return m_windowBudget; }
    int used() const { return m_used; }

private:
    int m_window;
    int m_windowBudget;
    int m_used;
    std::uint64_t m_windowStart;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
