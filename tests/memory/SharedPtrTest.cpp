/*
 * Checks the reference counting of TSharedPtr with objects that count how many of themselves are
 * alive. Handles are copied, assigned and reset while use_count, the number of live objects and
 * the number of deleter calls are compared with what one shared count should give. The same is
 * then done from eight threads at once, and a last test expects an assertion when an empty pointer
 * is dereferenced.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "memory/SharedPtr.h"

using Orvane::Memory::TSharedPtr;

namespace {

struct Counted
{
    static int alive;
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    // Virtual so that deleting a Derived through a Counted pointer is well defined.
    virtual ~Counted() { --alive; }
};
int Counted::alive = 0;

struct Derived : Counted
{
    explicit Derived(int v) : Counted(v) {}
};

struct CountingDeleter
{
    // A pointer, so copies of the deleter add to the same counter in the test.
    int* calls;
    void operator()(Counted* p) const
    {
        ++*calls;
        delete p;
    }
};

} // namespace

TEST(SharedPtr, PlainOwnershipAndCopies)
{
    {
        TSharedPtr<Counted> a(new Counted(7));
        EXPECT_EQ(a.use_count(), 1);
        TSharedPtr<Counted> b = a;
        TSharedPtr<Counted> c;
        EXPECT_FALSE(c);
        EXPECT_EQ(c.use_count(), 0);
        c = b;
        EXPECT_EQ(a.use_count(), 3);
        // Self-assignment must not drop the object or change the count of 3.
        c = c;
        EXPECT_EQ(a.use_count(), 3);
        EXPECT_EQ(c->value, 7);
        EXPECT_EQ(&*b, a.get());
        b.reset();
        EXPECT_EQ(a.use_count(), 2);
        EXPECT_EQ(Counted::alive, 1);
        TSharedPtr<Counted> d(new Derived(9));  // the counter deletes through the given type
        // Here a gives up its share of the first object, but c still holds it, so two objects are
        // alive.
        a = d;
        EXPECT_EQ(Counted::alive, 2);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(SharedPtr, CustomDeleterRunsOnceAtLastRelease)
{
    int calls = 0;
    {
        TSharedPtr<Counted> a(new Counted(1), CountingDeleter{&calls});
        TSharedPtr<Counted> b(a);
        a.reset();
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Counted::alive, 0);
}

TEST(SharedPtr, ConcurrentCopiesKeepTheCount)
{
    int calls = 0;
    {
        TSharedPtr<Counted> shared(new Counted(3), CountingDeleter{&calls});
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Captured by value, so every thread owns a share of its own; after the joins these
            // are gone and the count must be back to 1.
            threads.emplace_back([shared] {
                for (int i = 0; i < 20000; ++i) {
                    TSharedPtr<Counted> copy(shared);
                    TSharedPtr<Counted> other;
                    other = copy;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(shared.use_count(), 1);
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);
}

TEST(SharedPtrDeathTest, DereferencingEmptyAsserts)
{
    TSharedPtr<Counted> empty;
    // The pattern is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH((void)empty->value, "assertion \\(px != 0\\) failed");
}
