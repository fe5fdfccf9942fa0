#include "Utils/impl/membind.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

    struct Target
    {
        void two(std::string s, int n) { got = s + ":" + std::to_string(n); }
        int one(int n) const { return n * k; }
        int none() { return ++calls; }
        std::string got;
        int k = 3;
        int calls = 0;
    };

}

TEST(Membind, ForwardsArgumentsToTheBoundObject)
{
    Target t;
    boost::function<void (std::string, int)> f = vorn::membind(&Target::two, &t);
    f("fd", 7);
    EXPECT_EQ(t.got, "fd:7");

    Target const & ct = t;
    EXPECT_EQ(vorn::membind(&Target::one, &ct)(5), 15);
    EXPECT_EQ(vorn::membind(&Target::none, t)(), 1);
    EXPECT_EQ(t.calls, 1);
}

TEST(Membind, HoldsTheObjectByPointer)
{
    Target t;
    auto f = vorn::membind(&Target::none, &t);
    auto g = f;
    f();
    g();
    EXPECT_EQ(t.calls, 2);
}

namespace vorn { namespace {

    // A member whose parameter type is from vorn: the overloads are then also found by
    // argument-dependent lookup, which must not make the by-reference one recurse.
    struct Tag {};
    struct VornTarget
    {
        int take(Tag, int n) { return n + 1; }
    };

}}

TEST(Membind, MemberWithAVornParameterType)
{
    vorn::VornTarget t;
    EXPECT_EQ(vorn::membind(&vorn::VornTarget::take, &t)(vorn::Tag(), 1), 2);
    EXPECT_EQ(vorn::membind(&vorn::VornTarget::take, t)(vorn::Tag(), 2), 3);
}
