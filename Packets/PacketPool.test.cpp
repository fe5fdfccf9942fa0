#include "Packets/PacketPool.hpp"

#include <gtest/gtest.h>
#include <set>
#include <vector>

#ifdef VORN_PACKETPOOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

    using vorn::impl::PacketPool;

    // Each test starts and ends with empty free lists.
    struct PacketPoolTest : ::testing::Test
    {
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

}

TEST_F(PacketPoolTest, ReusesFreedBlocksOfTheSameClass)
{
    std::vector<void *> first (allocate(200, 40));
    deallocate(first, 40);
    EXPECT_EQ(PacketPool::available(40), 200u);
    EXPECT_EQ(PacketPool::available(33), 200u);   // same 16-byte class
    EXPECT_EQ(PacketPool::available(32), 0u);
    std::vector<void *> second (allocate(200, 48));
    std::set<void *> freed (first.begin(), first.end());
    std::size_t reused (0);
    for (void * p : second)
        reused += freed.count(p);
#ifdef VORN_PACKETPOOL_ASAN
    // A quarantine of recent frees is never handed out again at once.
    EXPECT_GT(reused, 0u);
    EXPECT_LT(reused, 200u);
#else
    EXPECT_EQ(reused, 200u);
#endif
    deallocate(second, 48);
}

TEST_F(PacketPoolTest, KeepsABoundedNumberPerClass)
{
    std::vector<void *> v (allocate(PacketPool::keep + 10, 24));
    deallocate(v, 24);
    EXPECT_EQ(PacketPool::available(24), PacketPool::keep);
}

TEST_F(PacketPoolTest, LargeBlocksBypassThePool)
{
    std::size_t const n (PacketPool::granule * PacketPool::classes + 1);
    PacketPool::deallocate(PacketPool::allocate(n), n);
    EXPECT_EQ(PacketPool::available(n), 0u);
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
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(w.data(), storage);
    EXPECT_TRUE(PacketPool::takeBuffer().capacity() == 0);

    std::vector<unsigned char> big (PacketPool::keepBytes + 1);
    PacketPool::keepBuffer(big);
    EXPECT_EQ(big.size(), PacketPool::keepBytes + 1);
    EXPECT_TRUE(PacketPool::takeBuffer().capacity() == 0);
}

#ifdef VORN_PACKETPOOL_ASAN
TEST_F(PacketPoolTest, FreeBlocksArePoisoned)
{
    void * p (PacketPool::allocate(64));
    EXPECT_FALSE(__asan_address_is_poisoned(p));
    PacketPool::deallocate(p, 64);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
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
