/*
 * Exercises the SafeBool mix-in through a minimal derived type, at run time for conditions and at
 * compile time for conversions that must not exist.
 */
#include "Utils/SafeBool.hpp"

#include <gtest/gtest.h>
#include <type_traits>

namespace {

    struct Flag : vorn::SafeBool<Flag>
    {
        explicit Flag(bool v) : v_(v) {}
        bool boolean_test() const { return v_; }
        bool v_;
    };

}

TEST(SafeBool, TestsAsConditionAndNegates)
{
    Flag yes(true), no(false);
    EXPECT_TRUE(yes ? true : false);
    EXPECT_FALSE(no ? true : false);
    EXPECT_FALSE(!yes);
    EXPECT_TRUE(!no);
    if (no) ADD_FAILURE();
}

TEST(SafeBool, DoesNotConvertToNumbers)
{
    // A member pointer converts to bool but not to an integer; were bool_type plain bool, these
    // would fail.
    static_assert(! std::is_convertible<Flag, int>::value, "no conversion to int");
    static_assert(! std::is_convertible<Flag, long>::value, "no conversion to long");
}
