#include "Socket/UDPProtocol.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <net/if.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Socket/LoopbackUDP.test.hpp"
#include "Socket/UDPSocketHandle.hpp"

using namespace vorn;
using loopback::errOf;
using loopback::readableWithin;

namespace {

    // Names of the interfaces other than lo, comma-separated; empty in a private namespace.
    std::string interfacesBesidesLoopback()
    {
        std::string others;
        struct if_nameindex * list = if_nameindex();
        if (!list)
            return "(interface list unreadable)";
        for (struct if_nameindex * i = list; i->if_index != 0; ++i) {
            if (std::string(i->if_name) == "lo")
                continue;
            if (!others.empty())
                others += ", ";
            others += i->if_name;
        }
        if_freenameindex(list);
        return others;
    }

    // A receiver on group:port that has joined the group, with loopback on.
    UDPv4ClientSocketHandle joined(char const * address)
    {
        UDPv4ClientSocketHandle sock;
        INet4Address group(address);
        sock.protocol().bind(group);
        sock.protocol().mcLoop(true);
        sock.protocol().mcAddMembership(group);
        return sock;
    }

    // A multicast sender confined to this host.
    UDPv4ClientSocketHandle sender()
    {
        UDPv4ClientSocketHandle sock;
        sock.protocol().mcLoop(true);
        sock.protocol().mcTTL(0);
        return sock;
    }

}

// Joining groups and sending multicast is safe only where nothing can leave the machine.
class UDPMulticast : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string others = interfacesBesidesLoopback();
        if (others.empty())
            return;
        std::string why = "refusing to use multicast: this network has interfaces besides lo ("
            + others + "); run the tests inside tools/netns-run";
        if (std::getenv("CI"))
            FAIL() << why;
        GTEST_SKIP() << why;
    }
};

TEST(UDPProtocol, TTLReadsBack)
{
    UDPv4ClientSocketHandle sock;
    EXPECT_EQ(sock.protocol().mcTTL(), 1u);
    for (unsigned ttl : { 5u, 0u, 255u, 1u }) {
        sock.protocol().mcTTL(ttl);
        EXPECT_EQ(sock.protocol().mcTTL(), ttl);
    }
    sock.protocol().mcTTL(5);
    // UINT_MAX would reach the system as -1, its "back to the default".
    for (unsigned ttl : { 256u, unsigned(INT_MAX) + 1, UINT_MAX }) {
        SCOPED_TRACE(ttl);
        EXPECT_EQ(errOf([&] { sock.protocol().mcTTL(ttl); }), EINVAL);
        EXPECT_EQ(sock.protocol().mcTTL(), 5u);
    }

    UDPv6ClientSocketHandle six;
    six.protocol().mcTTL(7);
    EXPECT_EQ(six.protocol().mcTTL(), 7u);
}

TEST(UDPProtocol, LoopReadsBack)
{
    UDPv4ClientSocketHandle sock;
    for (bool loop : { true, false, true, false }) {
        sock.protocol().mcLoop(loop);
        EXPECT_EQ(sock.protocol().mcLoop(), loop);
    }
}

TEST(UDPProtocol, IfaceByName)
{
    UDPv4ClientSocketHandle sock;
    sock.protocol().mcIface("");
    sock.protocol().mcIface("lo");
    sock.protocol().mcIface("");
    for (std::string const & name : { std::string("no-such-interface"), std::string("lo\0x", 4),
                                      std::string(IF_NAMESIZE + 4, 'l') }) {
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_EQ(errOf([&] { sock.protocol().mcIface(name); }), EINVAL);
    }
}

TEST(UDPProtocol, AvailableIsTheNextDatagramAndEofNeverComes)
{
    UDPv4ClientSocketHandle receiver;
    EXPECT_FALSE(receiver.protocol().eof());
    receiver.protocol().bind(INet4Address("127.0.0.1:0"));
    EXPECT_EQ(receiver.protocol().available(), 0u);
    EXPECT_FALSE(receiver.protocol().eof());

    UDPv4ClientSocketHandle sender;
    for (unsigned size : { 100u, 30u, 0u })
        sender.writeto(receiver.local(), std::string(size, 'a' + size % 26));
    ::usleep(100000);
    for (unsigned size : { 100u, 30u, 0u }) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
        EXPECT_EQ(receiver.protocol().available(), size);
        EXPECT_EQ(receiver.read(), std::string(size, 'a' + size % 26));
        EXPECT_FALSE(receiver.protocol().eof());
        EXPECT_FALSE(receiver.eof());
    }
    EXPECT_EQ(receiver.protocol().available(), 0u);
    receiver.terminate();
    EXPECT_FALSE(receiver.protocol().eof());
    EXPECT_EQ(errOf([&] { receiver.protocol().available(); }), EBADF);
}

TEST_F(UDPMulticast, JoinedGroupDatagramArrivesWhole)
{
    UDPv4ClientSocketHandle receiver = joined("233.251.240.101:42101");
    std::string data(1200, '\0');
    for (unsigned i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    UDPv4ClientSocketHandle out = sender();
    EXPECT_EQ(out.writeto(INet4Address("233.251.240.101:42101"), data), data.size());
    ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
    EXPECT_EQ(receiver.protocol().available(), data.size());
    EXPECT_EQ(receiver.read(), data);
}

TEST_F(UDPMulticast, MembershipIgnoresThePort)
{
    UDPv4ClientSocketHandle sock;
    sock.protocol().bind(INet4Address("233.251.240.102:42102"));
    sock.protocol().mcAddMembership(INet4Address("233.251.240.102:1"));
    EXPECT_EQ(errOf([&] { sock.protocol().mcAddMembership(INet4Address("233.251.240.102:42102")); }),
              EADDRINUSE) << "the same group whatever the port";

    sender().writeto(INet4Address("233.251.240.102:42102"), std::string("port-free"));
    ASSERT_TRUE(readableWithin(sock.fd(), 5000));
    EXPECT_EQ(sock.read(), "port-free");

    sock.protocol().mcDropMembership(INet4Address("233.251.240.102:9"));
    EXPECT_EQ(errOf([&] { sock.protocol().mcDropMembership(INet4Address("233.251.240.102:42102")); }),
              EADDRNOTAVAIL);
}

TEST_F(UDPMulticast, RefusedMembershipsCarryTheSystemError)
{
    UDPv4ClientSocketHandle sock;
    sock.protocol().bind(INet4Address("0.0.0.0:42103"));
    INet4Address const group("233.251.240.103:42103");
    INet4Address const other("233.251.240.104:42103");
    sock.protocol().mcAddMembership(group);

    struct Case { char const * what; std::function<void()> op; int err; };
    Case const cases[] = {
        { "join twice", [&] { sock.protocol().mcAddMembership(group); }, EADDRINUSE },
        { "drop unjoined", [&] { sock.protocol().mcDropMembership(other); }, EADDRNOTAVAIL },
        { "not a group", [&] { sock.protocol().mcAddMembership(INet4Address("127.0.0.1:0")); },
          EINVAL },
        { "no such local address",
          [&] { sock.protocol().mcAddMembership(other, INet4Address("192.0.2.1:0")); }, ENODEV },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errOf(c.op), c.err);
    }

    // The membership made before the refusals still holds.
    sender().writeto(group, std::string("still joined"));
    ASSERT_TRUE(readableWithin(sock.fd(), 5000));
    EXPECT_EQ(sock.read(), "still joined");
}

TEST_F(UDPMulticast, MembershipOnTheInterfaceOfALocalAddress)
{
    UDPv4ClientSocketHandle sock;
    INet4Address const group("233.251.240.105:42105");
    INet4Address const loopbackHost("127.0.0.1:0");
    sock.protocol().bind(group);
    sock.protocol().mcAddMembership(group, loopbackHost);

    sender().writeto(group, std::string("on lo"));
    ASSERT_TRUE(readableWithin(sock.fd(), 5000));
    EXPECT_EQ(sock.read(), "on lo");

    sock.protocol().mcDropMembership(group, loopbackHost);
    EXPECT_EQ(errOf([&] { sock.protocol().mcDropMembership(group, loopbackHost); }),
              EADDRNOTAVAIL);
}

TEST_F(UDPMulticast, SystemChosenOutgoingInterface)
{
    UDPv4ClientSocketHandle receiver = joined("233.251.240.106:42106");
    UDPv4ClientSocketHandle out = sender();
    out.protocol().mcIface("lo");
    out.protocol().mcIface("");
    out.writeto(INet4Address("233.251.240.106:42106"), std::string("any iface"));
    ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
    EXPECT_EQ(receiver.read(), "any iface");
}

TEST_F(UDPMulticast, AvailableWithSeveralDatagramsWaiting)
{
    UDPv4ClientSocketHandle receiver = joined("233.251.240.107:42107");
    UDPv4ClientSocketHandle out = sender();
    INet4Address const group("233.251.240.107:42107");
    for (unsigned size : { 100u, 40u, 1u })
        out.writeto(group, std::string(size, 'm'));
    ::usleep(100000);
    for (unsigned size : { 100u, 40u, 1u }) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
        EXPECT_EQ(receiver.protocol().available(), size);
        EXPECT_EQ(receiver.read().size(), size);
    }
    EXPECT_EQ(receiver.protocol().available(), 0u);
}

TEST_F(UDPMulticast, SameGroupAndPortNeedSharing)
{
    INet4Address const group("233.251.240.108:42108");
    UDPv4ClientSocketHandle first = joined("233.251.240.108:42108");
    UDPv4ClientSocketHandle second;
    EXPECT_EQ(errOf([&] { second.protocol().bind(group); }), EADDRINUSE);
    EXPECT_TRUE(second.valid());

    // Both sharing: each receives its own copy of a group datagram.
    UDPv4ClientSocketHandle a;
    UDPv4ClientSocketHandle b;
    INet4Address const shared("233.251.240.109:42109");
    for (UDPv4ClientSocketHandle * s : { &a, &b }) {
        s->protocol().reuseaddr(true);
        s->protocol().bind(shared);
        s->protocol().mcAddMembership(shared);
    }
    sender().writeto(shared, std::string("both"));
    for (UDPv4ClientSocketHandle * s : { &a, &b }) {
        ASSERT_TRUE(readableWithin(s->fd(), 5000));
        EXPECT_EQ(s->read(), "both");
    }
}

TEST_F(UDPMulticast, IPv4RequestsOnAnIPv6Socket)
{
    UDPv6ClientSocketHandle receiver;
    receiver.protocol().bind(INet6SocketAddress("[::]:42110"));
    receiver.protocol().mcAddMembership(INet4Address("233.251.240.110:0"));
    sender().writeto(INet4Address("233.251.240.110:42110"), std::string("dual stack"));
    ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
    EXPECT_EQ(receiver.read(), "dual stack");
    receiver.protocol().mcDropMembership(INet4Address("233.251.240.110:0"));
}
