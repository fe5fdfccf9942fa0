#include "Socket/GenericAddressingPolicy.hpp"

#include "Socket/LoopbackUDP.test.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace vorn;
using loopback::UDP4Handle;
using loopback::UDP6Handle;
using loopback::bound4;
using loopback::errOf;

TEST(GenericAddressingPolicy, BindNamesTheLocalEnd)
{
    UDP4Handle h;
    EXPECT_EQ(h.local().str(), "0.0.0.0:0");
    h.bind(INet4Address("127.0.0.1:0"));
    INet4Address local;
    h.local(local);
    EXPECT_EQ(local.host(), "127.0.0.1");
    EXPECT_NE(local.port(), 0u);
    EXPECT_EQ(h.local(), local);
}

TEST(GenericAddressingPolicy, ConnectSetsThePeer)
{
    UDP4Handle server = bound4();
    UDP4Handle client;
    EXPECT_EQ(errOf([&] { client.peer(); }), ENOTCONN);
    client.connect(server.local());
    INet4Address peer;
    client.peer(peer);
    EXPECT_EQ(peer, server.local());
    EXPECT_EQ(client.peer(), server.local());
    EXPECT_EQ(client.local().host(), "127.0.0.1");
}

TEST(GenericAddressingPolicy, RefusalsThrowTheSystemError)
{
    UDP4Handle first = bound4();
    UDP4Handle second;
    EXPECT_EQ(errOf([&] { second.bind(first.local()); }), EADDRINUSE);
    EXPECT_EQ(errOf([&] { second.bind(INet4Address("192.0.2.1:0")); }), EADDRNOTAVAIL);
    second.terminate();
    EXPECT_EQ(errOf([&] { second.local(); }), EBADF);
    EXPECT_EQ(errOf([&] { second.connect(first.local()); }), EBADF);
}

TEST(GenericAddressingPolicy, WorksOnIPv6Addresses)
{
    int probe = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (probe < 0)
        GTEST_SKIP() << "no IPv6 in this system";
    ::close(probe);

    UDP6Handle server, client;
    server.bind(INet6SocketAddress("[::1]:0"));
    INet6SocketAddress at = server.local();
    EXPECT_EQ(at.host(), INet6Address("::1"));
    EXPECT_NE(at.port(), 0u);
    client.connect(at);
    EXPECT_EQ(client.peer(), at);
    EXPECT_EQ(client.write("six"), 3u);
    std::pair<std::string, INet6SocketAddress> got = server.readfrom();
    EXPECT_EQ(got.first, "six");
    EXPECT_EQ(got.second, client.local());
}
