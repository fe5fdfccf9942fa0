/*
 * Tests the addressing operations through UDP handles on the loopback interface, then the
 * interrupted connect over TCP, where connecting can block. Ports are chosen by the system and
 * read back, so the tests depend on no fixed port. The last test runs the same scenario through
 * the addressing policy and through the IP protocol facet, with a helper thread that first
 * interrupts the connect and then lets it finish.
 */
#include "Socket/GenericAddressingPolicy.hpp"

#include "Socket/LoopbackUDP.test.hpp"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vorn;
using loopback::UDP4Handle;
using loopback::UDP6Handle;
using loopback::bound4;
using loopback::errOf;

TEST(GenericAddressingPolicy, BindNamesTheLocalEnd)
{
    UDP4Handle h;
    EXPECT_EQ(h.local().str(), "0.0.0.0:0");
    // Port 0 asks the system for a free port, which is why only its being non-zero can be checked.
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
    // write names no destination: the datagram goes to the peer set by connect, and readfrom then
    // reports the client's own address as sender.
    EXPECT_EQ(client.write("six"), 3u);
    std::pair<std::string, INet6SocketAddress> got = server.readfrom();
    EXPECT_EQ(got.first, "six");
    EXPECT_EQ(got.second, client.local());
}

namespace {

    // Doing nothing is enough: with a handler installed the signal interrupts the system call,
    // whereas the default action of SIGUSR1 would end the process.
    extern "C" void noteSignal(int) {}

    // A handle over a descriptor of any kind: here a TCP socket, whose connect can block.
    struct TcpHandle : FileHandle
    {
        TcpHandle()
            : FileHandle(std::unique_ptr<FileBody>(
                  new FileBody(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))))
        {}
    };

    // A UDP protocol object over a TCP descriptor, to reach the IP facet's connect.
    struct TcpInUdp : UDP4Handle
    {
        TcpInUdp()
        {
            ::close(fd());
            // Setting the descriptor does not close the old one, so the UDP socket had to be
            // closed first. From here the body owns the TCP socket.
            body().fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        }
    };

}

// A signal during a blocking connect: the system goes on connecting, so the call waits
// for the connection instead of failing with EINTR or, repeated, with EALREADY. The
// listener's backlog is full, so the connect waits until the test makes room and the
// system's next SYN (about a second later) gets through.
TEST(GenericAddressingPolicy, InterruptedConnectWaitsForTheConnection)
{
    struct sigaction quiet = {}, old = {};
    quiet.sa_handler = noteSignal;                  // no SA_RESTART: connect sees EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);

    // Each way connects and returns the port of the peer it then sees, which proves that the
    // connection really exists.
    struct Way { char const * what; std::function<int(INet4Address const &)> connect; };
    Way const ways[] = {
        { "addressing policy", [](INet4Address const & to) {
              TcpHandle h;
              INet4AddressingPolicy::connect(h, to);
              INet4Address peer;
              INet4AddressingPolicy::peer(h, peer);
              return int(peer.port());
          } },
        { "IP protocol facet", [](INet4Address const & to) {
              TcpInUdp h;
              h.protocol().connect(to);
              return int(h.peer().port());
          } },
    };
    for (Way const & way : ways) {
        SCOPED_TRACE(way.what);
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        INet4Address at("127.0.0.1:0");
        ASSERT_EQ(::bind(listener, at.sockaddr_p(), at.sockaddr_len()), 0);
        // With a backlog of 0 Linux still queues one finished connection; the filler below takes
        // that place, so the next connect gets no answer.
        ASSERT_EQ(::listen(listener, 0), 0);
        socklen_t len = at.sockaddr_len();
        // Replaces port 0 in at with the port the system chose, the one that the filler and the
        // tested connect use.
        ASSERT_EQ(::getsockname(listener, at.sockaddr_p(), &len), 0);
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(filler, at.sockaddr_p(), at.sockaddr_len()), 0);

        // Taken before the helper starts, so that the signal goes to the thread blocked in connect
        // and not to the helper.
        pthread_t const self = ::pthread_self();
        std::thread helper([&] {
            // The signal should find connect already blocked after 200 ms. The accept follows only
            // 100 ms later, so the interrupted call has to wait on for its outcome.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int accepted = ::accept(listener, nullptr, nullptr);   // the filler: room again
            if (accepted >= 0)
                ::close(accepted);
        });
        // Stays -1 if connecting throws, so it cannot match a real port by chance.
        int port = -1;
        int err = errOf([&] { port = way.connect(at); });
        helper.join();
        EXPECT_EQ(err, 0);
        EXPECT_EQ(port, int(at.port()));
        ::close(filler);
        ::close(listener);
    }
    ::sigaction(SIGUSR1, &old, nullptr);
}
