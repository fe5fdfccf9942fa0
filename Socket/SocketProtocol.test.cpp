/*
 * Checks that a protocol object exposes its composition, clones into an independent object and
 * belongs to one body at most, using the loopback UDP classes.
 */
#include "Socket/SocketProtocol.hpp"

#include "Socket/LoopbackUDP.test.hpp"

#include <gtest/gtest.h>

using namespace vorn;
using loopback::UDP4Handle;
using loopback::UDP4Protocol;

TEST(SocketProtocol, HoldsItsCompositionAndClonesUnadopted)
{
    UDP4Handle h;
    SocketProtocol const & p = h.protocol();
    EXPECT_TRUE(typeid(p.policy()) == typeid(loopback::Policy4));
    static_assert(std::is_same<decltype(h.protocol().policy()), loopback::Policy4 const &>::value,
                  "policy() returns the composition itself");
    static_assert(std::is_same<UDP4Protocol::Policy, loopback::Policy4>::value, "");

    std::unique_ptr<SocketProtocol> copy = p.clone();
    EXPECT_TRUE(typeid(*copy) == typeid(UDP4Protocol));
    EXPECT_TRUE(typeid(copy->policy()) == typeid(p.policy()));
    // Different addresses show that the clone holds a composition of its own.
    EXPECT_NE(&copy->policy(), &p.policy());

    SocketStateMap map;
    p.state(map, 0);
    EXPECT_TRUE(map.empty());
}

TEST(SocketProtocolDeathTest, BodyBeforeAdoptionIsABrokenPrecondition)
{
    UDP4Protocol loose;
    EXPECT_DEATH(loose.body(), "not adopted");
}

TEST(SocketProtocolDeathTest, ASecondBodyMayNotAdoptIt)
{
    UDP4Handle h;
    // The temporary pointer claims an object the handle's body already owns. EXPECT_DEATH runs the
    // statement in a child process, so this double ownership does not reach the test process.
    EXPECT_DEATH(SocketBody(std::unique_ptr<SocketProtocol>(
                     const_cast<UDP4Protocol *>(&h.protocol())), false),
                 "second body");
}
