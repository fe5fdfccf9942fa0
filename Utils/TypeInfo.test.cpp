/*
 * Checks prettyName() on class, built-in and template types, and on a name that does not demangle.
 */
#include "Utils/TypeInfo.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>
#include <map>

namespace vorn { namespace { struct Inner {}; } }

TEST(PrettyName, ReadableNames)
{
    EXPECT_EQ(vorn::prettyName(typeid(vorn::SystemException)), "vorn::SystemException");
    EXPECT_EQ(vorn::prettyName(typeid(int)), "int");
    // Only the first 13 characters count: the spelling of what follows, default arguments
    // included, may vary.
    EXPECT_EQ(vorn::prettyName(typeid(std::map<int, long>)).substr(0, 13), "std::map<int,");
}

namespace {
    // The type_info constructor that takes a name is protected, hence the derived type.
    struct FakeInfo : std::type_info { explicit FakeInfo(char const * n) : std::type_info(n) {} };
}

TEST(PrettyName, FallsBackToTheRawName)
{
    FakeInfo fake("!not-mangled!");
    EXPECT_EQ(vorn::prettyName(fake), "!not-mangled!");
}
