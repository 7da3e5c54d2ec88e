/*
 * Exercises component lookup by interface name and class name, both locally and through clients
 * that are pooled per server description. The tests construct their factories first, do lookups
 * through `lookup` or the component templates, then compare the result, the last error, the pool
 * size and reference counts with the ledger's login, logout and destroy counts. The pool is shared
 * by the whole process, so the tests use different class names and let go of their clients before
 * they end; a client left behind would upset the size checks of a later test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/ComponentFakes.h"
#include "infra/LastError.h"

using namespace LumaTest;
using Detail::CComponentHelper;

namespace {

// The class id does double duty in a remote lookup: for "Err.Thing" the part before the dot
// selects the client factory "Err", and the whole text selects the component factory. On failure
// the pointer is empty and converts to false, and the reason is in the last error.
TComPtr<IThing> lookup(const char* classId, const ServerInfo& si)
{
    return getComponentInstance<IThing>("IThing", classId, si);
}

// The list is a singleton that the tests do not own. Its size counts clients of whatever class,
// not just those of the running test.
CClientInstanceList* pool()
{
    return CClientInstanceList::instance();
}

} // namespace

TEST(Registry, LocalLookupsAndTheirErrors)
{
    // Constructing the factory registers it for "IThing" under this class name, which is why no
    // explicit register call comes before the lookups.
    ThingFactory factory("Local");
    // Clears the error so that the code checked below must come from the lookup and not from an
    // earlier test.
    Infra::setLastError(0);
    EXPECT_EQ(CComponentHelper::getComponentFactory("NoSuchInterface", "Local"), nullptr);
    EXPECT_EQ(Infra::getLastError(), 0x10030000u);
    EXPECT_STREQ(Infra::getErrorMessage(0x10030000), "Component error: interface not found!");
    // The interface is known by now, so the miss happens one level further down, at the class, and
    // gives 0x10030001 instead of 0x10030000.
    EXPECT_EQ(CComponentHelper::getComponentFactory("IThing", "Other"), nullptr);
    EXPECT_EQ(Infra::getLastError(), 0x10030001u);
    EXPECT_EQ(CComponentHelper::getComponentFactory("IThing", "Local"), &factory);

    {
        TComPtr<IThing> thing = getComponentInstance<IThing>("IThing");
        ASSERT_TRUE(thing);
        EXPECT_EQ(thing->value(), 42);
        // A local component has no client behind it, so holders have to expect null here.
        EXPECT_EQ(thing.getClient(), nullptr);
        TComPtr<IThing> made = createComponentObject<IThing>("IThing", "Local");
        ASSERT_TRUE(made);
        // `thing` and `made` are separate objects, one from each template function, hence 2 and
        // not a shared 1.
        EXPECT_EQ(factory.alive.load(), 2);
    }
    EXPECT_EQ(factory.alive.load(), 0);

    // The factory stays registered but yields no object. The two template functions report this
    // with different codes, so a caller can tell a failed create from a failed get.
    factory.failing = true;
    EXPECT_FALSE(createComponentObject<IThing>("IThing"));
    EXPECT_EQ(Infra::getLastError(), 0x1003000Du);
    EXPECT_FALSE(getComponentInstance<IThing>("IThing"));
    EXPECT_EQ(Infra::getLastError(), 0x1003000Eu);
    // A factory of another interface does not cast.
    EXPECT_FALSE(getComponentInstance<IClient>("IThing"));

    // Unregistering leaves an empty class entry.
    EXPECT_TRUE(CComponentHelper::unregisterFactory("IThing", &factory));
    // The second removal finds nothing to remove and says so with false.
    EXPECT_FALSE(CComponentHelper::unregisterFactory("IThing", &factory));
    EXPECT_EQ(CComponentHelper::getComponentFactory("IThing", "Local"), nullptr);
    // The code is still "class not found". Had the interface gone together with its last class,
    // 0x10030000 would appear here.
    EXPECT_EQ(Infra::getLastError(), 0x10030001u);
    // Registers again so that the factory's destructor, which unregisters it, finds the state it
    // would normally meet.
    CComponentHelper::registerFactory(&factory, "IThing");
}

TEST(Registry, ReplacedFactoryKeepsItsEntryWhenTheOldOneLeaves)
{
    // Lives on the heap so that it can be destroyed while `second` still exists; two locals would
    // be destroyed in the opposite order.
    auto* first = new ThingFactory("Replaced");
    ThingFactory second("Replaced");
    EXPECT_EQ(CComponentHelper::getComponentFactory("IThing", "Replaced"), &second);
    delete first;  // unregisters, but the entry is the second's now
    // Removal has to compare the factory pointer as well as the names. Removal by name alone would
    // drop the second factory here and give null.
    EXPECT_EQ(CComponentHelper::getComponentFactory("IThing", "Replaced"), &second);
}

TEST(Registry, ErrorTextsAreRegisteredWithTheFirstFactory)
{
    // Not used for a lookup: a factory has to exist for the texts to be registered, and this one
    // lets the test pass when it is run alone.
    ThingFactory factory("Texts");
    struct
    {
        std::uint32_t code;
        const char* text;
    } texts[] = {
        {0x10030001, "Component error: class not found!"},
        {0x10030002, "Component error: client not found!"},
        {0x10030003, "Component error: client not exist!"},
        {0x10030005, "Component error: tring login!"},
        {0x1003000D, "Component error: creating object failed!"},
        {0x1003000E, "Component error: getting instance failed!"},
        {0x1003000F, "Component error: login challenge!"},
        {0x10030015, "Component error: User or password not valid!"},
        {0x10030010, ""},
    };
    // Hex output shows a failing code in the form used in the table, such as 1003000d.
    for (const auto& t : texts) EXPECT_STREQ(Infra::getErrorMessage(t.code), t.text) << std::hex << t.code;
}

TEST(ClientPool, RemoteLookupErrorsReleaseTheClient)
{
    FakeClientFactory clients("Err");
    ThingFactory things("Err.Thing");
    Device device;
    // ServerInfo carries its texts as plain pointers, so `device` is kept alive for as long as
    // `si` is in use.
    ServerInfo si = device.info();

    // No client factory for the class, or one that makes nothing.
    EXPECT_FALSE(lookup("Nobody.Thing", si));
    EXPECT_EQ(Infra::getLastError(), 0x10030002u);
    // Now a client factory for "Err" is found but makes no client, which is a different error from
    // having no factory: 0x10030003 against 0x10030002.
    clients.ledger.createFails = true;
    EXPECT_FALSE(lookup("Err.Thing", si));
    EXPECT_EQ(Infra::getLastError(), 0x10030003u);
    clients.ledger.createFails = false;

    // Logged in, but the interface or class is unknown: the lookup's
    // reference goes back, the pool keeps its own.
    IClient* client = nullptr;
    // Calls the helper directly because the template functions do not show the client output. On
    // failure it must come back null, so the caller has nothing to release.
    EXPECT_EQ(CComponentHelper::getComponentFactory("NoSuchInterface", "Err.Thing", si, client), nullptr);
    EXPECT_EQ(Infra::getLastError(), 0x10030000u);
    EXPECT_EQ(client, nullptr);
    // The login came before the failing interface lookup, so a usable client now exists and waits
    // in the pool for the next lookup.
    ASSERT_EQ(pool()->size(), 1u);
    // A successful find adds a reference that has to be given back with `releaseClientObject`.
    // Without that the client would outlive `thing` below, and the pool would not be empty.
    IClient* pooled = pool()->find("Err", si);
    ASSERT_NE(pooled, nullptr);
    // Taken while the client is alive. The ledger is asked by id, so its counts can still be read
    // after the client has been destroyed.
    int id = idOf(pooled);
    EXPECT_EQ(getRefCount(pooled), 2);  // the pool's and this find's
    ClientFactory::releaseClientObject(pooled);
    EXPECT_EQ(CComponentHelper::getComponentFactory("IThing", "Err.Other", si, client), nullptr);
    EXPECT_EQ(Infra::getLastError(), 0x10030001u);
    EXPECT_EQ(clients.ledger.get(id).logins, 1);  // logged in once, then reused

    // A good lookup takes the client over; dropping it ends the client.
    {
        TComPtr<IThing> thing = lookup("Err.Thing", si);
        ASSERT_TRUE(thing);
        EXPECT_EQ(idOf(thing.getClient()), id);
    }
    EXPECT_EQ(pool()->size(), 0u);
    ClientLedger::Entry e = clients.ledger.get(id);
    EXPECT_EQ(e.logins, 1);
    EXPECT_EQ(e.logouts, 1);
    EXPECT_EQ(e.destroys, 1);
}

TEST(ClientPool, EqualDescriptionsShareOneClientOtherUsersGetTheirOwn)
{
    FakeClientFactory clients("Rtsp");
    ThingFactory things("Rtsp.MediaRealStream");
    // `a` and `sameAsA` are separate objects with equal contents, so sharing a client shows that
    // descriptions are compared by value.
    Device a, sameAsA, otherUser;
    otherUser.user = "operator";
    int idA, idB;
    {
        TComPtr<IThing> first = lookup("Rtsp.MediaRealStream", a.info());
        TComPtr<IThing> second = lookup("Rtsp.MediaRealStream", sameAsA.info());
        TComPtr<IThing> third = lookup("Rtsp.MediaRealStream", otherUser.info());
        ASSERT_TRUE(first && second && third);
        EXPECT_EQ(first.getClient(), second.getClient());
        EXPECT_NE(first.getClient(), third.getClient());
        // The ids are kept outside the block because the clients are gone by the time the ledger
        // is checked.
        idA = idOf(first.getClient());
        idB = idOf(third.getClient());
        EXPECT_EQ(pool()->size(), 2u);
        EXPECT_EQ(getRefCount(first.getClient()), 2);  // one per holder, none of the pool's
        TComPtr<IThing> copy = first;
        // Copying a component pointer counts on the client too: the two holders plus `copy` make
        // 3.
        EXPECT_EQ(getRefCount(first.getClient()), 3);
        // The component pointer makes its client current.
        third->value();
        EXPECT_EQ(getCurrentClientId(), idB);
        // `copy` belongs to the first client, so using it switches the current client back from
        // idB to idA.
        copy->value();
        EXPECT_EQ(getCurrentClientId(), idA);
    }
    EXPECT_EQ(pool()->size(), 0u);
    EXPECT_EQ(things.alive.load(), 0);
    for (int id : {idA, idB}) {
        ClientLedger::Entry e = clients.ledger.get(id);
        EXPECT_EQ(e.logins, 1) << id;
        EXPECT_EQ(e.logouts, 1) << id;
        EXPECT_EQ(e.destroys, 1) << id;
    }
}

TEST(ClientPool, FailedLoginGivesNullAndTheIdleCheckRemovesTheClient)
{
    // Declared first and therefore destroyed last, so the fake time stays in place while the
    // factories below are torn down.
    FakeClock clock;
    FakeClientFactory clients("Bad");
    ThingFactory things("Bad.Thing");
    Device device;
    // The client object can still be created; only its login fails. That is what leaves an unused
    // client in the pool.
    clients.ledger.loginOk = false;
    {
        LogCapture log;
        EXPECT_FALSE(lookup("Bad.Thing", device.info()));
        EXPECT_NE(log.text().find("tid:"), std::string::npos);
        EXPECT_NE(log.text().find(", iid=IThing could not been generated because log failed.\n"),
                  std::string::npos)
            << log.text();
        // Found again, still created: logged in again and released again.
        EXPECT_FALSE(lookup("Bad.Thing", device.info()));
        EXPECT_NE(log.text().find(", iid=IThing could not been got because log failed.\n"),
                  std::string::npos)
            << log.text();
    }
    // One client after two failed lookups: the second found the first one's client by its
    // description and did not make another.
    ASSERT_EQ(pool()->size(), 1u);
    IClient* client = pool()->find("Bad", device.info());
    ASSERT_NE(client, nullptr);
    int id = idOf(client);
    // The reference from the find must go back before the idle check, since a client that somebody
    // holds is not idle.
    ClientFactory::releaseClientObject(client);

    // Idle means unused for more than 300 000 ms: exactly that is not enough.
    FakeClock::now += 300000;
    pool()->checkIdle();
    EXPECT_EQ(pool()->size(), 1u);
    // 300001 is the first value beyond the limit.
    FakeClock::now += 1;
    // The "ClientCheck" timer (every 60 ms) finds it. It takes the client out
    // of the pool first and ends it after that, on its own thread: wait for
    // the end, not for the pool to shrink.
    EXPECT_TRUE(waitUntil([&] { return clients.ledger.get(id).destroys == 1; }));
    EXPECT_EQ(pool()->size(), 0u);
    ClientLedger::Entry e = clients.ledger.get(id);
    // Failed attempts count as logins, so the two lookups give 2. Ending the client logs it out
    // once even though no login succeeded.
    EXPECT_EQ(e.logins, 2);
    EXPECT_EQ(e.logouts, 1);
    EXPECT_EQ(e.destroys, 1);
}

TEST(ClientPool, IdleCheckSparesHeldAndLoggedInClients)
{
    FakeClock clock;
    FakeClientFactory clients("Held");
    ThingFactory things("Held.Thing");
    Device device;
    TComPtr<IThing> thing = lookup("Held.Thing", device.info());
    ASSERT_TRUE(thing);
    // A "Client" lookup's client never counts as idle either.
    Device other;
    // Another address makes another description, so `direct` gets its own client and the pool
    // holds two.
    other.address = "10.1.1.1";
    TComPtr<IClient> direct = createComponentObject<IClient>("Client", "Held", other.info());
    ASSERT_TRUE(direct);
    // Ten times the idle limit, so age cannot be what saves the clients; being held is.
    FakeClock::now += 10 * 300000;
    pool()->checkIdle();
    EXPECT_EQ(pool()->size(), 2u);
    // Read before the reset, which destroys the client.
    int id = idOf(thing.getClient());
    thing.reset();
    direct.reset();
    // Releasing the last holder ends a client at once, without waiting for an idle check.
    EXPECT_EQ(pool()->size(), 0u);
    EXPECT_EQ(clients.ledger.get(id).destroys, 1);
}

TEST(ClientPool, BrokenClientIsLoggedInAgain)
{
    FakeClientFactory clients("Brk");
    ThingFactory things("Brk.Thing");
    Device device;
    // Stays alive through the whole test, so each later lookup has to repair this client and
    // cannot start with a new one.
    TComPtr<IThing> held = lookup("Brk.Thing", device.info());
    ASSERT_TRUE(held);
    int id = idOf(held.getClient());

    clients.ledger.broken = true;
    {
        TComPtr<IThing> again = lookup("Brk.Thing", device.info());
        ASSERT_TRUE(again);
        EXPECT_EQ(again.getClient(), held.getClient());
        EXPECT_TRUE(clientIsLogined(held.getClient()));
    }
    // The first login plus the repair. The client object is the same, so existing holders profit
    // from the new login too.
    EXPECT_EQ(clients.ledger.get(id).logins, 2);

    // Broken and the new login fails: no component, the client stays broken.
    clients.ledger.broken = true;
    clients.ledger.loginOk = false;
    {
        LogCapture log;
        EXPECT_FALSE(lookup("Brk.Thing", device.info()));
        EXPECT_NE(log.text().find("iid=IThing could not been got because re-log failed.\n"),
                  std::string::npos)
            << log.text();
    }
    // A failed repair costs the new caller its component, but `held` keeps its client, which
    // remains available for another try.
    EXPECT_TRUE(clientIsBroken(held.getClient()));
    // Broken and found: logged in again once the device lets it.
    clients.ledger.loginOk = true;
    {
        TComPtr<IThing> back = lookup("Brk.Thing", device.info());
        ASSERT_TRUE(back);
        EXPECT_TRUE(clientIsLogined(back.getClient()));
    }
    held.reset();
    ClientLedger::Entry e = clients.ledger.get(id);
    // First login, good repair, failed repair, last repair: 4 attempts. The single logout shows
    // that a repair does not log out first.
    EXPECT_EQ(e.logins, 4);
    EXPECT_EQ(e.logouts, 1);
    EXPECT_EQ(e.destroys, 1);
    EXPECT_EQ(pool()->size(), 0u);
}

// The reference hand-off, scripted: every pooled client is logged in, logged
// out and destroyed exactly once, whichever way it entered the pool.
TEST(ClientPool, EachClientLivesOnceThroughEveryPath)
{
    FakeClock clock;
    FakeClientFactory clients("Hand");
    ThingFactory things("Hand.Thing");
    Device d1, d2, d3, d4;
    d2.address = "10.0.0.2";
    d3.address = "10.0.0.3";
    d4.address = "10.0.0.4";
    // Collects one client id per scenario, in order, for the common check at the end.
    std::vector<int> ids;

    // 1. Two users of one remote client, released in creation order.
    {
        TComPtr<IThing> a = lookup("Hand.Thing", d1.info());
        TComPtr<IThing> b = lookup("Hand.Thing", d1.info());
        ASSERT_TRUE(a && b);
        ids.push_back(idOf(a.getClient()));
        // The creator of the client leaves first; `b` must keep it alive, so the pool still has
        // one entry.
        a.reset();
        EXPECT_EQ(pool()->size(), 1u);
    }
    // 2. Logged in for a lookup that then failed: kept by the pool until a
    //    later user takes it over.
    IClient* none = nullptr;
    // The interface is unknown, but the client for d2 has been logged in by then and stays in the
    // pool without a user. The next lookup must reuse it, or its login count would not be 1.
    EXPECT_EQ(CComponentHelper::getComponentFactory("Missing", "Hand.Thing", d2.info(), none), nullptr);
    {
        TComPtr<IThing> c = lookup("Hand.Thing", d2.info());
        ASSERT_TRUE(c);
        ids.push_back(idOf(c.getClient()));
    }
    // 3. Made by a "Client" lookup (its user logs it in), then shared by a
    //    remote lookup, which logs it in through the pool.
    {
        TComPtr<IClient> direct = createComponentObject<IClient>("Client", "Hand", d3.info());
        ASSERT_TRUE(direct);
        // An equal description gives the same client again, now with a second direct holder.
        TComPtr<IClient> sameDirect = createComponentObject<IClient>("Client", "Hand", d3.info());
        EXPECT_EQ(sameDirect.get(), direct.get());
        TComPtr<IThing> shared = lookup("Hand.Thing", d3.info());
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared.getClient(), direct.get());
        ids.push_back(idOf(direct.get()));
        direct.reset();
        shared.reset();
        // Two of the three holders are gone, including the one that created the client. The
        // remaining one must still keep it in the pool.
        EXPECT_TRUE(pool()->contains(sameDirect.get()));
    }
    // 4. Never logged in: the idle check ends it.
    clients.ledger.loginOk = false;
    // Creates the client for d4 but fails to log it in, so no component ever takes it over.
    EXPECT_FALSE(lookup("Hand.Thing", d4.info()));
    clients.ledger.loginOk = true;
    // Also shows that the three scenarios above left nothing behind: the single entry is d4's.
    ASSERT_EQ(pool()->size(), 1u);
    {
        IClient* idle = pool()->find("Hand", d4.info());
        ids.push_back(idOf(idle));
        // Without this release the client would count as held, and the wait below would run out.
        ClientFactory::releaseClientObject(idle);
    }
    FakeClock::now += 300001;
    pool()->checkIdle();
    // The "ClientCheck" timer may have taken the client first and still be
    // ending it on its own thread.
    EXPECT_TRUE(waitUntil([&] { return clients.ledger.get(ids.back()).destroys == 1; }));

    EXPECT_EQ(pool()->size(), 0u);
    EXPECT_EQ(things.alive.load(), 0);
    for (int id : ids) {
        ClientLedger::Entry e = clients.ledger.get(id);
        // For the fourth client the one login is the failed attempt.
        EXPECT_EQ(e.logins, 1) << id;
        EXPECT_EQ(e.logouts, 1) << id;
        EXPECT_EQ(e.destroys, 1) << id;
    }
}

TEST(ClientPool, ClientByClassAndId)
{
    FakeClientFactory clients("ById");
    ThingFactory things("ById.Thing");
    Device device;
    TComPtr<IThing> thing = lookup("ById.Thing", device.info());
    ASSERT_TRUE(thing);
    int id = idOf(thing.getClient());
    EXPECT_EQ(getCurrentClientId(), id);  // the lookup made it current
    {
        // This overload looks up an existing client by class and id and makes none. The result is
        // a further holder, hence the count of 2.
        TComPtr<IClient> byId = getComponentInstance<IClient>("ById", getCurrentClientId());
        ASSERT_TRUE(byId);
        EXPECT_EQ(byId.get(), thing.getClient());
        EXPECT_EQ(getRefCount(byId.get()), 2);
        // The class may be given as a component class of that client class.
        TComPtr<IClient> byComponentClass = getComponentInstance<IClient>("ById.Thing", id);
        EXPECT_EQ(byComponentClass.get(), thing.getClient());
    }
    // Both id lookups have given back their references; what is left is the one of `thing`.
    EXPECT_EQ(getRefCount(thing.getClient()), 1);
    Infra::setLastError(0);
    // An id far from the real one stands for an unknown client.
    EXPECT_FALSE(getComponentInstance<IClient>("ById", id + 1000));
    EXPECT_EQ(Infra::getLastError(), 0x1003000Eu);
    // The id is right but the class is not; both have to match.
    EXPECT_FALSE(getComponentInstance<IClient>("Other", id));
}

TEST(ClientPool, CurrentClientIsPerThread)
{
    FakeClientFactory clients("Cur");
    ThingFactory things("Cur.Thing");
    Device device;
    TComPtr<IThing> thing = lookup("Cur.Thing", device.info());
    ASSERT_TRUE(thing);
    int id = idOf(thing.getClient());
    // Null is refused and leaves the current client as it was.
    EXPECT_FALSE(setCurrentClient(nullptr));
    EXPECT_EQ(getCurrentClientId(), id);
    // A start value that is neither 0 nor the client's id, so a thread that wrote nothing would be
    // noticed. The join makes reading `seen` afterwards free of a race.
    int seen = -5;
    std::thread([&] { seen = getCurrentClientId(); }).join();
    // The setting is not inherited: a new thread starts with 0, no current client.
    EXPECT_EQ(seen, 0);
}

TEST(ClientPool, UserNameIsSavedOnceAndServerInfoCopied)
{
    FakeClientFactory clients("Usr");
    Device device;
    // For the "Client" interface the class id is the client class itself, without a component
    // part.
    TComPtr<IClient> client = createComponentObject<IClient>("Client", "Usr", device.info());
    ASSERT_TRUE(client);
    ServerInfo got;
    ASSERT_TRUE(client->getServerInfo(got));
    EXPECT_STREQ(got.address, device.address.c_str());
    EXPECT_NE(got.address, device.address.c_str());  // the client's own copy
    EXPECT_STREQ(got.userName, "admin");
    EXPECT_EQ(got.timeout, 0);  // not kept
    EXPECT_EQ(got.port, 37777u);
    {
        LogCapture log;
        EXPECT_TRUE(client->setUserName("first"));
        // Returns true although the name is not taken; the log line is the visible sign. The
        // "admin" from the server info does not count as saved, so "first" could still replace it.
        EXPECT_TRUE(client->setUserName("second"));
        EXPECT_NE(log.text().find("username of client has already saved.\n"), std::string::npos);
        ServerInfo again;
        client->getServerInfo(again);
        EXPECT_STREQ(again.userName, "first");
    }
    {
        FakeClientFactory nameless("NoName");
        Device anonymous;
        anonymous.user.clear();
        TComPtr<IClient> other = createComponentObject<IClient>("Client", "NoName", anonymous.info());
        // Capturing starts after the client was made, so the message has to come from
        // `getServerInfo`, which succeeds all the same.
        LogCapture log;
        ServerInfo info;
        EXPECT_TRUE(other->getServerInfo(info));
        EXPECT_NE(log.text().find("userName of client is a null string!\n"), std::string::npos);
    }
}

TEST(ClientPool, StatusProceduresAttachAndDetach)
{
    FakeClientFactory clients("Sts");
    Device device;
    TComPtr<IClient> client = createComponentObject<IClient>("Client", "Sts", device.info());
    ASSERT_TRUE(client);
    struct Listener
    {
        // Does nothing, since the test is about attaching and detaching and not about calls.
        void onStatus(void*, ClassID, TComPtr<IClient>, IClient::Status, int) {}
    } listener;
    // Binds the method to `listener`, which is destroyed before `client`. It has to be detached by
    // then, or the client would keep a reference to a dead object.
    IClient::StatusProc proc(&Listener::onStatus, &listener);
    EXPECT_TRUE(client->attachStatusProc(proc));
    EXPECT_FALSE(client->attachStatusProc(proc));  // already attached
    EXPECT_TRUE(client->detachStatusProc(proc));
    EXPECT_FALSE(client->detachStatusProc(proc));
    // The reserved operations answer "not supported".
    Infra::CTime t;
    EXPECT_FALSE(client->getCurrentTime(t));
    EXPECT_EQ(Infra::getLastError(), 0x10030010u);
    EXPECT_FALSE(client->loginFirst());
    EXPECT_FALSE(client->getChallenge(nullptr));
}

TEST(ClientPool, ConcurrentLookupsShareAndReleaseCleanly)
{
    FakeClientFactory clients("Par");
    ThingFactory things("Par.Thing");
    Device device;
    // Holds the client for the whole run. Without it the count could drop to zero between lookups,
    // and a later lookup would rightly get a new client.
    TComPtr<IThing> anchor = lookup("Par.Thing", device.info());
    ASSERT_TRUE(anchor);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // 8 threads with 200 rounds each take and drop 1600 references while the others do the
            // same.
            for (int i = 0; i < 200; ++i) {
                TComPtr<IThing> thing = lookup("Par.Thing", device.info());
                if (!thing || thing.getClient() != anchor.getClient()) mismatches++;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Every reference taken by the threads must have been returned. A higher count would be a
    // leak, and the client would then survive the reset below.
    EXPECT_EQ(getRefCount(anchor.getClient()), 1);
    int id = idOf(anchor.getClient());
    anchor.reset();
    EXPECT_EQ(clients.ledger.get(id).destroys, 1);
    EXPECT_EQ(pool()->size(), 0u);
}
