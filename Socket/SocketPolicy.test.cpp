/*
 * Exercises compositions of the six policy axes without opening a socket. The typedefs build
 * UDPv4Policy and variants that differ from it in one axis, plus AnyPolicy, which has the bare
 * base on each axis. axisTypes turns a composition seen through its base into a list of dynamic
 * types, and accepts turns the outcome of checkBaseOf into a bool, so the tests compare plain
 * values.
 */
#include "Socket/SocketPolicy.hpp"

#include "Socket/BufferingPolicy.hpp"
#include "Socket/INetAddressing.hpp"
#include "Socket/ReadWritePolicy.hpp"
#include "Utils/TypeInfo.hpp"

#include <gtest/gtest.h>
#include <typeindex>
#include <vector>

using namespace vorn;

namespace {

    typedef SocketPolicy<INet4AddressingPolicy, DatagramFramingPolicy,
                         UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                         SocketBufferingPolicy> UDPv4Policy;
    typedef SocketPolicy<INet6AddressingPolicy, DatagramFramingPolicy,
                         UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                         SocketBufferingPolicy> UDPv6Policy;

    // Axis classes the system does not have, to be accepted or refused.
    struct StreamFraming : FramingPolicyBase {};
    // Derives from ReadablePolicy and not directly from ReadPolicyBase, so it can show that
    // acceptance runs one way: a composition asking for ReadablePolicy takes it, one asking for
    // PeekingRead refuses a plain ReadablePolicy.
    struct PeekingRead : ReadablePolicy {};

    typedef SocketPolicy<INet4AddressingPolicy, StreamFraming, UnconnectedCommunicationPolicy,
                         ReadablePolicy, WriteablePolicy, SocketBufferingPolicy> StreamPolicy;
    typedef SocketPolicy<INet4AddressingPolicy, DatagramFramingPolicy,
                         UnconnectedCommunicationPolicy, PeekingRead, WriteablePolicy,
                         SocketBufferingPolicy> PeekingPolicy;
    // A bare axis base can be a parameter although SocketPolicy holds its axes by value: its only
    // virtual function is a destructor with a body, so the class can be instantiated.
    typedef SocketPolicy<AddressingPolicyBase, DatagramFramingPolicy,
                         UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                         SocketBufferingPolicy> AnyAddressPolicy;
    typedef SocketPolicy<AddressingPolicyBase, FramingPolicyBase, CommunicationPolicyBase,
                         ReadPolicyBase, WritePolicyBase, BufferingPolicyBase> AnyPolicy;

    // typeid of a reference to a polymorphic class gives the class of the object itself, not of
    // the accessor's return type. type_index wraps the result because a type_info cannot be copied
    // into a vector. Index 0 is addressing and index 5 buffering.
    std::vector<std::type_index> axisTypes(SocketPolicyBase const & p)
    {
        return { typeid(p.theAddressingPolicy()), typeid(p.theFramingPolicy()),
                 typeid(p.theCommunicationPolicy()), typeid(p.theReadPolicy()),
                 typeid(p.theWritePolicy()), typeid(p.theBufferingPolicy()) };
    }

    template <class Policy>
    bool accepts(SocketPolicyBase const & other)
    {
        try {
            Policy::checkBaseOf(other);
            return true;
        }
        catch (std::bad_cast const &) {
            // Only std::bad_cast counts as a refusal; another exception passes through and fails
            // the calling test.
            return false;
        }
    }

}

TEST(SocketPolicy, ReportsItsAxisClassesInAccessorOrder)
{
    UDPv4Policy policy;
    SocketPolicyBase const & base = policy;
    std::vector<std::type_index> expected = {
        typeid(INet4AddressingPolicy), typeid(DatagramFramingPolicy),
        typeid(UnconnectedCommunicationPolicy), typeid(ReadablePolicy),
        typeid(WriteablePolicy), typeid(SocketBufferingPolicy) };
    EXPECT_EQ(axisTypes(base), expected);

    // The axis objects are members, so the copy has its own six; it must report the same classes
    // and keep the full composition type when seen through the base.
    UDPv4Policy copy(policy);
    EXPECT_EQ(axisTypes(copy), expected);
    EXPECT_TRUE(typeid(static_cast<SocketPolicyBase const &>(copy)) == typeid(UDPv4Policy));
}

TEST(SocketPolicy, IPv4AndIPv6DifferOnlyInAddressing)
{
    UDPv4Policy v4;
    UDPv6Policy v6;
    SocketPolicyBase const & b4 = v4;
    SocketPolicyBase const & b6 = v6;
    EXPECT_FALSE(typeid(b4) == typeid(b6));
    // The name is spelled out in full, so a change to a namespace, a class name or the order of
    // the template parameters fails here.
    EXPECT_EQ(prettyName(typeid(b4)),
              "vorn::SocketPolicy<vorn::INet4AddressingPolicy, vorn::DatagramFramingPolicy, "
              "vorn::UnconnectedCommunicationPolicy, vorn::ReadablePolicy, "
              "vorn::WriteablePolicy, vorn::SocketBufferingPolicy>");
    EXPECT_NE(prettyName(typeid(b4)), prettyName(typeid(b6)));

    std::vector<std::type_index> t4 = axisTypes(b4), t6 = axisTypes(b6);
    EXPECT_TRUE(t4[0] == typeid(INet4AddressingPolicy));
    EXPECT_TRUE(t6[0] == typeid(INet6AddressingPolicy));
    // Starts at 1 because axis 0, addressing, is the one that differs and was compared just above.
    for (unsigned axis = 1; axis < t4.size(); ++axis)
        EXPECT_TRUE(t4[axis] == t6[axis]) << "axis " << axis;
}

TEST(SocketPolicy, MemberTypesNameTheParameters)
{
    // These checks fail at compile time; the body has nothing left to do when the test runs.
    static_assert(std::is_same<UDPv6Policy::AddressingPolicy, INet6AddressingPolicy>::value, "");
    static_assert(std::is_same<UDPv6Policy::FramingPolicy, DatagramFramingPolicy>::value, "");
    static_assert(std::is_same<UDPv6Policy::CommunicationPolicy,
                               UnconnectedCommunicationPolicy>::value, "");
    static_assert(std::is_same<UDPv6Policy::ReadPolicy, ReadablePolicy>::value, "");
    static_assert(std::is_same<UDPv6Policy::WritePolicy, WriteablePolicy>::value, "");
    static_assert(std::is_same<UDPv6Policy::BufferingPolicy, SocketBufferingPolicy>::value, "");
    static_assert(std::is_same<INet4AddressingPolicy::Address, INet4Address>::value, "");
    static_assert(std::is_same<INet6AddressingPolicy::Address, INet6SocketAddress>::value, "");
}

TEST(SocketPolicy, CheckBaseOfAcceptsTheSameOrDerivedAxesOnly)
{
    UDPv4Policy udp4;
    UDPv6Policy udp6;
    StreamPolicy stream;
    PeekingPolicy peeking;
    // The acceptor is a function pointer, so that each row can name another composition as the
    // accepting side. The reference member ties the table to the policy objects above, which must
    // outlive it.
    struct Case { char const * what; bool (*test)(SocketPolicyBase const &);
                  SocketPolicyBase const & other; bool accepted; };
    // For example, "base read axis" asks PeekingPolicy about udp4: ReadablePolicy is a base of
    // PeekingRead, not derived from it, so the answer is false. "any address, stream" passes on
    // addressing and is refused for its framing alone.
    Case const cases[] = {
        { "same composition", &accepts<UDPv4Policy>, udp4, true },
        { "other addressing", &accepts<UDPv4Policy>, udp6, false },
        { "other framing", &accepts<UDPv4Policy>, stream, false },
        { "derived read axis", &accepts<UDPv4Policy>, peeking, true },
        { "base read axis", &accepts<PeekingPolicy>, udp4, false },
        { "any address, v4", &accepts<AnyAddressPolicy>, udp4, true },
        { "any address, v6", &accepts<AnyAddressPolicy>, udp6, true },
        { "any address, stream", &accepts<AnyAddressPolicy>, stream, false },
        { "anything", &accepts<AnyPolicy>, stream, true },
    };
    for (Case const & c : cases)
        EXPECT_EQ(c.test(c.other), c.accepted) << c.what;
}
