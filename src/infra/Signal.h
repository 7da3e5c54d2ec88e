#ifndef ORVANE_INFRA_SIGNAL_H
#define ORVANE_INFRA_SIGNAL_H

#include <cstdint>
#include <vector>

#include "infra/CallGate.h"
#include "infra/Function.h"
#include "infra/Mutex.h"

namespace Orvane {
namespace Infra {
namespace Detail {

// What every signal shares: its clocks.
class CSignalBase
{
protected:
    static std::uint64_t microClock();
    static std::uint64_t milliClock();
};

// How a signal measures the duration of a call.
enum SignalClock
{
    signalClockMicro,  // microsecond clock
    signalClockMilli   // millisecond clock, 1 when it went back
};

// A fixed number of slots of delegates returning void, called in slot order.
template <int Clock, class... Args>
class TSignalImpl : public CSignalBase
{
public:
    typedef TFunctionImpl<void, Args...> Proc;

    // attach and detach results.
    enum
    {
        errorNotAttached = -1,
        errorAttached = -2,
        errorNoSlot = -3,
        errorEmpty = -4,
        errorInvalid = -5
    };

    // attach positions.
    enum
    {
        positionAny = 0,    // first free slot from the front
        positionBack = 1,   // last slot, the ones behind the free slot move forward
        positionFront = 2   // slot 0, the ones before the free slot move back
    };

    explicit TSignalImpl(int capacity)
        : m_capacity(capacity > 0 ? capacity : 0), m_count(0),
          m_slots(m_capacity > 0 ? new Slot[m_capacity] : nullptr), m_serial(0)
    {
    }

    ~TSignalImpl() { delete[] m_slots; }

    TSignalImpl(const TSignalImpl&) = delete;
    TSignalImpl& operator=(const TSignalImpl&) = delete;

    // The new count (1 or more), or one of the errors.
    int attach(const Proc& proc, int position = positionAny)
    {
        if (proc.empty())
            return errorEmpty;
        if (proc.getKind() == functionWildcard)
            return errorInvalid;
        CGuard guard(m_mutex);
        if (findAttached(proc, 0) >= 0)
            return errorAttached;
        int index = -1;
        if (position == positionAny) {
            for (int i = 0; i < m_capacity && index < 0; ++i)
                if (m_slots[i].state == 0)
                    index = i;
        } else if (position == positionBack) {
            int free = -1;
            for (int i = m_capacity - 1; i >= 0 && free < 0; --i)
                if (m_slots[i].state == 0)
                    free = i;
            if (free >= 0) {
                for (int i = free; i + 1 < m_capacity; ++i)
                    m_slots[i] = m_slots[i + 1];
                index = m_capacity - 1;
            }
        } else if (position == positionFront) {
            int free = -1;
            for (int i = 0; i < m_capacity && free < 0; ++i)
                if (m_slots[i].state == 0)
                    free = i;
            if (free >= 0) {
                for (int i = free; i > 0; --i)
                    m_slots[i] = m_slots[i - 1];
                index = 0;
            }
        }
        if (index < 0)
            return errorNoSlot;
        Slot& slot = m_slots[index];
        slot.proc = proc;
        slot.state = 1;
        slot.lastCost = 0;
        slot.serial = ++m_serial;
        return ++m_count;
    }

    // The remaining count, or errorNotAttached / errorEmpty. With wait, a
    // call of the delegate in progress on another thread is waited for,
    // unless the caller is itself inside an emit of this signal (two emits
    // detaching each other's delegates must both return).
    int detach(const Proc& proc, bool wait = true)
    {
        if (proc.empty())
            return errorEmpty;
        std::vector<std::uint64_t> detached;
        int remaining;
        {
            CGuard guard(m_mutex);
            for (int i = 0; i < m_capacity; ++i) {
                if (m_slots[i].state != 1 || !(m_slots[i].proc == proc))
                    continue;
                m_slots[i].state = 0;
                --m_count;
                detached.push_back(m_slots[i].serial);
                if (proc.getKind() != functionWildcard)
                    break;
            }
            if (detached.empty())
                return errorNotAttached;
            remaining = m_count;
        }
        // A detached slot is called no more; calls already in it end first.
        if (wait && !m_calls.runningHere())
            for (std::uint64_t serial : detached)
                m_calls.wait(serial);
        return remaining;
    }

    bool isAttached(const Proc& proc)
    {
        if (proc.empty())
            return false;
        CGuard guard(m_mutex);
        return findAttached(proc, 0) >= 0;
    }

    // Calls every attached delegate in slot order, without the mutex held.
    void operator()(Args... args)
    {
        m_mutex.enter();
        for (int i = 0; i < m_capacity; ++i) {
            if (m_slots[i].state != 1)
                continue;
            Proc proc = m_slots[i].proc;
            std::uint64_t serial = m_slots[i].serial;
            CCallGate::CCall call(m_calls, serial);
            m_mutex.leave();
            std::uint64_t start = now();
            proc(args...);  // an exception leaves with the mutex not held
            std::uint64_t end = now();
            m_mutex.enter();
            finishCall(i, serial, duration(start, end));
        }
        m_mutex.leave();
    }

    // Calls visitor(lastCost, object, typeName) for every attached slot in
    // slot order, under the signal's mutex. The cost is the duration of the
    // slot's last completed call: microseconds, or milliseconds for a
    // millisecond-clock signal.
    template <class Visitor>
    void visitAttached(Visitor visitor)
    {
        CGuard guard(m_mutex);
        for (int i = 0; i < m_capacity; ++i)
            if (m_slots[i].state == 1)
                visitor(m_slots[i].lastCost, m_slots[i].proc.getObject(),
                        m_slots[i].proc.getTypeName());
    }

    int capacity() const { return m_capacity; }

private:
    struct Slot
    {
        Proc proc;
        int state = 0;                 // 0 free, 1 attached
        std::uint64_t lastCost = 0;    // duration of the last completed call
        std::uint64_t serial = 0;      // identifies the attachment while slots move
    };

    // First attached slot at or after start equal to proc; -1 when none.
    int findAttached(const Proc& proc, int start) const
    {
        for (int i = start; i < m_capacity; ++i)
            if (m_slots[i].state == 1 && m_slots[i].proc == proc)
                return i;
        return -1;
    }

    int findSerial(std::uint64_t serial) const
    {
        for (int i = 0; i < m_capacity; ++i)
            if (m_slots[i].serial == serial)
                return i;
        return -1;
    }

    // Records one call's duration: the slot may have moved (attach at front
    // or back) or been given to a new attachment meanwhile, so it is found
    // by serial.
    void finishCall(int index, std::uint64_t serial, std::uint64_t cost)
    {
        int at = m_slots[index].serial == serial ? index : findSerial(serial);
        if (at >= 0)
            m_slots[at].lastCost = cost;
    }

    static std::uint64_t now() { return Clock == signalClockMilli ? milliClock() : microClock(); }

    static std::uint64_t duration(std::uint64_t start, std::uint64_t end)
    {
        if (end >= start)
            return end - start;
        return Clock == signalClockMilli ? 1 : 0;
    }

    int m_capacity;
    int m_count;
    Slot* m_slots;
    std::uint64_t m_serial;
    CMutex m_mutex;
    CCallGate m_calls;  // calls in progress, tagged with their slot's serial
};

} // namespace Detail

// Signals of 1 to 5 arguments: TSignalN<Arg1, ..., ArgN>(capacity). The
// two-argument signal times its calls with the millisecond clock, the others
// in microseconds.
template <class A1>
using TSignal1 = Detail::TSignalImpl<Detail::signalClockMicro, A1>;
template <class A1, class A2>
using TSignal2 = Detail::TSignalImpl<Detail::signalClockMilli, A1, A2>;
template <class A1, class A2, class A3>
using TSignal3 = Detail::TSignalImpl<Detail::signalClockMicro, A1, A2, A3>;
template <class A1, class A2, class A3, class A4>
using TSignal4 = Detail::TSignalImpl<Detail::signalClockMicro, A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5>
using TSignal5 = Detail::TSignalImpl<Detail::signalClockMicro, A1, A2, A3, A4, A5>;

} // namespace Infra
} // namespace Orvane

#endif
