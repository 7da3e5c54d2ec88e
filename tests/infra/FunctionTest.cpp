/*
 * Exercises the one-argument delegate TFunction1 in three ways: calling through it, refusing the
 * call when its kind is not callable, and comparing two of them. The tests bind free functions or
 * members of small local types, then read the effect back from a counter, a return value or
 * captured standard error. The free functions share g_freeCalls, so the test that reads it clears
 * it first.
 */
#include "infra/Function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace Orvane::Infra;

namespace {

int g_freeCalls = 0;
void freeA(int v) { g_freeCalls += v; }
// Same signature as freeA but another effect, which gives the equality table two distinct
// functions of one delegate type.
void freeB(int v) { g_freeCalls -= v; }
int twice(int v) { return 2 * v; }

// add and sub share a signature, so they can differ as bound functions on one object; peek is
// const and covers binding through a pointer to const.
struct CCounter
{
    int total = 0;
    void add(int v) { total += v; }
    void sub(int v) { total -= v; }
    int peek(int v) const { return total + v; }
};

struct CBase
{
    virtual ~CBase() = default;
    virtual int who(int) { return 1; }
};

struct CDerived : CBase
{
    int who(int) override { return 2; }
};

// The bound member lives in the second base, so the object pointer must be
// adjusted when binding through the derived class.
struct CFirst
{
    int pad[4] = {0, 0, 0, 0};
};
struct CSecond
{
    // Nonzero on purpose: read(1) gives 8 through a correct pointer, while a pointer left at the
    // zeros of CFirst would give 1.
    int mark = 7;
    int read(int v) { return mark + v; }
};
struct CBoth : CFirst, CSecond
{
};

} // namespace

TEST(FunctionTest, CallsFreeAndMemberFunctions)
{
    g_freeCalls = 0;
    TFunction1<void, int> f(&freeA);
    EXPECT_EQ(f.getKind(), functionPointer);
    f(5);
    EXPECT_EQ(g_freeCalls, 5);

    CCounter counter;
    TFunction1<void, int> m(&CCounter::add, &counter);
    EXPECT_EQ(m.getKind(), functionMember);
    EXPECT_EQ(m.getObject(), &counter);
    m(3);
    m(4);
    EXPECT_EQ(counter.total, 7);

    // The cast makes the object pointer const, so this binding takes the const member form. With
    // total at 3 + 4 = 7, peek(1) returns 8.
    TFunction1<int, int> c(&CCounter::peek, static_cast<const CCounter*>(&counter));
    EXPECT_EQ(c(1), 8);

    TFunction1<int, int> r(&twice);
    EXPECT_EQ(r(21), 42);
}

TEST(FunctionTest, VirtualDispatchAndBaseAdjustment)
{
    CDerived derived;
    // The member pointer names CBase::who, yet the call must still go through the virtual table
    // and return 2 from CDerived.
    TFunction1<int, int> v(&CBase::who, &derived);
    EXPECT_EQ(v(0), 2);

    CBoth both;
    TFunction1<int, int> second(&CSecond::read, &both);
    EXPECT_EQ(second.getObject(), static_cast<CSecond*>(&both));
    EXPECT_EQ(second(1), 8);
}

TEST(FunctionTest, EmptyAndInvalidKindsCallNothing)
{
    TFunction1<int, int> empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE((TFunction1<int, int>(static_cast<int (*)(int)>(nullptr)).empty()));

    testing::internal::CaptureStderr();
    // With nothing to call, the delegate still has to return a value, here 0 for int. The test
    // sets no log threshold, so the report only appears if the current one lets error lines
    // through.
    EXPECT_EQ(empty(3), 0);
    std::string out = testing::internal::GetCapturedStderr();
    // An error-level log line, so the threshold governs it.
    EXPECT_THAT(out, testing::HasSubstr(" error  tid:"));
    EXPECT_THAT(out, testing::EndsWith("FUNCTION_FUNCTION::operator() invalid function type : 0, typeid : (null)\n"));

    // Kinds 3 to 15 are invalid: reported with the type name, nothing called.
    CCounter counter;
    // Kind 5 is forced although function and object are both valid, so only the kind can stop the
    // call; otherwise total would become 9.
    TFunction1<void, int> odd(&CCounter::add, &counter, 5u, "CCounter");
    testing::internal::CaptureStderr();
    odd(9);
    out = testing::internal::GetCapturedStderr();
    EXPECT_THAT(out, testing::EndsWith("FUNCTION_FUNCTION::operator() invalid function type : 5, typeid : CCounter\n"));
    EXPECT_EQ(counter.total, 0);

    // A tagged kind calls like a member binding.
    TFunction1<void, int> tagged(&CCounter::add, &counter, 16u, "CCounter");
    tagged(2);
    EXPECT_EQ(counter.total, 2);
    EXPECT_STREQ(tagged.getTypeName(), "CCounter");
}

TEST(FunctionTest, EqualityTable)
{
    typedef TFunction1<void, int> F;
    CCounter a, b;
    // Equality needs the same function, object and kind, and the type name plays no part. The one
    // relaxation is the wildcard: it matches a tagged kind such as 40, but not kind 1, and it
    // still compares function and object.
    struct Case
    {
        const char* what;
        F left;
        F right;
        bool equal;
    } cases[] = {
        {"two empty", F(), F(), true},
        {"same free", F(&freeA), F(&freeA), true},
        {"other free", F(&freeA), F(&freeB), false},
        {"free vs empty", F(&freeA), F(), false},
        {"same member", F(&CCounter::add, &a), F(&CCounter::add, &a), true},
        {"member, other object", F(&CCounter::add, &a), F(&CCounter::add, &b), false},
        {"member, other function", F(&CCounter::add, &a), F(&CCounter::sub, &a), false},
        {"type name ignored", F(&CCounter::add, &a, "A"), F(&CCounter::add, &a), true},
        {"same tag", F(&CCounter::add, &a, 16u, nullptr), F(&CCounter::add, &a, 16u, nullptr), true},
        {"other tag", F(&CCounter::add, &a, 16u, nullptr), F(&CCounter::add, &a, 17u, nullptr), false},
        {"wildcard vs tag", F(&CCounter::add, &a, functionWildcard, nullptr),
         F(&CCounter::add, &a, 40u, nullptr), true},
        {"wildcard, other object", F(&CCounter::add, &b, functionWildcard, nullptr),
         F(&CCounter::add, &a, 40u, nullptr), false},
        {"wildcard vs kind 1", F(&CCounter::add, &a, functionWildcard, nullptr),
         F(&CCounter::add, &a), false},
        {"tag vs kind 1", F(&CCounter::add, &a, 16u, nullptr), F(&CCounter::add, &a), false},
        {"kind 1 vs kind 2, same function", F(&CCounter::add, &a),
         F(&CCounter::add, &a, functionPointer, nullptr), false},
    };
    // Each row runs in both orders because the wildcard may stand on either side, and != must give
    // the opposite answer.
    for (const Case& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.what;
        EXPECT_EQ(c.right == c.left, c.equal) << c.what << " (swapped)";
        EXPECT_EQ(c.left != c.right, !c.equal) << c.what;
    }

    F member(&CCounter::add, &a);
    F copy = member;
    EXPECT_TRUE(copy == member);
    // Self-assignment must leave the binding intact, which the comparison with the untouched
    // original shows.
    copy = copy;
    EXPECT_TRUE(copy == member);
}
