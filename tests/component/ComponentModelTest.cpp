/*
 * Checks the reference counts of IUnknown objects, the table that shares one object per key, the
 * parsing of version strings, and the smart pointer TComPtr. Two test classes carry the object
 * tests: Plain is counted on its own, while Keyed lives in the table of its factory. Both delete
 * themselves in destroy(), which the last release reaches, and record their end in static members
 * that can still be read afterwards. Keyed's counters and table are shared by the tests and not
 * reset, so each test has to release all it created or the size and count checks of a later one
 * fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/ComponentFakes.h"
#include "component/SingletonFactory.h"
#include "infra/LastError.h"

using namespace LumaTest;

namespace {

// The flag is static because the object is gone by the time a test looks at it; a test clears it
// just before the release it wants to observe.
class Plain : public IUnknown
{
public:
    void destroy() override
    {
        destroyed = true;
        delete this;
    }
    Infra::CVersion getVersion() override { return Infra::CVersion(); }
    static std::atomic<bool> destroyed;
};
std::atomic<bool> Plain::destroyed{false};

// A table member keyed by a number.
class Keyed : public IUnknown
{
public:
    // Serves only as a template argument. destroy() and KeyedFactory must name the same three
    // arguments, or they would look at different tables.
    struct Tag
    {
    };
    explicit Keyed(int key) : m_key(key) { ++made; }
    ~Keyed() override
    {
        m_alive = false;
        ++ended;
    }
    void destroy() override
    {
        // Already out of the table when destroy runs.
        struct SameObject : Detail::key_base
        {
            // Compares addresses instead of keys: another thread may already have created a new
            // object under the same key, and finding that one would be no error.
            IUnknown* self;
            bool same_as(IUnknown* object) override { return object == self; }
        } same;
        same.self = this;
        Detail::CObjectTable& table = TSingletonFactory<Tag, Keyed, int>::table();
        table.lock();
        IUnknown* found = table.find(same);
        table.unlock();
        EXPECT_EQ(found, nullptr);
        delete this;
    }
    Infra::CVersion getVersion() override { return Infra::CVersion(); }
    const int& getKey() const { return m_key; }
    bool alive() const { return m_alive; }

    static std::atomic<int> made, ended;

private:
    int m_key;
    std::atomic<bool> m_alive{true};
};
std::atomic<int> Keyed::made{0};
std::atomic<int> Keyed::ended{0};

typedef TSingletonFactory<Keyed::Tag, Keyed, int> KeyedFactory;

} // namespace

TEST(ComponentModel, ReferenceCountAndInstanceFlag)
{
    Plain* object = new Plain;
    EXPECT_EQ(getRefCount(object), 1);
    // Not yet handed out: the first lookup takes the initial reference.
    EXPECT_EQ(Detail::onInstanceGot(object), object);
    EXPECT_EQ(getRefCount(object), 1);
    // From then on every lookup adds one.
    Detail::onInstanceGot(object);
    EXPECT_EQ(getRefCount(object), 2);
    EXPECT_EQ(object->addRef(), 3);
    Detail::onObjectCreated(object);  // creation never adds
    EXPECT_EQ(getRefCount(object), 3);
    EXPECT_EQ(decreaseRefCount(object), 2);
    EXPECT_EQ(object->release(), 1);
    Plain::destroyed = false;
    EXPECT_EQ(object->release(), 0);
    EXPECT_TRUE(Plain::destroyed.load());

    Plain* fresh = new Plain;
    EXPECT_EQ(fresh->addRef(), 2);  // addRef marks it as an instance too
    Detail::onInstanceGot(fresh);
    EXPECT_EQ(getRefCount(fresh), 3);
    // The count is 3 (1 from new, 1 from addRef, 1 from the lookup), so the third release frees
    // the object. The null calls that follow must simply return.
    Detail::releaseObject(fresh);
    Detail::releaseObject(fresh);
    Detail::releaseObject(fresh);
    Detail::releaseObject(nullptr);
    Detail::addRefObject(nullptr);

    // Cleared so that the code read next can only come from the null call; the second null call is
    // told apart by its different code.
    Infra::setLastError(0);
    EXPECT_EQ(Detail::onObjectCreated<Plain>(nullptr), nullptr);
    EXPECT_EQ(Infra::getLastError(), 0x1003000Du);
    EXPECT_EQ(Detail::onInstanceGot<Plain>(nullptr), nullptr);
    EXPECT_EQ(Infra::getLastError(), 0x1003000Eu);
}

TEST(ComponentModel, TableHandsOutOneObjectPerKeyUntilTheLastRelease)
{
    Keyed* a = KeyedFactory::create(1);
    Keyed* b = KeyedFactory::create(1);
    Keyed* c = KeyedFactory::create(2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(getRefCount(a), 2);
    EXPECT_EQ(getRefCount(c), 1);
    // A table member is not changed by the lookup hook.
    Detail::onInstanceGot(a);
    EXPECT_EQ(getRefCount(a), 2);
    EXPECT_EQ(KeyedFactory::table().size(), 2u);
    // c drops from 1 to 0 and leaves the table, a drops from 2 to 1 and stays, which leaves one
    // entry.
    c->release();
    a->release();
    EXPECT_EQ(KeyedFactory::table().size(), 1u);
    // A new object is proved by the counter and not by its address, since the allocator may hand
    // out the freed address again.
    int before = Keyed::made;
    a->release();
    EXPECT_EQ(KeyedFactory::table().size(), 0u);
    Keyed* again = KeyedFactory::create(1);
    EXPECT_EQ(Keyed::made.load(), before + 1);  // a new object for the same key
    again->release();
}

TEST(ComponentModel, LookupRacingTheLastReleaseNeverGetsADeadObject)
{
    std::atomic<int> dead{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&dead] {
            // All eight threads use key 7 and hold it only briefly, so the count can reach zero
            // again and again while others look the key up.
            for (int i = 0; i < 20000; ++i) {
                Keyed* k = KeyedFactory::create(7);
                if (!k->alive() || getRefCount(k) <= 0) dead++;
                k->release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(dead.load(), 0);
    EXPECT_EQ(KeyedFactory::table().size(), 0u);
    // Holds across tests too, because the table test also releases all its objects.
    EXPECT_EQ(Keyed::made.load(), Keyed::ended.load());
}

TEST(ComponentModel, VersionParsing)
{
    struct Case
    {
        const char* revision;
        const char* date;
        int sourceRevision, year, month, day;
    } cases[] = {
        {"$Rev: 25730 $", "Jan  8 2019", 25730, 2019, 1, 8},
        {"1234", "Jul 28 2017", 1234, 2017, 7, 28},
        {"", "Dec 31 2020", 0, 2020, 12, 31},
        {"$Rev$", "Foo  1 2001", 0, 2001, 13, 1},
        {nullptr, nullptr, 0, 0, 0, 0},
    };
    // A revision without digits, such as "$Rev$", gives 0, and an unknown month name gives 13, one
    // past December. The dates have the form of __DATE__, where a one-digit day is padded with a
    // second space. Null strings leave all the numbers at 0.
    for (const Case& c : cases) {
        Infra::CVersion v("RPCClient", 1, 2, 3, c.revision, c.date);
        EXPECT_STREQ(v.name, "RPCClient");
        EXPECT_EQ(v.majorVersion, 1);
        EXPECT_EQ(v.minorVersion, 2);
        EXPECT_EQ(v.revision, 3);
        EXPECT_EQ(v.sourceRevision, c.sourceRevision) << (c.revision ? c.revision : "null");
        EXPECT_EQ(v.year, c.year);
        EXPECT_EQ(v.month, c.month);
        EXPECT_EQ(v.day, c.day);
    }
    // Of 40 characters the first 31 are kept.
    std::string longName(40, 'v');
    EXPECT_EQ(std::string(Infra::CVersion(longName.c_str(), 0, 0, 0, "", "").name), longName.substr(0, 31));
}

TEST(ComponentModel, ComPtrHoldsAReferenceOfObjectAndClient)
{
    Plain* object = new Plain;
    {
        // p accounts for the initial count of 1 and adds none. The copy q makes it 2, the
        // assignment to r 3, and the move only passes r's reference on. Leaving the inner block
        // drops q and moved, back to 1, and the end of p destroys the object.
        TComPtr<IUnknown> p(object);
        {
            TComPtr<IUnknown> q = p;
            EXPECT_EQ(getRefCount(object), 2);
            TComPtr<IUnknown> r;
            r = q;
            EXPECT_EQ(getRefCount(object), 3);
            TComPtr<IUnknown> moved(std::move(r));
            EXPECT_FALSE(r);
            EXPECT_EQ(getRefCount(object), 3);
        }
        EXPECT_EQ(getRefCount(object), 1);
        Plain::destroyed = false;
    }
    EXPECT_TRUE(Plain::destroyed.load());
}

TEST(ComponentModelDeathTest, DereferencingAnEmptyComPtrAsserts)
{
    TComPtr<IThing> empty;
    // EXPECT_DEATH runs the call in a child process, so the abort does not end the test program,
    // and matches the text as a regular expression; hence the escaped parentheses.
    EXPECT_DEATH(empty->value(), "assertion \\(m_ptr != NULL\\) failed");
}
