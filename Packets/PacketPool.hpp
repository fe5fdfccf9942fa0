#ifndef VORN_PACKETS_PACKETPOOL_HPP
#define VORN_PACKETS_PACKETPOOL_HPP

// Recycles the small fixed-size blocks every chain makes and drops again per frame: the
// chain object, the interpreters, their list nodes and counted-pointer control blocks.
// Blocks are kept on one free list per 16-byte size class, up to a bounded number per
// class; larger requests and blocks beyond that bound go straight to the heap.
//
// Per thread: each thread has free lists of its own, without locks, as packet chains have
// no concurrency of their own (a chain is used by one thread at a time; one moved to
// another thread gives its blocks to that thread's lists). A thread's free blocks go back
// to the heap when it ends; anything freed on it later goes straight there. The lists
// take about 130 KiB of each thread's thread-local storage. Every block is a heap
// allocation of its own and free blocks are held in rings outside them, so a leaked
// object stays visible to a leak checker.
// Under AddressSanitizer a free block is poisoned whole (a use after free is reported),
// freeing it twice is fatal, and a block is reused only after a quarantine of later
// frees of its class.
//
// The byte buffer of the chain freed last on a thread is kept as well (one per thread, up
// to `keepBytes`), so that its next chain copies its frame without a heap allocation;
// under AddressSanitizer its bytes are poisoned while it waits.

#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#  define VORN_PACKETPOOL_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define VORN_PACKETPOOL_ASAN 1
#  endif
#endif

namespace vorn {
namespace impl {

    struct PacketPoolThread;

    class PacketPool
    {
    public:
        static constexpr std::size_t granule = 16;      ///< size class step, in bytes
        static constexpr std::size_t classes = 16;      ///< pooled up to 256 bytes
        static constexpr std::size_t keep = 1024;       ///< free blocks kept per class (a power of 2)

        static void * allocate(std::size_t n);                  ///< n bytes, throws bad_alloc
        static void deallocate(void * p, std::size_t n) noexcept; ///< p from allocate(n)

        static constexpr std::size_t keepBytes = 65536; ///< largest byte buffer kept

        static std::size_t available(std::size_t n);   ///< free blocks of n's class, this thread's
        static void release();                          ///< gives this thread's free blocks back

        static std::vector<unsigned char> takeBuffer() noexcept;  ///< empty, maybe with capacity
        static void keepBuffer(std::vector<unsigned char> & v) noexcept;   ///< may take v's storage

    private:
#ifdef VORN_PACKETPOOL_ASAN
        static constexpr std::size_t quarantine = 64;   ///< later frees before a block is reused
#else
        static constexpr std::size_t quarantine = 0;
#endif
        // Oldest free block at `first`, handed out first. Closed once its thread has ended.
        struct FreeList { void * ring[keep]; std::size_t first; std::size_t count; bool closed; };

        static std::size_t sizeClass(std::size_t n) { return n ? (n - 1) / granule : 0; }
        static void * refill(std::size_t c);
        static void overflow(void * p, std::size_t c) noexcept;
        static void poison(void * p, std::size_t c) noexcept;
        static void unpoison(void * p, std::size_t c) noexcept;

        static void closeThread() noexcept;            ///< at its end: release, then keep nothing

        // Defined here, with no dynamic initialisation, so that no access needs a call.
        static inline thread_local FreeList lists_[classes] {};
        static std::vector<unsigned char> * spare() noexcept;   ///< null once the thread has ended

        friend struct PacketPoolThread;
    };

    // Standard allocator drawing from PacketPool, for the node-based containers and the
    // counted-pointer control blocks of a chain.
    template <class T>
    class PoolAllocator
    {
    public:
        typedef T value_type;

        PoolAllocator() noexcept {}
        template <class U> PoolAllocator(PoolAllocator<U> const &) noexcept {}

        T * allocate(std::size_t n) { return static_cast<T *>(PacketPool::allocate(n * sizeof(T))); }
        void deallocate(T * p, std::size_t n) noexcept { PacketPool::deallocate(p, n * sizeof(T)); }

        template <class U> bool operator==(PoolAllocator<U> const &) const noexcept { return true; }
        template <class U> bool operator!=(PoolAllocator<U> const &) const noexcept { return false; }
    };

}}

#include "Packets/PacketPool.inl"

#endif
