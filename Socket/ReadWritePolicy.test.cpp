#include "Socket/ReadWritePolicy.hpp"

#include "Socket/LoopbackUDP.test.hpp"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>

using namespace vorn;
using loopback::UDP4Handle;
using loopback::bound4;
using loopback::errOf;

namespace {

    // A receiver and a sender on 127.0.0.1, the sender addressing the receiver.
    struct TransferPolicies : ::testing::Test
    {
        UDP4Handle rx = bound4();
        UDP4Handle tx = bound4();
        INet4Address to = rx.local();

        void send(std::string const & data)
        {
            ASSERT_EQ(WriteablePolicy::writeto(tx, to, data.data(), data.size()), data.size());
        }
    };

    // A client handle around a descriptor of the test's own (a socketpair end).
    struct Adopted : ClientSocketHandle<loopback::Policy4>
    {
        explicit Adopted(int fd)
            : ClientSocketHandle(std::unique_ptr<SocketProtocol>(new loopback::UDP4Protocol()),
                                 fd) {}
    };

    std::atomic<int> signals(0);
    void countSignal(int) { ++signals; }

}

TEST_F(TransferPolicies, NothingPendingOnANonBlockingSocketIsZero)
{
    rx.blocking(false);
    char buf[16];
    INet4Address from;
    EXPECT_EQ(ReadablePolicy::read(rx, buf, sizeof(buf)), 0u);
    EXPECT_EQ(ReadablePolicy::readfrom(rx, buf, sizeof(buf), from), 0u);
}

TEST_F(TransferPolicies, AShortReadLosesTheRestOfTheDatagram)
{
    send(std::string(100, 'a'));
    send("second");
    ASSERT_TRUE(loopback::readableWithin(rx.fd(), 5000));
    char buf[100];
    EXPECT_EQ(ReadablePolicy::read(rx, buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), std::string(10, 'a'));
    INet4Address from;
    EXPECT_EQ(ReadablePolicy::readfrom(rx, buf, sizeof(buf), from), 6u);
    EXPECT_EQ(std::string(buf, 6), "second");
    EXPECT_EQ(from, tx.local());
}

TEST_F(TransferPolicies, AnEmptyDatagramIsSentAndReadAsZero)
{
    EXPECT_EQ(WriteablePolicy::writeto(tx, to, "", 0), 0u);
    send("next");
    ASSERT_TRUE(loopback::readableWithin(rx.fd(), 5000));
    char buf[16];
    INet4Address from;
    EXPECT_EQ(ReadablePolicy::readfrom(rx, buf, sizeof(buf), from), 0u);
    EXPECT_EQ(from, tx.local());
    EXPECT_EQ(ReadablePolicy::read(rx, buf, sizeof(buf)), 4u);
}

TEST_F(TransferPolicies, WriteGoesToTheConnectedPeer)
{
    tx.connect(to);
    EXPECT_EQ(WriteablePolicy::write(tx, "hello", 5), 5u);
    EXPECT_EQ(rx.read(), "hello");
}

TEST_F(TransferPolicies, FailuresThrowTheSystemError)
{
    std::string big(70000, 'x');
    EXPECT_EQ(errOf([&] { WriteablePolicy::writeto(tx, to, big.data(), big.size()); }), EMSGSIZE);
    // Unconnected, write has nowhere to go.
    EXPECT_EQ(errOf([&] { WriteablePolicy::write(tx, "x", 1); }), EDESTADDRREQ);

    char buf[4];
    INet4Address from;
    rx.terminate();
    tx.terminate();
    EXPECT_EQ(errOf([&] { ReadablePolicy::read(rx, buf, 4); }), EBADF);
    EXPECT_EQ(errOf([&] { ReadablePolicy::readfrom(rx, buf, 4, from); }), EBADF);
    EXPECT_EQ(errOf([&] { WriteablePolicy::write(tx, "x", 1); }), EBADF);
    EXPECT_EQ(errOf([&] { WriteablePolicy::writeto(tx, to, "x", 1); }), EBADF);
}

TEST_F(TransferPolicies, ARefusedPeerIsReportedNotReadAsData)
{
    UDP4Handle gone = bound4();
    INet4Address nobody = gone.local();
    gone.terminate();
    tx.connect(nobody);
    EXPECT_EQ(WriteablePolicy::write(tx, "x", 1), 1u);
    ASSERT_TRUE(loopback::readableWithin(tx.fd(), 5000));
    char buf[4];
    EXPECT_EQ(errOf([&] { ReadablePolicy::read(tx, buf, 4); }), ECONNREFUSED);
}

TEST_F(TransferPolicies, ABlockingReadWaitsAcrossSignals)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = countSignal;        // no SA_RESTART: the read sees EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    signals = 0;

    pthread_t reader = ::pthread_self();
    std::thread poker([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::pthread_kill(reader, SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char const data[] = "late";
        ::sendto(tx.fd(), data, 4, 0, to.sockaddr_p(), to.sockaddr_len());
    });
    char buf[16];
    unsigned n = 0;
    int err = errOf([&] { n = ReadablePolicy::read(rx, buf, sizeof(buf)); });
    poker.join();
    ::sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(err, 0);
    EXPECT_EQ(std::string(buf, n), "late");
    EXPECT_EQ(signals, 3);
}

TEST(WriteablePolicy, AFullNonBlockingSocketWritesZero)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    Adopted a(fds[0]), b(fds[1]);
    a.blocking(false);
    char const chunk[1024] = {};
    unsigned sent = 1;
    for (int i = 0; i < 100000 && sent != 0; ++i)
        sent = WriteablePolicy::write(a, chunk, sizeof(chunk));
    EXPECT_EQ(sent, 0u);
}
