#include <new>

inline void * vorn::impl::PacketPool::allocate(std::size_t n)
{
    std::size_t c (sizeClass(n));
    if (c >= classes)
        return ::operator new(n);
    FreeList & l (lists_[c]);
    if (l.count <= quarantine)
        return refill(c);
    void * p (l.ring[l.first]);
    l.first = (l.first + 1) & (keep - 1);
    --l.count;
    unpoison(p, c);
    return p;
}

inline void vorn::impl::PacketPool::deallocate(void * p, std::size_t n) noexcept
{
    std::size_t c (sizeClass(n));
    if (c >= classes) {
        ::operator delete(p);
        return;
    }
    FreeList & l (lists_[c]);
    if (l.count == keep || l.closed) {
        overflow(p, c);
        return;
    }
    poison(p, c);
    l.ring[(l.first + l.count) & (keep - 1)] = p;
    ++l.count;
}

#ifndef VORN_PACKETPOOL_ASAN
inline void vorn::impl::PacketPool::poison(void *, std::size_t) noexcept {}
inline void vorn::impl::PacketPool::unpoison(void *, std::size_t) noexcept {}
#endif
