#include "Packets/PacketPool.hpp"

#include "Utils/Assert.hpp"

#ifdef VORN_PACKETPOOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

static_assert((vorn::impl::PacketPool::keep & (vorn::impl::PacketPool::keep - 1)) == 0,
              "the free rings index by mask");

// What a thread's pool needs at its end, made by the first refill or buffer request of
// the thread, which every chain made or freed there passes through.
struct vorn::impl::PacketPoolThread
{
    std::vector<unsigned char> spare;
    ~PacketPoolThread() { PacketPool::closeThread(); }
};

namespace {

    // Not to be called once the thread's lists are closed: by then it is destroyed.
    vorn::impl::PacketPoolThread & thread() noexcept
    {
        static thread_local vorn::impl::PacketPoolThread t;
        return t;
    }

}

void * vorn::impl::PacketPool::refill(std::size_t c)
{
    if (!lists_[c].closed)
        thread();
    return ::operator new((c + 1) * granule);
}

void vorn::impl::PacketPool::closeThread() noexcept
{
    release();
    for (FreeList & l : lists_)
        l.closed = true;
}

void vorn::impl::PacketPool::overflow(void * p, std::size_t) noexcept
{
    ::operator delete(p);
}

std::size_t vorn::impl::PacketPool::available(std::size_t n)
{
    std::size_t c (sizeClass(n));
    return c < classes ? lists_[c].count : 0;
}

// A chain may still be freed by a destructor that runs after the thread's end: from
// then on nothing is kept.
std::vector<unsigned char> * vorn::impl::PacketPool::spare() noexcept
{
    return lists_[0].closed ? nullptr : &thread().spare;
}

std::vector<unsigned char> vorn::impl::PacketPool::takeBuffer() noexcept
{
    std::vector<unsigned char> * kept (spare());
    if (!kept)
        return std::vector<unsigned char>();
    std::vector<unsigned char> & s (*kept);
#ifdef VORN_PACKETPOOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(s.data(), s.capacity());
#endif
    return std::move(s);
}

void vorn::impl::PacketPool::keepBuffer(std::vector<unsigned char> & v) noexcept
{
    std::vector<unsigned char> * kept (spare());
    if (!kept)
        return;
    std::vector<unsigned char> & s (*kept);
    if (v.capacity() <= s.capacity() || v.capacity() > keepBytes)
        return;
#ifdef VORN_PACKETPOOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(s.data(), s.capacity());
#endif
    v.clear();
    s.swap(v);
#ifdef VORN_PACKETPOOL_ASAN
    ASAN_POISON_MEMORY_REGION(s.data(), s.capacity());
#endif
}

void vorn::impl::PacketPool::release()
{
    takeBuffer();
    for (std::size_t c = 0; c < classes; ++c) {
        FreeList & l (lists_[c]);
        for (; l.count; --l.count) {
            void * p (l.ring[l.first]);
            l.first = (l.first + 1) & (keep - 1);
            unpoison(p, c);
            ::operator delete(p);
        }
    }
}

#ifdef VORN_PACKETPOOL_ASAN

// A block already poisoned is on a free list: it is being freed a second time.
void vorn::impl::PacketPool::poison(void * p, std::size_t c) noexcept
{
    VORN_ASSERT(!__asan_address_is_poisoned(p), "pooled block freed twice");
    ASAN_POISON_MEMORY_REGION(p, (c + 1) * granule);
}

void vorn::impl::PacketPool::unpoison(void * p, std::size_t c) noexcept
{
    ASAN_UNPOISON_MEMORY_REGION(p, (c + 1) * granule);
}

#endif
