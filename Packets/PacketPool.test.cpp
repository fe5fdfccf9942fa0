/*
 * Exercises the block pool and its kept byte buffer through what a caller can observe: addresses
 * that come back, counts of free blocks, vector capacity, heap use and poisoning. The fixture
 * empties the calling thread's lists around a test, since they outlive it and would skew the next
 * count. Two tests work on a second thread and join it before the first thread checks the outcome.
 */
#include "Packets/PacketPool.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <set>
#include <thread>
#include <vector>

#ifdef VORN_PACKETPOOL_ASAN
#include <sanitizer/asan_interface.h>
// The sanitizers' allocator statistics; g++ ships no header for them.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

    using vorn::impl::PacketPool;

    // Each test starts and ends with empty free lists.
    struct PacketPoolTest : ::testing::Test
    {
        // Also drops the kept byte buffer, so capacity checks start from nothing kept.
        PacketPoolTest() { PacketPool::release(); }
        ~PacketPoolTest() override { PacketPool::release(); }

        std::vector<void *> allocate(std::size_t count, std::size_t n)
        {
            std::vector<void *> v;
            for (std::size_t i = 0; i < count; ++i)
                v.push_back(PacketPool::allocate(n));
            return v;
        }

        void deallocate(std::vector<void *> const & v, std::size_t n)
        {
            for (void * p : v)
                PacketPool::deallocate(p, n);
        }
    };

    // AddressSanitizer replaces malloc, so glibc's own statistics would miss its blocks there.
    std::size_t heapInUse()
    {
#ifdef VORN_PACKETPOOL_ASAN
        return __sanitizer_get_current_allocated_bytes();
#else
        return mallinfo2().uordblks;
#endif
    }

    // Made on a thread before its pool: destroyed after the pool's end, it frees then.
    struct FreedLate
    {
        // Thread-locals are destroyed in reverse order of construction, so the lists are closed by
        // now and these blocks go to the heap. The size must be the one the test allocated with,
        // as it selects the class.
        ~FreedLate()
        {
            for (void * p : blocks)
                PacketPool::deallocate(p, 200);
        }
        std::vector<void *> blocks;
    };

}

TEST_F(PacketPoolTest, ReusesFreedBlocksOfTheSameClass)
{
    std::vector<void *> first (allocate(200, 40));
    deallocate(first, 40);
    EXPECT_EQ(PacketPool::available(40), 200u);
    EXPECT_EQ(PacketPool::available(33), 200u);   // same 16-byte class
    EXPECT_EQ(PacketPool::available(32), 0u);
    // (48 - 1) / 16 is 2, as it is for 40, so the larger request may take these blocks.
    std::vector<void *> second (allocate(200, 48));
    std::set<void *> freed (first.begin(), first.end());
    std::size_t reused (0);
    for (void * p : second)
        reused += freed.count(p);
#ifdef VORN_PACKETPOOL_ASAN
    // A quarantine of recent frees is never handed out again at once.
    EXPECT_GT(reused, 0u);
    // The newest 64 blocks have fewer than 64 frees after them and stay held back.
    EXPECT_LT(reused, 200u);
#else
    EXPECT_EQ(reused, 200u);
#endif
    deallocate(second, 48);
}

TEST_F(PacketPoolTest, KeepsABoundedNumberPerClass)
{
    // Ten more than the ring holds: 1024 stay and the other 10 go to the heap.
    std::vector<void *> v (allocate(PacketPool::keep + 10, 24));
    deallocate(v, 24);
    EXPECT_EQ(PacketPool::available(24), PacketPool::keep);
}

TEST_F(PacketPoolTest, LargeBlocksBypassThePool)
{
    // 257 bytes give class 256 / 16 = 16, one past the last list; 256 bytes would still give 15.
    std::size_t const n (PacketPool::granule * PacketPool::classes + 1);
    PacketPool::deallocate(PacketPool::allocate(n), n);
    EXPECT_EQ(PacketPool::available(n), 0u);
    // Zero bytes share class 0 with 1 to 16 bytes, so the block shows up under available(1).
    void * zero (PacketPool::allocate(0));
    PacketPool::deallocate(zero, 0);
    EXPECT_EQ(PacketPool::available(1), 1u);
}

TEST_F(PacketPoolTest, KeepsOneByteBufferUpToItsLimit)
{
    std::vector<unsigned char> v (100, 7);
    unsigned char const * storage (v.data());
    PacketPool::keepBuffer(v);
    std::vector<unsigned char> w (PacketPool::takeBuffer());
    // Empty although 100 bytes went in: keepBuffer clears the vector before swapping its storage
    // in.
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.data(), storage);
    EXPECT_TRUE(PacketPool::takeBuffer().capacity() == 0);

    // One byte over the limit makes keepBuffer return before it clears, so the caller's bytes
    // stay.
    std::vector<unsigned char> big (PacketPool::keepBytes + 1);
    PacketPool::keepBuffer(big);
    EXPECT_EQ(big.size(), PacketPool::keepBytes + 1);
    EXPECT_TRUE(PacketPool::takeBuffer().capacity() == 0);
}

TEST_F(PacketPoolTest, EachThreadHasItsOwnLists)
{
    deallocate(allocate(10, 40), 40);
    std::vector<unsigned char> v (100);
    PacketPool::keepBuffer(v);
    std::thread([] {
        EXPECT_EQ(PacketPool::available(40), 0u);
        EXPECT_EQ(PacketPool::takeBuffer().capacity(), 0u);
        std::vector<void *> mine;
        for (int i = 0; i < 5; ++i)
            mine.push_back(PacketPool::allocate(40));
        for (void * p : mine)
            PacketPool::deallocate(p, 40);
        EXPECT_EQ(PacketPool::available(40), 5u);
    }).join();
    EXPECT_EQ(PacketPool::available(40), 10u);
    EXPECT_GE(PacketPool::takeBuffer().capacity(), 100u);
}

// A thread's free blocks and buffer go back to the heap when it ends, and so do blocks
// freed on it later still, by a destructor that runs after the pool's end.
TEST_F(PacketPoolTest, AThreadsBlocksGoBackWhenItEnds)
{
    std::size_t const n = 200;
    std::size_t const before = heapInUse();
    std::thread([] {
        // Must come before the first allocate, whose refill constructs the pool's thread object;
        // the other way round this would be destroyed while the lists are still open.
        static thread_local FreedLate late;
        for (std::size_t i = 0; i < PacketPool::keep / 2; ++i)
            late.blocks.push_back(PacketPool::allocate(n));
        std::vector<void *> kept;
        for (std::size_t i = 0; i < PacketPool::keep / 2; ++i)
            kept.push_back(PacketPool::allocate(n));
        for (void * p : kept)
            PacketPool::deallocate(p, n);
        std::vector<unsigned char> v (PacketPool::keepBytes);
        PacketPool::keepBuffer(v);
        EXPECT_EQ(PacketPool::available(n), PacketPool::keep / 2);
    }).join();
    // The thread held keep * 200 bytes in blocks and a 64 KiB buffer: about 270 KiB.
    EXPECT_LT(heapInUse(), before + 32768);
}

#ifdef VORN_PACKETPOOL_ASAN
TEST_F(PacketPoolTest, FreeBlocksArePoisoned)
{
    void * p (PacketPool::allocate(64));
    EXPECT_FALSE(__asan_address_is_poisoned(p));
    PacketPool::deallocate(p, 64);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    // The last byte of the 64-byte block: poisoning covers the whole class size, (3 + 1) * 16.
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char *>(p) + 63));

    std::vector<unsigned char> v (100);
    unsigned char * bytes (v.data());
    PacketPool::keepBuffer(v);
    EXPECT_TRUE(__asan_address_is_poisoned(bytes));
    std::vector<unsigned char> w (PacketPool::takeBuffer());
    EXPECT_FALSE(__asan_address_is_poisoned(bytes));
}

TEST_F(PacketPoolTest, FreeingTwiceIsFatal)
{
    EXPECT_DEATH({
        void * p (PacketPool::allocate(64));
        PacketPool::deallocate(p, 64);
        PacketPool::deallocate(p, 64);
    }, "");
}
#endif
