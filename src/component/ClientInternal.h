#ifndef ORVANE_COMPONENT_CLIENTINTERNAL_H
#define ORVANE_COMPONENT_CLIENTINTERNAL_H

#include <atomic>
#include <cstdint>
#include <string>

#include "component/Client.h"
#include "component/ServerInfo.h"
#include "infra/Mutex.h"
#include "infra/Signal.h"
#include "infra/Time.h"

namespace Orvane {
namespace Component {
namespace Detail {

// The pool's record of a client, owned by the client.
struct ClientInternal
{
    ClientInternal() : statusSignal(8) {}

    std::string className;
    CServerInfoCopy info;
    bool userNameSaved = false;
    std::atomic<int> state{IClient::statusCreated};
    Infra::CTime loginTime;
    std::atomic<std::uint64_t> lastUse{0};  // pool clock, ms
    bool persistent = false;                // made by a "Client" factory lookup: never idle
    std::atomic<std::int32_t> inUse{0};
    Infra::TSignal5<void*, ClassID, TComPtr<IClient>, IClient::Status, int> statusSignal;
    Infra::CMutex mutex;
};

// The class of a client that a component class needs: its name up to the
// first '.'.
std::string clientClassOf(ClassID classId);

// Scoped entry of a recursive mutex.
template <class M>
class TScopedEnter
{
public:
    explicit TScopedEnter(M& mutex) : m_mutex(mutex) { m_mutex.enter(); }
    ~TScopedEnter() { m_mutex.leave(); }
    TScopedEnter(const TScopedEnter&) = delete;
    TScopedEnter& operator=(const TScopedEnter&) = delete;

private:
    M& m_mutex;
};

} // namespace Detail
} // namespace Component
} // namespace Orvane

#endif
