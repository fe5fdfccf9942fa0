/*
 * Sets multicast and datagram options on UDP sockets and checks them against the running system,
 * by reading values back, by the error number of refused calls, or by the datagrams that arrive. A
 * delivery test follows one path: a receiver binds and joins, a sender writes to the group, and a
 * bounded wait comes before the read so that a lost datagram fails the test instead of blocking
 * it. Receivers must join before anything is sent, as the system does not keep datagrams for later
 * members. The typed tests run one body over both address families, with a traits struct supplying
 * groups, sources and interface. Tests that join groups hang off a fixture that first demands a
 * private network.
 */
#include "Socket/UDPProtocol.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <net/if.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Socket/LoopbackUDP.test.hpp"
#include "Socket/PrivateNetwork.test.hpp"
#include "Socket/UDPSocketHandle.hpp"

using namespace vorn;
using loopback::errOf;
using loopback::readableWithin;

namespace {

    // A receiver on group:port that has joined the group, with loopback on.
    UDPv4ClientSocketHandle joined(char const * address)
    {
        UDPv4ClientSocketHandle sock;
        INet4Address group(address);
        // Binding to the group address, not the wildcard, limits the socket to datagrams sent to
        // this group and port, so traffic for other groups on the port stays out.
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
        // TTL 0 keeps the datagrams on this host. Local members then get them through the loop
        // setting above, so the two settings are needed together.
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
        VORN_REQUIRE_PRIVATE_NETWORK();
    }
};

TEST(UDPProtocol, TTLReadsBack)
{
    UDPv4ClientSocketHandle sock;
    EXPECT_EQ(sock.protocol().mcTTL(), 1u);
    // Covers both ends of the range, 0 and 255, and returns to 1.
    for (unsigned ttl : { 5u, 0u, 255u, 1u }) {
        sock.protocol().mcTTL(ttl);
        EXPECT_EQ(sock.protocol().mcTTL(), ttl);
    }
    // Sets a value other than the default 1, so that a refused call that reset the TTL would show
    // up below as 1 instead of 5.
    sock.protocol().mcTTL(5);
    // UINT_MAX would reach the system as -1, its "back to the default".
    for (unsigned ttl : { 256u, unsigned(INT_MAX) + 1, UINT_MAX }) {
        // 256 is the first value past the range, and INT_MAX + 1 turns negative when converted to
        // an int.
        SCOPED_TRACE(ttl);
        EXPECT_EQ(errOf([&] { sock.protocol().mcTTL(ttl); }), EINVAL);
        EXPECT_EQ(sock.protocol().mcTTL(), 5u);
    }

    // The IPv4 multicast TTL can be set on an IPv6 socket too, where it governs the IPv4 side.
    UDPv6ClientSocketHandle six;
    six.protocol().mcTTL(7);
    EXPECT_EQ(six.protocol().mcTTL(), 7u);
}

TEST(UDPProtocol, LoopReadsBack)
{
    UDPv4ClientSocketHandle sock;
    // The values alternate, so from the second step on each call has to change the setting for the
    // read-back to match.
    for (bool loop : { true, false, true, false }) {
        sock.protocol().mcLoop(loop);
        EXPECT_EQ(sock.protocol().mcLoop(), loop);
    }
}

TEST(UDPProtocol, IfaceByName)
{
    UDPv4ClientSocketHandle sock;
    // An empty name gives the choice of interface back to the system. These three calls pass
    // simply by not throwing.
    sock.protocol().mcIface("");
    sock.protocol().mcIface("lo");
    sock.protocol().mcIface("");
    for (std::string const & name : { std::string("no-such-interface"), std::string("lo\0x", 4),
                                      std::string(IF_NAMESIZE + 4, 'l') }) {
        // The second name holds four characters with a zero byte after "lo". Code that stopped at
        // that byte would accept it as the loopback interface. The third is longer than the
        // system's name buffer, 20 letters where IF_NAMESIZE is 16.
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_EQ(errOf([&] { sock.protocol().mcIface(name); }), EINVAL);
    }
}

TEST(UDPProtocol, AvailableIsTheNextDatagramAndEofNeverComes)
{
    UDPv4ClientSocketHandle receiver;
    // Asked before bind(), with nothing received yet: an idle datagram socket is not at its end.
    EXPECT_FALSE(receiver.protocol().eof());
    receiver.protocol().bind(INet4Address("127.0.0.1:0"));
    EXPECT_EQ(receiver.protocol().available(), 0u);
    EXPECT_FALSE(receiver.protocol().eof());

    UDPv4ClientSocketHandle sender;
    // The fill letter depends on the size: 100 % 26 is 22, giving 'w', and 30 % 26 is 4, giving
    // 'e'. Datagrams that came back swapped or merged would differ in content as well as length.
    for (unsigned size : { 100u, 30u, 0u })
        sender.writeto(receiver.local(), std::string(size, 'a' + size % 26));
    ::usleep(100000);
    // The pause before this loop lets all three datagrams queue up. The first available() then
    // faces 130 bytes in total and has to answer 100, the size of the datagram at the front.
    for (unsigned size : { 100u, 30u, 0u }) {
        SCOPED_TRACE(size);
        // A datagram of size 0 also makes the socket readable. In the last round available() is 0
        // and read() returns an empty string, yet neither eof() may take that for an end.
        ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
        EXPECT_EQ(receiver.protocol().available(), size);
        EXPECT_EQ(receiver.read(), std::string(size, 'a' + size % 26));
        EXPECT_FALSE(receiver.protocol().eof());
        EXPECT_FALSE(receiver.eof());
    }
    EXPECT_EQ(receiver.protocol().available(), 0u);
    receiver.terminate();
    // After terminate() the descriptor is gone: eof() still answers false without an error, while
    // available() has to ask the system and gets EBADF.
    EXPECT_FALSE(receiver.protocol().eof());
    EXPECT_EQ(errOf([&] { receiver.protocol().available(); }), EBADF);
}

TEST_F(UDPMulticast, JoinedGroupDatagramArrivesWhole)
{
    UDPv4ClientSocketHandle receiver = joined("233.251.240.101:42101");
    std::string data(1200, '\0');
    // The pattern starts with a zero byte and, as 7 and 256 share no factor, runs through all 256
    // byte values before it repeats. Handling the data as a C string would cut it at once.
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
    // Joins with port 1 although the socket is bound to 42102. A membership is held by group
    // address and interface, so the second join below collides with this one.
    sock.protocol().mcAddMembership(INet4Address("233.251.240.102:1"));
    EXPECT_EQ(errOf([&] { sock.protocol().mcAddMembership(INet4Address("233.251.240.102:42102")); }),
              EADDRINUSE) << "the same group whatever the port";

    // The sender is a temporary that closes at the end of this statement. The system already has
    // the datagram by then.
    sender().writeto(INet4Address("233.251.240.102:42102"), std::string("port-free"));
    ASSERT_TRUE(readableWithin(sock.fd(), 5000));
    EXPECT_EQ(sock.read(), "port-free");

    // Port 9 matches neither the join nor the bind, yet the drop succeeds. The next drop then
    // finds no membership left.
    sock.protocol().mcDropMembership(INet4Address("233.251.240.102:9"));
    EXPECT_EQ(errOf([&] { sock.protocol().mcDropMembership(INet4Address("233.251.240.102:42102")); }),
              EADDRNOTAVAIL);
}

TEST_F(UDPMulticast, RefusedMembershipsCarryTheSystemError)
{
    UDPv4ClientSocketHandle sock;
    sock.protocol().bind(INet4Address("0.0.0.0:42103"));
    INet4Address const group("233.251.240.103:42103");
    // Not joined anywhere in this test. "drop unjoined" needs such a group, and the bad local
    // address is tried with it so that the refusal cannot be the EADDRINUSE of a repeated join.
    INet4Address const other("233.251.240.104:42103");
    sock.protocol().mcAddMembership(group);

    // Pairs an operation with the error number it must be refused with. The lambdas capture the
    // socket by reference and run in the loop below, after the first join.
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
    // Reading the datagram shows that a refused join or drop leaves the earlier membership alone.
    ASSERT_TRUE(readableWithin(sock.fd(), 5000));
    EXPECT_EQ(sock.read(), "still joined");
}

TEST_F(UDPMulticast, MembershipOnTheInterfaceOfALocalAddress)
{
    UDPv4ClientSocketHandle sock;
    INet4Address const group("233.251.240.105:42105");
    // Selects an interface by an address it carries, here lo. The port plays no part and is 0.
    INet4Address const loopbackHost("127.0.0.1:0");
    sock.protocol().bind(group);
    sock.protocol().mcAddMembership(group, loopbackHost);

    sender().writeto(group, std::string("on lo"));
    ASSERT_TRUE(readableWithin(sock.fd(), 5000));
    EXPECT_EQ(sock.read(), "on lo");

    // The drop names the same local address as the join, and the repeat shows that the membership
    // is really gone.
    sock.protocol().mcDropMembership(group, loopbackHost);
    EXPECT_EQ(errOf([&] { sock.protocol().mcDropMembership(group, loopbackHost); }),
              EADDRNOTAVAIL);
}

TEST_F(UDPMulticast, SystemChosenOutgoingInterface)
{
    UDPv4ClientSocketHandle receiver = joined("233.251.240.106:42106");
    UDPv4ClientSocketHandle out = sender();
    // Naming lo first gives the empty name on the next line a choice to undo. The receiver joined
    // without naming an interface either, so both ends leave it to the system.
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
    // 141 bytes are waiting in all, and available() must answer 100, then 40, then 1 as each read
    // takes one datagram off the front.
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
    // The first socket did not ask for address sharing, so the second bind is refused. The refusal
    // costs the second handle nothing but the address: its descriptor stays open.
    EXPECT_EQ(errOf([&] { second.protocol().bind(group); }), EADDRINUSE);
    EXPECT_TRUE(second.valid());

    // Both sharing: each receives its own copy of a group datagram.
    UDPv4ClientSocketHandle a;
    UDPv4ClientSocketHandle b;
    INet4Address const shared("233.251.240.109:42109");
    for (UDPv4ClientSocketHandle * s : { &a, &b }) {
        // Has to come before bind(), where the system checks it, and on both sockets: one that
        // does not share would block the other.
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
    // The INet4Address argument selects the IPv4 overload, which UDPv6SocketProtocol brings in
    // with using declarations beside the IPv6 one. The socket is bound to the IPv6 wildcard, so it
    // also takes IPv4 datagrams on this port.
    receiver.protocol().mcAddMembership(INet4Address("233.251.240.110:0"));
    sender().writeto(INet4Address("233.251.240.110:42110"), std::string("dual stack"));
    ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
    EXPECT_EQ(receiver.read(), "dual stack");
    receiver.protocol().mcDropMembership(INet4Address("233.251.240.110:0"));
}

namespace {

    // Whether sock has nothing more to read within a tenth of a second.
    template <class Handle>
    bool quiet(Handle & sock)
    {
        return !readableWithin(sock.fd(), 100);
    }

    // Every datagram that reaches sock within a tenth of a second of the last one.
    template <class Handle>
    std::vector<std::string> drain(Handle & sock)
    {
        // Datagrams are kept in order of arrival, so callers can compare whole sequences. If none
        // comes the result is empty.
        std::vector<std::string> got;
        // The wait starts anew after each datagram, and the first silent 100 ms ends the loop.
        // Checking first also keeps read() from blocking on an empty queue.
        while (readableWithin(sock.fd(), 100))
            got.push_back(sock.read());
        return got;
    }

}

TEST(UDPProtocol, MulticastAllReadsBack)
{
    UDPv4ClientSocketHandle sock;
    EXPECT_TRUE(sock.protocol().mcAll()) << "the system's default";
    // Begins with false because the default is true, so that every step is a change.
    for (bool all : { false, true, false }) {
        sock.protocol().mcAll(all);
        EXPECT_EQ(sock.protocol().mcAll(), all);
    }
}

TEST(UDPProtocol, UnknownJoinInterfaceIsRefusedBeforeTheSystem)
{
    // A plain test, outside the private-network fixture, because each call has to fail before any
    // group is joined.
    UDPv4ClientSocketHandle sock;
    INet4Address const group("233.251.240.120:0");
    INet4Address const source("127.0.0.2:0");
    for (std::string const & name : { std::string("no-such-interface"), std::string("lo\0x", 4),
                                      std::string(IF_NAMESIZE + 4, 'l') }) {
        SCOPED_TRACE(::testing::PrintToString(name));
        // An unknown interface is ENODEV for joins and drops, while mcIface() answers EINVAL for
        // the same names. Callers that tell the errors apart rely on this.
        EXPECT_EQ(errOf([&] { sock.protocol().mcAddMembership(group, name); }), ENODEV);
        EXPECT_EQ(errOf([&] { sock.protocol().mcDropMembership(group, name); }), ENODEV);
        EXPECT_EQ(errOf([&] { sock.protocol().mcAddSourceMembership(group, source, name); }),
                  ENODEV);
        EXPECT_EQ(errOf([&] { sock.protocol().mcDropSourceMembership(group, source, name); }),
                  ENODEV);
    }
}

TEST(UDPv6MulticastProtocol, SettingsReadBack)
{
    UDPv6ClientSocketHandle sock;
    EXPECT_EQ(sock.protocol().mcHops(), 1u);
    // Ends on 1, the value that the refused settings below must leave in place.
    for (unsigned hops : { 5u, 0u, 255u, 1u }) {
        sock.protocol().mcHops(hops);
        EXPECT_EQ(sock.protocol().mcHops(), hops);
    }
    for (unsigned hops : { 256u, unsigned(INT_MAX) + 1, UINT_MAX }) {
        SCOPED_TRACE(hops);
        EXPECT_EQ(errOf([&] { sock.protocol().mcHops(hops); }), EINVAL);
        EXPECT_EQ(sock.protocol().mcHops(), 1u);
    }
    EXPECT_TRUE(sock.protocol().mcLoop6());
    EXPECT_TRUE(sock.protocol().mcAll6());
    // Both settings start out true, so beginning with false makes each step a change.
    for (bool value : { false, true, false }) {
        sock.protocol().mcLoop6(value);
        EXPECT_EQ(sock.protocol().mcLoop6(), value);
        sock.protocol().mcAll6(value);
        EXPECT_EQ(sock.protocol().mcAll6(), value);
    }
    // The IPv4 settings of the same socket are apart.
    sock.protocol().mcLoop(true);
    // The loop above left the IPv6 setting false. Had the IPv4 call reached it, it would now be
    // true.
    EXPECT_FALSE(sock.protocol().mcLoop6());

    sock.protocol().mcIface6("lo");
    sock.protocol().mcIface6("");
    for (std::string const & name : { std::string("no-such-interface"), std::string("lo\0x", 4) }) {
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_EQ(errOf([&] { sock.protocol().mcIface6(name); }), EINVAL);
        EXPECT_EQ(errOf([&] { sock.protocol().mcAddMembership(INet6Address("ff15::1"), name); }),
                  ENODEV);
        EXPECT_EQ(errOf([&] {
            sock.protocol().mcAddSourceMembership(INet6Address("ff35::1"), INet6Address("fe80::2"),
                                                  name); }), ENODEV);
    }
}

// IPv6 multicast does not loop back over lo: its tests go through the veth pair that
// tools/netns-run makes, joined on vorn0 and sent through vorn1 (from fe80::2, fe80::3).
class VethMulticast : public UDPMulticast
{
protected:
    void SetUp() override
    {
        UDPMulticast::SetUp();
        // A skip or fatal failure in the base SetUp() returns from that function only, so its
        // outcome has to be checked before going on here.
        if (IsSkipped() || HasFatalFailure())
            return;
        // if_nametoindex() returns 0 for a name that no interface has.
        if (if_nametoindex("vorn0") != 0 && if_nametoindex("vorn1") != 0)
            return;
        std::string const why = "no veth pair vorn0/vorn1: run inside tools/netns-run";
        // With CI set, a missing veth pair is a failure, so these tests cannot drop out of an
        // automated run unnoticed. Elsewhere they are skipped.
        if (std::getenv("CI"))
            FAIL() << why;
        GTEST_SKIP() << why;
    }
};

namespace {

    // What differs between the families in the membership tests below: IPv4 joins on lo
    // and sends from 127.0.0.2 and .3, IPv6 joins on vorn0 and sends through vorn1.
    struct IPv4Groups
    {
        typedef UDPv4ClientSocketHandle Handle;
        typedef INet4Address Host;
        typedef UDPMulticast Fixture;

        static char const * iface() { return "lo"; }
        static Host host(char const * text) { return INet4Address(text, 0); }
        static INet4Address at(char const * text, unsigned port) { return INet4Address(text, port); }
        static INet4Address wildcard(unsigned port) { return INet4Address("0.0.0.0", port); }
        // Index 0 serves the named-interface test and 1 to 3 the multicast "all" test, so that no
        // membership of one is mistaken for the other's.
        static char const * group(unsigned i)
        {
            char const * groups[] = { "233.251.240.121", "233.251.240.123", "233.251.240.124",
                                      "233.251.240.125" };
            return groups[i];
        }
        static char const * ssmGroup() { return "232.251.240.122"; }
        static char const * source(unsigned i) { return i == 0 ? "127.0.0.2" : "127.0.0.3"; }
        // The first of four consecutive ports: the tests add 1, 2 and 3 to it, which gives 42121
        // to 42124 here.
        static unsigned port() { return 42121; }
        static void all(Handle & sock, bool value) { sock.protocol().mcAll(value); }

        static Handle sender(unsigned from = 0)
        {
            // The leading :: is needed: a plain sender() would find this member function and call
            // itself without end.
            Handle sock = ::sender();
            // Fixes the source address that receivers see and that source-specific memberships
            // filter on. Port 0 lets the system pick one.
            sock.protocol().bind(INet4Address(source(from), 0));
            return sock;
        }
    };

    struct IPv6Groups
    {
        typedef UDPv6ClientSocketHandle Handle;
        typedef INet6Address Host;
        typedef VethMulticast Fixture;

        static char const * iface() { return "vorn0"; }
        static Host host(char const * text) { return INet6Address(text); }
        static INet6SocketAddress at(char const * text, unsigned port)
        {
            return INet6SocketAddress(INet6Address(text), port);
        }
        static INet6SocketAddress wildcard(unsigned port)
        {
            return INet6SocketAddress(INet6Address(), port);
        }
        static char const * group(unsigned i)
        {
            char const * groups[] = { "ff15::7e:1", "ff15::7e:3", "ff15::7e:4", "ff15::7e:5" };
            return groups[i];
        }
        static char const * ssmGroup() { return "ff35::7e:2"; }
        static char const * source(unsigned i) { return i == 0 ? "fe80::2" : "fe80::3"; }
        static unsigned port() { return 42131; }
        static void all(Handle & sock, bool value) { sock.protocol().mcAll6(value); }

        static Handle sender(unsigned from = 0)
        {
            Handle sock;
            // A link-local address means something only together with an interface, so vorn1 is
            // given as its scope.
            sock.protocol().bind(INet6SocketAddress(INet6Address(source(from)), 0, "vorn1"));
            // bind() settles the source address; this settles the interface that multicast leaves
            // through.
            sock.protocol().mcIface6("vorn1");
            // One hop carries a datagram across the veth pair to vorn0. With 0 it would not leave
            // the host's side of vorn1.
            sock.protocol().mcHops(1);
            return sock;
        }
    };

    // Inherits the family's own fixture, so the IPv4 run needs just the private network and the
    // IPv6 run the veth pair as well.
    template <class Groups>
    class Memberships : public Groups::Fixture
    {};

    typedef ::testing::Types<IPv4Groups, IPv6Groups> Families;

}

TYPED_TEST_SUITE(Memberships, Families);

TYPED_TEST(Memberships, OnANamedInterface)
{
    typedef TypeParam G;
    auto const group = G::host(G::group(0));
    auto const to = G::at(G::group(0), G::port());
    typename G::Handle sock;
    sock.protocol().bind(to);
    sock.protocol().mcAddMembership(group, G::iface());
    EXPECT_EQ(errOf([&] { sock.protocol().mcAddMembership(group, G::iface()); }), EADDRINUSE);

    G::sender().writeto(to, std::string("by name"));
    ASSERT_TRUE(readableWithin(sock.fd(), 5000));
    auto got = sock.readfrom();
    EXPECT_EQ(got.first, "by name");
    // Compares hosts alone, as the sender's port was picked by the system.
    EXPECT_EQ(got.second.host(), G::at(G::source(0), 0).host());

    sock.protocol().mcDropMembership(group, G::iface());
    EXPECT_EQ(errOf([&] { sock.protocol().mcDropMembership(group, G::iface()); }),
              EADDRNOTAVAIL);
    G::sender().writeto(to, std::string("after leaving"));
    // The socket is still bound to the group's address and port, so the silence comes from the
    // dropped membership.
    EXPECT_TRUE(quiet(sock));
}

TYPED_TEST(Memberships, SourceSpecificTakesOnlyItsSources)
{
    typedef TypeParam G;
    auto const group = G::host(G::ssmGroup());
    auto const to = G::at(G::ssmGroup(), G::port() + 1);
    auto const first = G::host(G::source(0));
    auto const second = G::host(G::source(1));
    typename G::Handle sock;
    sock.protocol().bind(to);
    sock.protocol().mcAddSourceMembership(group, first, G::iface());

    typename G::Handle fromFirst = G::sender(0);
    typename G::Handle fromSecond = G::sender(1);
    // Sends from the second source first, so that the expected sequences below also show the order
    // of arrival.
    auto sendBoth = [&] {
        fromSecond.writeto(to, std::string("second"));
        fromFirst.writeto(to, std::string("first"));
    };
    sendBoth();
    // drain() leaves the queue empty, so each round sees nothing of the round before.
    EXPECT_EQ(drain(sock), std::vector<std::string>{ "first" });

    sock.protocol().mcAddSourceMembership(group, second, G::iface());
    sendBoth();
    EXPECT_EQ(drain(sock), (std::vector<std::string>{ "second", "first" }));

    // Dropping one source keeps the other's membership of the same group.
    sock.protocol().mcDropSourceMembership(group, first, G::iface());
    sendBoth();
    EXPECT_EQ(drain(sock), std::vector<std::string>{ "second" });

    // Only the second source is joined at this point. Adding it again gives EADDRNOTAVAIL, unlike
    // a repeated any-source join, which gives EADDRINUSE.
    struct Case { char const * what; std::function<void()> op; int err; };
    Case const cases[] = {
        { "the same source twice",
          [&] { sock.protocol().mcAddSourceMembership(group, second, G::iface()); },
          EADDRNOTAVAIL },
        { "drop a source not joined",
          [&] { sock.protocol().mcDropSourceMembership(group, first, G::iface()); },
          EADDRNOTAVAIL },
        { "any-source beside source-specific",
          [&] { sock.protocol().mcAddMembership(group, G::iface()); }, EADDRINUSE },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errOf(c.op), c.err);
    }
    sendBoth();
    EXPECT_EQ(drain(sock), std::vector<std::string>{ "second" }) << "refusals changed nothing";
}

// Two groups on one port, and a third group that another socket joined: with
// multicast "all" off each socket takes only its own group, whether it is bound to its
// group's address or to the wildcard; with it on, a socket bound to the wildcard takes
// every group that the host has joined.
TYPED_TEST(Memberships, MulticastAllOffKeepsEachSocketToItsGroup)
{
    typedef TypeParam G;
    unsigned const port = G::port() + 2;
    char const * const groups[] = { G::group(1), G::group(2), G::group(3) };

    // Joined elsewhere: the third group has a member on this host, on another port.
    typename G::Handle elsewhere;
    // Uses port + 1, so the datagrams sent below do not end up in this socket; its membership
    // alone matters.
    elsewhere.protocol().bind(G::at(groups[2], port + 1));
    elsewhere.protocol().mcAddMembership(G::host(groups[2]), G::iface());

    struct Case { char const * what; bool bindToGroup; bool all; bool onlyOwn; };
    Case const cases[] = {
        { "bound to the group", true, false, true },
        { "bound to the wildcard", false, false, true },
        { "bound to the wildcard, all on", false, true, false },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        // New sockets for each case: the old pair closes at the end of the pass and gives up its
        // port and memberships.
        typename G::Handle mine[2];
        for (unsigned i = 0; i < 2; ++i) {
            // Both sockets bind the same port, in two cases on the same wildcard address, so they
            // must share it, and say so before bind().
            mine[i].protocol().reuseaddr(true);
            // Set before bind() and the join, so nothing can be queued under the default setting.
            G::all(mine[i], c.all);
            mine[i].protocol().bind(c.bindToGroup ? G::at(groups[i], port) : G::wildcard(port));
            mine[i].protocol().mcAddMembership(G::host(groups[i]), G::iface());
        }
        typename G::Handle out = G::sender();
        for (char const * g : groups)
            out.writeto(G::at(g, port), std::string(g));
        // With "all" on, mine[0] has joined groups[0] alone but must receive all three texts, in
        // sending order. With it off, the same socket must receive just the text of groups[0].
        for (unsigned i = 0; i < 2; ++i) {
            std::vector<std::string> got = drain(mine[i]);
            if (c.onlyOwn)
                EXPECT_EQ(got, std::vector<std::string>{ groups[i] });
            else
                EXPECT_EQ(got, std::vector<std::string>(std::begin(groups), std::end(groups)));
        }
    }
    EXPECT_EQ(drain(elsewhere), std::vector<std::string>{}) << "another port";
}

TEST_F(VethMulticast, IPv6ArrivesWithLoopbackOnOrOff)
{
    INet6SocketAddress const to(INet6Address("ff15::7e:6"), 42140);
    UDPv6ClientSocketHandle sock;
    sock.protocol().bind(to);
    sock.protocol().mcAddMembership(to.host(), "vorn0");
    for (bool loop : { true, false }) {
        SCOPED_TRACE(loop);
        UDPv6ClientSocketHandle out = IPv6Groups::sender();
        // The setting concerns copies looped back on the sending side. The datagram reaches the
        // socket by crossing to vorn0, so exactly one must arrive either way.
        out.protocol().mcLoop6(loop);
        out.writeto(to, std::string("six"));
        EXPECT_EQ(drain(sock), std::vector<std::string>{ "six" });
    }
}

TEST_F(VethMulticast, IPv4MembershipFollowsTheNamedInterface)
{
    INet4Address const group("233.251.240.126:42126");
    UDPv4ClientSocketHandle sock;
    sock.protocol().bind(group);
    sock.protocol().mcAddMembership(group, "vorn0");

    // This datagram goes to the right group and port but by lo, where the socket has no
    // membership, so it must not show up.
    UDPv4ClientSocketHandle viaLo = sender();
    viaLo.protocol().mcIface("lo");
    viaLo.writeto(group, std::string("through lo"));
    UDPv4ClientSocketHandle viaVeth = sender();
    // Raises the TTL 0 that sender() set: this datagram has to leave through vorn1 to come in at
    // vorn0.
    viaVeth.protocol().mcTTL(1);
    viaVeth.protocol().mcIface("vorn1");
    viaVeth.writeto(group, std::string("through vorn1"));
    EXPECT_EQ(drain(sock), std::vector<std::string>{ "through vorn1" });
}
