/*
 * Uses two empty local types to check comparison, naming, use as a map key and the independence of
 * copies.
 */
#include "Packets/typeidvalue.hpp"

#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {
    struct A {};
    struct B {};
}

TEST(TypeIdValue, OrdersAndComparesTypes)
{
    vorn::TypeIdValue const a (vorn::typeIdValue<A>());
    vorn::TypeIdValue const b (vorn::typeIdValue<B>());
    EXPECT_TRUE(a == vorn::typeIdValue<A>());
    EXPECT_TRUE(a != b);
    // type_info::before() promises no particular order between two types, so the test asks only
    // that exactly one direction holds.
    EXPECT_TRUE((a < b) != (b < a));
    EXPECT_TRUE((a <= b) != (a > b));
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(vorn::TypeIdValue() == vorn::typeIdValue<void>());
    EXPECT_EQ(vorn::typeIdValue<int>().name(), "int");
    EXPECT_EQ(vorn::typeIdValue<vorn::TypeIdValue>().name(), "vorn::TypeIdValue");

    std::map<vorn::TypeIdValue, int> keys;
    keys[a] = 1;
    keys[b] = 2;
    // A separately built value for the same type finds the existing key, so the map stays at two
    // entries.
    keys[vorn::typeIdValue<A>()] = 3;
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[a], 3);
}

// A copy owns its own value: it outlives its source and stays equivalent to it.
TEST(TypeIdValue, CopiesAreIndependent)
{
    std::unique_ptr<vorn::TypeIdValue> source (new vorn::TypeIdValue(vorn::typeIdValue<A>()));
    vorn::TypeIdValue copy (*source);
    vorn::TypeIdValue assigned;
    assigned = *source;
    // Destroys the source's holder; a copy that shared it would now be dangling.
    source.reset();
    // Neither less than the other: the equivalence an ordered map relies on.
    EXPECT_FALSE(copy < vorn::typeIdValue<A>());
    EXPECT_FALSE(vorn::typeIdValue<A>() < copy);
    EXPECT_TRUE(assigned == copy);
    assigned = vorn::typeIdValue<B>();
    EXPECT_TRUE(assigned == vorn::typeIdValue<B>());
    EXPECT_TRUE(copy == vorn::typeIdValue<A>());
}
