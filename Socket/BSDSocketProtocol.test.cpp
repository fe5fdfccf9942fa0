#include "Socket/BSDSocketProtocol.hpp"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Socket/LoopbackUDP.test.hpp"
#include "Socket/UDPSocketHandle.hpp"
#include "Utils/MicroTime.hpp"

using namespace vorn;
using loopback::errOf;
using loopback::readableWithin;

namespace {

    MicroTime microOf(timeval const & tv)
    {
        return MicroTime(tv.tv_sec) * 1000000 + tv.tv_usec;
    }

}

TEST(BSDSocketProtocol, LingerReadsBack)
{
    UDPv4ClientSocketHandle sock;
    EXPECT_FALSE(sock.protocol().linger().first);
    sock.protocol().linger(true, 5);
    EXPECT_EQ(sock.protocol().linger(), std::make_pair(true, 5u));
    sock.protocol().linger(true, 0);
    EXPECT_EQ(sock.protocol().linger(), std::make_pair(true, 0u));
    sock.protocol().linger(false, 0);
    EXPECT_FALSE(sock.protocol().linger().first);

    // As an int the system would read it negative.
    EXPECT_EQ(errOf([&] { sock.protocol().linger(true, unsigned(INT_MAX) + 1); }), EINVAL);
    EXPECT_FALSE(sock.protocol().linger().first);

    sock.protocol().linger(true, 3);
    sock.terminate();                   // switches lingering off itself, so does not wait
    EXPECT_FALSE(sock.valid());
}

TEST(BSDSocketProtocol, TimestampBeforeAnyDatagram)
{
    UDPv4ClientSocketHandle sock;
    sock.protocol().bind(INet4Address("127.0.0.1:0"));
    EXPECT_EQ(errOf([&] { sock.protocol().timestamp(); }), ENOENT);
}

TEST(BSDSocketProtocol, TimestampIsTheArrivalOfTheLastDatagramRead)
{
    UDPv4ClientSocketHandle receiver;
    receiver.protocol().bind(INet4Address("127.0.0.1:0"));
    receiver.protocol().recordTimestamps();
    UDPv4ClientSocketHandle sender;

    // The system turns its recording on asynchronously, on the first socket to ask: an
    // early datagram may carry no stamp, and then the answer is the time of the question.
    // So a few rounds may go by; a socket that never reports arrivals fails them all.
    bool arrivalSeen = false;
    for (int round = 0; round < 20 && !arrivalSeen; ++round) {
        MicroTime beforeSend = now();
        sender.writeto(receiver.local(), std::string("stamp"));
        ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
        ::usleep(20000);
        MicroTime beforeRead = now();
        ASSERT_EQ(receiver.read(), "stamp");
        MicroTime stamp = microOf(receiver.protocol().timestamp());
        EXPECT_GE(stamp, beforeSend);
        arrivalSeen = stamp < beforeRead;
    }
    EXPECT_TRUE(arrivalSeen) << "timestamp() never reported a time before the read";
}

// A socket that never asked has no arrival times: the system answers with the time of
// the question, so no socket pays for a clock read per datagram that nobody wants.
TEST(BSDSocketProtocol, NoArrivalTimesUnlessAsked)
{
    UDPv4ClientSocketHandle receiver;
    receiver.protocol().bind(INet4Address("127.0.0.1:0"));
    UDPv4ClientSocketHandle sender;
    sender.writeto(receiver.local(), std::string("unasked"));
    ASSERT_TRUE(readableWithin(receiver.fd(), 5000));
    ::usleep(20000);
    MicroTime beforeRead = now();
    ASSERT_EQ(receiver.read(), "unasked");
    EXPECT_GE(microOf(receiver.protocol().timestamp()), beforeRead);
}

TEST(AddressableBSDSocketProtocol, ReuseaddrReadsBackAndShares)
{
    UDPv4ClientSocketHandle first;
    EXPECT_FALSE(first.protocol().reuseaddr());
    first.protocol().reuseaddr(true);
    EXPECT_TRUE(first.protocol().reuseaddr());
    first.protocol().bind(INet4Address("127.0.0.1:0"));

    UDPv4ClientSocketHandle unshared;
    EXPECT_EQ(errOf([&] { unshared.protocol().bind(first.local()); }), EADDRINUSE);

    UDPv4ClientSocketHandle shared;
    shared.protocol().reuseaddr(true);
    shared.protocol().bind(first.local());
    EXPECT_EQ(shared.local(), first.local());

    shared.protocol().reuseaddr(false);
    EXPECT_FALSE(shared.protocol().reuseaddr());
}

TEST(AddressableBSDSocketProtocol, ReuseportReadsBackAndShares)
{
    UDPv4ClientSocketHandle first;
    EXPECT_FALSE(first.protocol().reuseport());
    first.protocol().reuseport(true);
    EXPECT_TRUE(first.protocol().reuseport());
    first.protocol().bind(INet4Address("127.0.0.1:0"));

    // SO_REUSEADDR alone does not share with a socket that has only SO_REUSEPORT.
    UDPv4ClientSocketHandle other;
    other.protocol().reuseaddr(true);
    EXPECT_EQ(errOf([&] { other.protocol().bind(first.local()); }), EADDRINUSE);

    UDPv4ClientSocketHandle shared;
    shared.protocol().reuseport(true);
    shared.protocol().bind(first.local());
    EXPECT_EQ(shared.local(), first.local());
}
