#include "Utils/intrusive_refcount.hpp"

#include <gtest/gtest.h>

// With the release inlined, g++ 12 sees the delete on the path where the count drops to
// zero and flags the later reads of the still-live object: a false positive.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

namespace {

    struct Counted : vorn::intrusive_refcount
    {
        explicit Counted(int & destroyed) : destroyed_(destroyed) {}
        ~Counted() { ++destroyed_; }
        int & destroyed_;
    };

}

TEST(IntrusiveRefcount, CountsPointersAndDeletesOnceWithTheLast)
{
    int destroyed = 0;
    Counted * raw = new Counted(destroyed);
    EXPECT_EQ(raw->refcount(), 0u);
    {
        boost::intrusive_ptr<Counted> p(raw);
        EXPECT_EQ(p->refcount(), 1u);
        EXPECT_FALSE(p->is_shared());
        {
            boost::intrusive_ptr<Counted> q(p);
            EXPECT_EQ(p->refcount(), 2u);
            EXPECT_TRUE(p->is_shared());
        }
        EXPECT_EQ(p->refcount(), 1u);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(IntrusiveRefcountDeathTest, ReleaseBelowZeroIsFatal)
{
    int destroyed = 0;
    Counted * fresh = new Counted(destroyed);
    EXPECT_DEATH(vorn::intrusive_ptr_release(fresh), "released below zero");
    delete fresh;
}
