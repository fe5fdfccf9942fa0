/*
 * Checks how UDP handles of both families are opened, cloned, connected and closed, using the
 * system's own view of the descriptors. Most tests are typed: they run once for each handle type,
 * and Family supplies the domain, loopback address and class names that differ. Two helpers watch
 * descriptors from outside the handles, one by the next free number and the other through a child
 * process.
 */
#include "Socket/UDPSocketHandle.hpp"

#include <cerrno>
#include <string>
#include <typeinfo>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Socket/LoopbackUDP.test.hpp"
#include "Socket/SocketHandle.hpp"
#include "Utils/TypeInfo.hpp"

using namespace vorn;
using loopback::errOf;
using loopback::readableWithin;
using loopback::sockopt;

namespace {

    // The lowest descriptor number free now: a leaked descriptor would take it.
    int lowestFreeFd()
    {
        // dup() hands out the lowest free number, and closing the copy frees it again, so two
        // calls agree when nothing was opened or closed between them.
        int fd = ::dup(0);
        EXPECT_GE(fd, 0);
        ::close(fd);
        return fd;
    }

    // What differs between the two families, for the typed tests below.
    template <class Handle> struct Family;

    template <> struct Family<UDPv4ClientSocketHandle>
    {
        static int domain() { return AF_INET; }
        static INet4Address loopbackAny() { return INet4Address("127.0.0.1:0"); }
        static char const * protocolName() { return "vorn::UDPv4SocketProtocol"; }
        static char const * addressingName() { return "vorn::INet4AddressingPolicy"; }
    };

    template <> struct Family<UDPv6ClientSocketHandle>
    {
        static int domain() { return AF_INET6; }
        static INet6SocketAddress loopbackAny() { return INet6SocketAddress("[::1]:0"); }
        static char const * protocolName() { return "vorn::UDPv6SocketProtocol"; }
        static char const * addressingName() { return "vorn::INet6AddressingPolicy"; }
    };

    // Whether a program started with execve still holds descriptor fd: the child shell
    // tests its own descriptor table.
    bool heldAcrossExec(int fd)
    {
        // For descriptor 7 this is "[ -e /proc/$$/fd/7 ]", where $$ is the shell's own process id.
        // The shell exits with 0 if the descriptor is there and 1 if not.
        std::string const script = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ]";
        // The script text is built before the fork, so the child has little to do but call
        // execve(). It reaches _exit(127) only if that fails.
        pid_t pid = ::fork();
        if (pid == 0) {
            char const * argv[] = { "sh", "-c", script.c_str(), nullptr };
            char const * envp[] = { nullptr };
            ::execve("/bin/sh", const_cast<char **>(argv), const_cast<char **>(envp));
            ::_exit(127);
        }
        int status = -1;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        // Without this check a shell that failed to start would pass for one that does not hold
        // the descriptor.
        EXPECT_NE(WEXITSTATUS(status), 127) << "the shell did not start";
        return WEXITSTATUS(status) == 0;
    }

    template <class Handle>
    class UDPSocketHandle : public ::testing::Test
    {};

    typedef ::testing::Types<UDPv4ClientSocketHandle, UDPv6ClientSocketHandle> Handles;

}

TYPED_TEST_SUITE(UDPSocketHandle, Handles);

TYPED_TEST(UDPSocketHandle, OpensAnOpenDatagramSocketOfItsFamily)
{
    typedef Family<TypeParam> F;
    TypeParam h;
    ASSERT_TRUE(h.valid());
    // Asks the system about the descriptor itself, so a wrong domain or type passed to socket()
    // would show here.
    EXPECT_EQ(sockopt(h.fd(), SO_DOMAIN), F::domain());
    EXPECT_EQ(sockopt(h.fd(), SO_TYPE), SOCK_DGRAM);
    EXPECT_EQ(sockopt(h.fd(), SO_PROTOCOL), IPPROTO_UDP);
    EXPECT_FALSE(h.protocol().eof());
    EXPECT_EQ(h.protocol().available(), 0u);

    // The report must spell out the full policy type, so changing the policy's parts or their
    // order means changing this text too.
    std::string const report = h.dumpState(0);
    EXPECT_NE(report.find(std::string("socket.protocol: ") + F::protocolName() + "\n"),
              std::string::npos) << report;
    EXPECT_NE(report.find(std::string("socket.policy: vorn::SocketPolicy<")
                          + F::addressingName() + ", vorn::DatagramFramingPolicy, "
                          "vorn::UnconnectedCommunicationPolicy, vorn::ReadablePolicy, "
                          "vorn::WriteablePolicy, vorn::SocketBufferingPolicy>\n"),
              std::string::npos) << report;
}

TYPED_TEST(UDPSocketHandle, NotHandedToProgramsStartedFromHere)
{
    // A copy made by dup() does not have close-on-exec set, so a started program inherits it. It
    // proves that the check can answer yes before the sockets are expected to answer no.
    int inherited = ::dup(0);
    ASSERT_GE(inherited, 0);
    EXPECT_TRUE(heldAcrossExec(inherited)) << "the check sees an inherited descriptor";
    ::close(inherited);

    TypeParam sock;
    TypeParam connected(Family<TypeParam>::loopbackAny());
    EXPECT_FALSE(heldAcrossExec(sock.fd()));
    EXPECT_FALSE(heldAcrossExec(connected.fd()));
}

TYPED_TEST(UDPSocketHandle, CloneIsAFreshUnadoptedObjectOfTheSameClass)
{
    TypeParam h;
    std::unique_ptr<SocketProtocol> copy = h.protocol().clone();
    ASSERT_TRUE(copy);
    // Dereferencing gives the type of the actual object, not of the SocketProtocol base that the
    // pointer names.
    EXPECT_EQ(typeid(*copy), typeid(h.protocol()));
    EXPECT_EQ(typeid(copy->policy()), typeid(h.protocol().policy()));

    // A body adopts only a protocol object that has none yet; nothing of h came along.
    SocketProtocol const * raw = copy.get();
    // The move empties copy, which is why the raw pointer was taken beforehand.
    SocketBody body(std::move(copy), false);
    EXPECT_EQ(&raw->body(), &body);
    // The clone brought no descriptor with it, and h still has its own.
    EXPECT_EQ(body.fd(), -1);
    EXPECT_TRUE(h.valid());
}

TYPED_TEST(UDPSocketHandle, ConstructedWithAnAddressIsConnectedFromASystemPort)
{
    typedef Family<TypeParam> F;
    TypeParam server;
    // Binds to port 0, so the real port is known only from server.local(), which the client
    // connects to.
    server.protocol().bind(F::loopbackAny());

    TypeParam client(server.local());
    EXPECT_EQ(client.peer(), server.local());
    // Connecting was enough for the system to give the client a port and a loopback source
    // address.
    EXPECT_NE(client.local().port(), 0u);
    EXPECT_EQ(client.local().host(), server.local().host());

    EXPECT_EQ(client.write(std::string("ping")), 4u);     // no bind needed for sending
    ASSERT_TRUE(readableWithin(server.fd(), 5000));
    std::pair<std::string, typename TypeParam::Address> got = server.readfrom();
    EXPECT_EQ(got.first, "ping");
    EXPECT_EQ(got.second, client.local());

    // A connected UDP socket accepts datagrams from its peer alone. The answer gets through
    // because it comes from the server's bound address.
    server.writeto(client.local(), std::string("pong"));
    ASSERT_TRUE(readableWithin(client.fd(), 5000));
    EXPECT_EQ(client.read(), "pong");
}

TEST(UDPv6SocketProtocol, RefusedConnectClosesTheNewDescriptor)
{
    // A link-local peer without a scope names no interface: the system refuses it.
    int const before = lowestFreeFd();
    // The constructor throws after the socket was opened, so no handle exists whose destructor
    // could close it; the body has to.
    EXPECT_EQ(errOf([] { UDPv6ClientSocketHandle h(INet6SocketAddress("[fe80::1]:9")); }),
              EINVAL);
    // If 5 was free before and the socket had stayed open on it, this would now be 6.
    EXPECT_EQ(lowestFreeFd(), before);
}
