/*
 * Fakes clients and a plain component for tests of the component layer, each with a factory that
 * is registered from its construction to its destruction, and a clock the test moves by hand. The
 * client factory owns a ledger its clients refer to: they count their calls there, and a test sets
 * its flags to steer them. Objects delete themselves in destroy() and hold references into their
 * factory, so the factory must outlive them.
 */
#ifndef LUMA_TESTS_SUPPORT_COMPONENTFAKES_H
#define LUMA_TESTS_SUPPORT_COMPONENTFAKES_H

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "component/Client.h"
#include "component/ClientInstanceList.h"
#include "component/ComponentHelper.h"
#include "infra/Log.h"
#include "support/FoundationTestSupport.h"

namespace LumaTest {

using namespace Orvane;
using namespace Orvane::Component;

// What happened to each client, by id.
struct ClientLedger
{
    struct Entry
    {
        int logins = 0;
        int logouts = 0;
        int destroys = 0;
    };
    std::mutex mutex;
    std::map<int, Entry> entries;
    // Atomic, so a test can change these without the mutex while clients run on other threads.
    std::atomic<bool> loginOk{true};
    std::atomic<bool> broken{false};
    std::atomic<bool> createFails{false};

    Entry get(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An id not seen before gets an entry of zeros, so asking about an unused client is
        // allowed.
        return entries[id];
    }
    // The member pointer picks the counter, so one locked function serves logins, logouts and
    // destroys.
    void count(int id, int Entry::*what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries[id].*what += 1;
    }
};

class FakeClient : public IClient
{
public:
    FakeClient(ClientLedger& ledger, int id) : m_ledger(ledger), m_id(id) {}
    void destroy() override
    {
        // Counted before the delete, since m_ledger and m_id go with the object.
        m_ledger.count(m_id, &ClientLedger::Entry::destroys);
        delete this;
    }
    Infra::CVersion getVersion() override { return Infra::CVersion("FakeClient", 1, 0, 0, "", ""); }
    bool isBroken() override { return m_ledger.broken; }
    bool login() override
    {
        // Refused attempts count too. A login that succeeds clears broken in the shared ledger, so
        // every client of the same factory stops reporting itself broken.
        m_ledger.count(m_id, &ClientLedger::Entry::logins);
        if (!m_ledger.loginOk) return false;
        m_ledger.broken = false;
        return true;
    }
    bool logout() override
    {
        m_ledger.count(m_id, &ClientLedger::Entry::logouts);
        return true;
    }
    bool getId(int& id) override
    {
        id = m_id;
        return true;
    }

private:
    ClientLedger& m_ledger;
    int m_id;
};

// A "Client" factory of one class; registers itself while alive.
class FakeClientFactory : public IClient::IFactory
{
public:
    explicit FakeClientFactory(const char* classId) : m_class(classId)
    {
        Detail::CComponentHelper::registerFactory(this, "Client");
    }
    ~FakeClientFactory() override { Detail::CComponentHelper::unregisterFactory(this, "Client"); }
    ClassID getClassID() const override { return m_class.c_str(); }
    IClient* create(const ServerInfo&) override
    {
        if (ledger.createFails) return nullptr;
        return new FakeClient(ledger, nextId());
    }
    // One counter for all factories in the process, so ids stay unique across ledgers; the first
    // one given out is 101.
    static int nextId()
    {
        static std::atomic<int> id{100};
        return ++id;
    }

    ClientLedger ledger;

private:
    std::string m_class;
};

// A plain component interface for lookups.
class IThing : public IUnknown
{
public:
    class IFactory : public IFactoryUnknown
    {
    public:
        virtual IThing* create() = 0;
    };
    virtual int value() = 0;
};

class Thing : public IThing
{
public:
    // The count goes up here and down in destroy(), so alive returns to 0 once each Thing made has
    // been destroyed.
    explicit Thing(std::atomic<int>& alive) : m_alive(alive) { ++m_alive; }
    void destroy() override
    {
        --m_alive;
        delete this;
    }
    Infra::CVersion getVersion() override { return Infra::CVersion("Thing", 1, 2, 3, "7", ""); }
    int value() override { return 42; }

private:
    std::atomic<int>& m_alive;
};

// Makes a new Thing per create; registers itself under "IThing" while alive.
class ThingFactory : public IThing::IFactory
{
public:
    explicit ThingFactory(const char* classId) : m_class(classId)
    {
        Detail::CComponentHelper::registerFactory("IThing", this);
    }
    ~ThingFactory() override { Detail::CComponentHelper::unregisterFactory("IThing", this); }
    ClassID getClassID() const override { return m_class.c_str(); }
    IThing* create() override { return failing ? nullptr : new Thing(alive); }

    std::atomic<int> alive{0};
    bool failing = false;

private:
    std::string m_class;
};

// The pool's clock, moved by hand.
struct FakeClock
{
    // Static because setClock is given a plain function, which has no object to read the time
    // from.
    static inline std::atomic<std::uint64_t> now{0};
    static std::uint64_t read() { return now.load(); }
    FakeClock()
    {
        // Set before the clock is installed, so the pool does not read a time left by an earlier
        // test.
        now = 1000000;
        CClientInstanceList::setClock(&FakeClock::read);
    }
    ~FakeClock() { CClientInstanceList::setClock(nullptr); }
};

// A device description whose texts live as long as the object.
struct Device
{
    std::string address = "192.168.1.108";
    std::string user = "admin";
    std::string password = "secret";
    // The result points into this object's strings, so they must stay alive and unchanged while it
    // is in use.
    ServerInfo info() const
    {
        ServerInfo si;
        si.address = address.c_str();
        si.port = 37777;
        si.userName = user.c_str();
        si.password = password.c_str();
        si.timeout = 5000;
        si.clientType = "Web";
        return si;
    }
};

inline int idOf(IClient* client)
{
    // -1 marks a null client; it cannot be mistaken for an id from nextId(), which counts up from
    // 101.
    int id = -1;
    if (client) client->getId(id);
    return id;
}

} // namespace LumaTest

#endif
