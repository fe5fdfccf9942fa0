/*
 * Runs the bind and connect facets on real UDP sockets over loopback, so what is checked is the
 * system's own answer. Receivers bind to port 0 and local() then tells which port they got, which
 * is why each bind comes before the sender's connect. Refusals go through errOf, which turns the
 * thrown exception into its errno and yields 0 when nothing was thrown.
 */
#include "Socket/INetProtocol.hpp"

#include <cerrno>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include "Socket/LoopbackUDP.test.hpp"
#include "Socket/UDPSocketHandle.hpp"

using namespace vorn;
using loopback::errOf;
using loopback::readableWithin;

TEST(IPv4Protocol, BindNamesTheLocalEnd)
{
    UDPv4ClientSocketHandle sock;
    sock.protocol().bind(INet4Address("127.0.0.1:0"));
    INet4Address local = sock.local();
    EXPECT_EQ(local.host(), "127.0.0.1");
    EXPECT_NE(local.port(), 0u);
    EXPECT_EQ(errOf([&] { sock.protocol().bind(INet4Address("127.0.0.1:0")); }), EINVAL)
        << "a socket is bound once";
}

TEST(IPv4Protocol, ConnectSetsThePeer)
{
    UDPv4ClientSocketHandle receiver;
    receiver.protocol().bind(INet4Address("127.0.0.1:0"));
    UDPv4ClientSocketHandle sender;
    sender.protocol().connect(receiver.local());
    EXPECT_EQ(sender.peer(), receiver.local());
    // A connected socket needs no destination per write; the datagram goes to the peer set above.
    EXPECT_EQ(sender.write(std::string("hello")), 5u);
    // ASSERT ends the test here if nothing arrives within 5 seconds, so the read below is not left
    // waiting for a datagram.
    ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
    EXPECT_EQ(receiver.read(), "hello");
}

TEST(IPv4Protocol, RefusedBindsCarryTheSystemError)
{
    UDPv4ClientSocketHandle first;
    first.protocol().bind(INet4Address("127.0.0.1:0"));
    UDPv4ClientSocketHandle second;
    // The first socket still holds this exact address and port, so the second cannot have it.
    EXPECT_EQ(errOf([&] { second.protocol().bind(first.local()); }), EADDRINUSE);
    EXPECT_TRUE(second.valid());
    EXPECT_EQ(errOf([&] { second.protocol().bind(INet4Address("192.0.2.1:0")); }),
              EADDRNOTAVAIL);
    // Had one of the refused binds taken effect, this one would throw with EINVAL, as a second
    // bind does.
    second.protocol().bind(INet4Address("127.0.0.1:0"));    // still open and usable
}

TEST(IPv6Protocol, BindAndConnectOnLoopback)
{
    UDPv6ClientSocketHandle receiver;
    receiver.protocol().bind(INet6SocketAddress("[::1]:0"));
    INet6SocketAddress local = receiver.local();
    EXPECT_EQ(local.host(), INet6Address("::1"));
    EXPECT_NE(local.port(), 0u);

    UDPv6ClientSocketHandle sender;
    sender.protocol().connect(local);
    EXPECT_EQ(sender.peer(), local);
    sender.write(std::string("six"));
    ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
    EXPECT_EQ(receiver.read(), "six");

    UDPv6ClientSocketHandle other;
    EXPECT_EQ(errOf([&] { other.protocol().bind(local); }), EADDRINUSE);
}

TEST(IPv6Protocol, ScopeReachesTheSystem)
{
    // A link-local address needs an interface: without a scope the system refuses the
    // address itself, with lo it looks for it there, with a vanished index it finds no device.
    INet6SocketAddress vanished("[fe80::1]:0");
    // The index is put straight into the structure because a text with an unknown interface would
    // not parse.
    reinterpret_cast<sockaddr_in6 *>(vanished.sockaddr_p())->sin6_scope_id =
        loopback::unusedIfIndex();

    struct Case { INet6SocketAddress address; int err; };
    Case const cases[] = {
        { INet6SocketAddress("[fe80::1]:0"), EINVAL },
        { INet6SocketAddress("[fe80::1@lo]:0"), EADDRNOTAVAIL },
        { vanished, ENODEV },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.address.address());
        // Each case gets a fresh socket, so the result cannot depend on an earlier bind.
        UDPv6ClientSocketHandle sock;
        EXPECT_EQ(errOf([&] { sock.protocol().bind(c.address); }), c.err);
    }

    UDPv6ClientSocketHandle scoped;
    // Unlike fe80::1, ::1 needs no scope, but one that names lo must not get in the way of the
    // bind.
    scoped.protocol().bind(INet6SocketAddress("[::1@lo]:0"));
    EXPECT_EQ(scoped.local().host(), INet6Address("::1"));
}
