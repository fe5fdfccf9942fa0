#include "Socket/DatagramBatch.hpp"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Socket/LoopbackUDP.test.hpp"
#include "Socket/PrivateNetwork.test.hpp"
#include "Socket/UDPSocketHandle.hpp"

using namespace vorn;
using loopback::errOf;
using loopback::readableWithin;

namespace {

    // Datagram number seq of a test: n bytes that differ from every other datagram's.
    std::string payload(unsigned seq, unsigned n)
    {
        std::string s(n, '\0');
        for (unsigned i = 0; i < n; ++i)
            s[i] = char((seq * 131 + i * 7) & 0xff);
        return s;
    }

    template <class Handle> struct Family;

    template <> struct Family<UDPv4ClientSocketHandle>
    {
        static INet4Address loopbackAny() { return INet4Address("127.0.0.1:0"); }
    };

    template <> struct Family<UDPv6ClientSocketHandle>
    {
        static INet6SocketAddress loopbackAny() { return INet6SocketAddress("[::1]:0"); }
    };

    // A receiver and a sender on the loopback address of Handle's family.
    template <class Handle>
    struct Pair
    {
        typedef typename Handle::Address Address;

        Pair()
        {
            rx.bind(Family<Handle>::loopbackAny());
            tx.bind(Family<Handle>::loopbackAny());
            to = rx.local();
        }

        void send(std::string const & data)
        {
            ASSERT_EQ(tx.writeto(to, data), data.size());
        }

        // Waits (bounded) until something is queued, then reads one batch.
        unsigned read(DatagramBatch & batch)
        {
            EXPECT_TRUE(readableWithin(rx.fd(), 2000));
            return rx.protocol().readBatch(batch);
        }

        Handle rx, tx;
        Address to;
    };

    std::int64_t ns(timespec const & t)
    {
        return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    std::int64_t realtimeNs()
    {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return ns(t);
    }

    // Whether datagrams get stamped as they arrive. The first socket of the system to ask
    // switches the receive clock on from a work queue, a moment later; until then the
    // system stamps a datagram as it is read.
    template <class Pair>
    bool receiveClockRunning(Pair & p)
    {
        DatagramBatch probe(1, 1);
        for (unsigned attempt = 0; attempt < 200; ++attempt) {
            p.send("");
            timespec pause = { 0, 1000000 };
            nanosleep(&pause, nullptr);
            std::int64_t const beforeRead = realtimeNs();
            if (p.read(probe) == 1 && probe[0].hasTimestamp()
                && ns(probe[0].timestamp()) < beforeRead)
                return true;
        }
        return false;
    }

    // Resident pages of this process.
    long residentPages()
    {
        std::ifstream statm("/proc/self/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        return resident;
    }

    // Floods sockets on purpose: only where nothing else shares the network.
    template <class Handle>
    class DatagramBatchTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            VORN_REQUIRE_PRIVATE_NETWORK();
        }
    };

    typedef ::testing::Types<UDPv4ClientSocketHandle, UDPv6ClientSocketHandle> Handles;

    typedef DatagramBatchTest<UDPv4ClientSocketHandle> DatagramBatch4;

}

TYPED_TEST_SUITE(DatagramBatchTest, Handles);

TYPED_TEST(DatagramBatchTest, OneCallTakesMixedSizesWholeInOrder)
{
    Pair<TypeParam> p;
    p.rx.rcvbuf(1 << 20);
    std::vector<unsigned> const sizes = { 0, 1, 60, 0, 1014, 1472, 9000, 65507, 100 };
    for (unsigned i = 0; i < sizes.size(); ++i)
        p.send(payload(i, sizes[i]));

    DatagramBatch batch(16);
    ASSERT_EQ(p.read(batch), sizes.size());
    ASSERT_EQ(batch.size(), sizes.size());
    for (unsigned i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        DatagramBatch::Datagram d = batch[i];
        EXPECT_EQ(std::string(d.data(), d.size()), payload(i, sizes[i]));
        EXPECT_EQ(d.length(), sizes[i]);
        EXPECT_FALSE(d.truncated());
        EXPECT_EQ(d.template sender<typename TypeParam::Address>(), p.tx.local());
        EXPECT_FALSE(d.hasTimestamp());
        EXPECT_EQ(d.drops(), 0u);
    }
    EXPECT_EQ(p.rx.protocol().readBatch(batch), 0u);
}

TYPED_TEST(DatagramBatchTest, EmptyQueueReturnsAtOnceOnABlockingSocket)
{
    Pair<TypeParam> p;
    ASSERT_TRUE(p.rx.blocking());
    DatagramBatch batch(8);
    EXPECT_EQ(p.rx.protocol().readBatch(batch), 0u);
    EXPECT_TRUE(batch.empty());

    // Reading the last datagram leaves an empty queue, not a stale batch.
    p.send("x");
    ASSERT_EQ(p.read(batch), 1u);
    EXPECT_EQ(p.rx.protocol().readBatch(batch), 0u);
    EXPECT_TRUE(batch.empty());
}

TEST_F(DatagramBatch4, PartialBatchesTakeTheRestInOrder)
{
    Pair<UDPv4ClientSocketHandle> p;
    for (unsigned i = 0; i < 10; ++i)
        p.send(payload(i, 20 + i));

    DatagramBatch batch(4, 64);
    unsigned seq = 0;
    for (unsigned expected : { 4u, 4u, 2u }) {
        ASSERT_EQ(p.read(batch), expected);
        for (unsigned i = 0; i < batch.size(); ++i, ++seq)
            EXPECT_EQ(std::string(batch[i].data(), batch[i].size()), payload(seq, 20 + seq));
    }
    EXPECT_EQ(p.rx.protocol().readBatch(batch), 0u);
}

// A read told to take at most some takes no more, and never none while one is queued.
TEST_F(DatagramBatch4, AReadTakesAtMostWhatItIsTold)
{
    Pair<UDPv4ClientSocketHandle> p;
    for (unsigned i = 0; i < 10; ++i)
        p.send(payload(i, 20 + i));

    DatagramBatch batch(4, 64);
    unsigned seq = 0;
    struct { unsigned most, taken; } const reads[] = { { 1, 1 }, { 0, 1 }, { 3, 3 }, { 9, 4 }, { 2, 1 } };
    for (auto const & r : reads) {
        SCOPED_TRACE(r.most);
        ASSERT_EQ(p.rx.protocol().readBatch(batch, r.most), r.taken);
        for (unsigned i = 0; i < batch.size(); ++i, ++seq)
            EXPECT_EQ(std::string(batch[i].data(), batch[i].size()), payload(seq, 20 + seq));
    }
    EXPECT_EQ(p.rx.protocol().readBatch(batch, 4), 0u);
}

TEST_F(DatagramBatch4, LongerThanItsSlotIsTruncatedWithItsRealLength)
{
    Pair<UDPv4ClientSocketHandle> p;
    p.send(payload(0, 1000));
    p.send(payload(1, 100));
    p.send(payload(2, 101));

    DatagramBatch batch(4, 100);
    ASSERT_EQ(p.read(batch), 3u);
    struct { unsigned length; bool truncated; } const expected[] = {
        { 1000, true }, { 100, false }, { 101, true } };
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(batch[i].length(), expected[i].length);
        EXPECT_EQ(batch[i].truncated(), expected[i].truncated);
        EXPECT_EQ(batch[i].size(), 100u);
        EXPECT_EQ(std::string(batch[i].data(), batch[i].size()), payload(i, 100));
    }
}

TEST_F(DatagramBatch4, TimestampsAreArrivalTimesInOrder)
{
    Pair<UDPv4ClientSocketHandle> p;
    EXPECT_FALSE(p.rx.protocol().rcvTimestamps());
    p.rx.protocol().rcvTimestamps(true);
    EXPECT_TRUE(p.rx.protocol().rcvTimestamps());
    ASSERT_TRUE(receiveClockRunning(p));

    std::int64_t const before = realtimeNs();
    for (unsigned i = 0; i < 5; ++i) {
        p.send(payload(i, 10));
        timespec pause = { 0, 2000000 };
        nanosleep(&pause, nullptr);
    }
    std::int64_t const after = realtimeNs();

    DatagramBatch batch(8, 16);
    ASSERT_EQ(p.read(batch), 5u);
    std::int64_t last = before;
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(batch[i].hasTimestamp());
        std::int64_t const t = ns(batch[i].timestamp());
        EXPECT_GE(t, last + (i ? 1000000 : 0));   // at least most of the pause apart
        EXPECT_LE(t, after);
        last = t;
    }

    p.rx.protocol().rcvTimestamps(false);
    p.send("late");
    ASSERT_EQ(p.read(batch), 1u);
    EXPECT_FALSE(batch[0].hasTimestamp());
    EXPECT_EQ(ns(batch[0].timestamp()), 0);
}

TEST_F(DatagramBatch4, DropCounterRisesAfterAnOverflow)
{
    Pair<UDPv4ClientSocketHandle> p;
    p.rx.rcvbuf(4096);          // the system's minimum: a few datagrams fill it
    EXPECT_FALSE(p.rx.protocol().rcvDropCount());
    p.rx.protocol().rcvDropCount(true);
    EXPECT_TRUE(p.rx.protocol().rcvDropCount());

    unsigned const sent = 200;
    for (unsigned i = 0; i < sent; ++i)
        p.send(payload(i, 1000));

    DatagramBatch batch(64, 1000);
    unsigned kept = 0;
    std::uint32_t counter = 0;
    while (unsigned n = p.rx.protocol().readBatch(batch)) {
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_GE(batch[i].drops(), counter);       // running, never falling
            counter = batch[i].drops();
        }
        kept += n;
    }
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, sent) << "the receive buffer did not overflow";

    // Queued after the drops, a datagram carries the count of all of them.
    p.send("after");
    ASSERT_EQ(p.read(batch), 1u);
    EXPECT_EQ(batch[0].drops(), sent - kept);
}

TEST_F(DatagramBatch4, SenderOfAnotherFamilyIsRefused)
{
    Pair<UDPv4ClientSocketHandle> p;
    p.send("v4");
    DatagramBatch batch(1, 16);
    ASSERT_EQ(p.read(batch), 1u);
    EXPECT_EQ(batch[0].senderAddr()->sa_family, AF_INET);
    EXPECT_EQ(errOf([&] { batch[0].sender<INet6SocketAddress>(); }), EAFNOSUPPORT);
}

TEST_F(DatagramBatch4, FailureThrowsAndLeavesTheBatchEmpty)
{
    Pair<UDPv4ClientSocketHandle> p;
    p.send("x");
    DatagramBatch batch(2, 16);
    ASSERT_EQ(p.read(batch), 1u);
    UDPv4ClientSocketHandle closed = p.rx;
    closed.terminate();
    EXPECT_EQ(errOf([&] { closed.protocol().readBatch(batch); }), EBADF);
    EXPECT_TRUE(batch.empty());
}

TEST(DatagramBatch, SlotsCommitNoMemoryUntilUsed)
{
    long const page = sysconf(_SC_PAGESIZE);
    long const before = residentPages();
    DatagramBatch batch(1024, DatagramBatch::MaxDatagram);     // 64 MiB of slots
    long const grown = (residentPages() - before) * page;
    EXPECT_EQ(batch.capacity(), 1024u);
    EXPECT_EQ(batch.slotSize(), 65535u);
    EXPECT_LT(grown, 16L << 20) << "the slots were written as they were allocated";
}

TEST_F(DatagramBatch4, WarmReadsAllocateNothing)
{
    Pair<UDPv4ClientSocketHandle> p;
    std::string const data = payload(0, 200);
    DatagramBatch batch(8, 256);
    p.send(data);
    ASSERT_EQ(p.read(batch), 1u);

    // Bytes in use on the heap (a sanitizer's allocator reports none; then this is moot).
    auto inUse = [] { struct mallinfo2 m = mallinfo2(); return m.uordblks + m.hblkhd; };
    std::size_t const before = inUse();
    unsigned taken = 0;
    for (unsigned round = 0; round < 50; ++round) {
        for (unsigned i = 0; i < 5; ++i)
            p.tx.writeto(p.to, data);
        taken += p.read(batch);
    }
    std::size_t const after = inUse();
    EXPECT_EQ(taken, 250u);
    EXPECT_EQ(after, before);
}
