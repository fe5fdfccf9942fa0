#ifndef LURKIT_WRITERS_HPP
#define LURKIT_WRITERS_HPP

// The threads that write the run's files, so that the thread which receives and formats
// never waits for the page cache.
//
// A file is a Lane: the receiving thread hands it Chunks (buffers of whole records, in
// the order they are to reach the file); a writer takes the lane's oldest chunk, writes
// it, and only then may a writer take its next one, so each file is written in order by
// one thread at a time. The threads share every lane: a small pool, not one per file.
//
// Memory is bounded for the whole run: chunks handed off and not yet written, with the
// written ones kept for reuse, hold at most cap() bytes, and a lane has at most
// perLane() chunks waiting. Beyond either the receiving thread waits in handOff() until a
// writer is done with one (the kernel then drops datagrams, and counts them, as it does
// for any slow reader; nothing is dropped in here). One chunk may always be in flight,
// however large its record, so nothing waits for ever.
//
// A write failure stops its lane: what was queued after it is never written, and the
// receiving thread learns of it from failure(), and in the loop through the callback of
// onFailure() (an eventfd), so that it can end the run in the thread that runs it.

#include "Socket/FileHandle.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lurkit {

    class Writers
    {
    public:
        // Whole records on their way to a file.
        struct Chunk
        {
            explicit Chunk(std::size_t capacity = standardCapacity);

            void grow(std::size_t atLeast);     ///< more room, keeping the bytes in it

            std::unique_ptr<char[]> bytes;      ///< left uninitialised: untouched pages cost nothing
            std::size_t capacity;
            std::size_t size = 0;               ///< bytes in use
            std::vector<std::size_t> ends;      ///< where each record ends, in order
        };
        using ChunkPtr = std::unique_ptr<Chunk>;
        // Writes a chunk to its file; returns 0, or the errno value that stopped the file.
        using Write = std::function<int(Chunk const &)>;

        class Lane;

        static std::size_t const standardCapacity = 128 * 1024;    ///< 64 KiB and room for a record
        static std::size_t const defaultCap = 8 << 20;              ///< bytes in flight, whole run
        static unsigned const defaultPerLane = 16;                  ///< chunks in flight, per file
        static unsigned const wakeBatch = 4;    ///< chunks queued on a lane that wake a writer

        static unsigned usableCores();  ///< the CPUs this process may run on
        // How many writer threads a run of that many files has on that many cores: none
        // on one core (the receiving thread writes), else one less than the cores, one
        // per file at most, four at most.
        static unsigned threadsFor(std::size_t files, unsigned cores = usableCores());

        explicit Writers(unsigned threads, std::size_t cap = defaultCap,
                         unsigned perLane = defaultPerLane);
        ~Writers();                     ///< waits until every lane is written out
        Writers(Writers const &) = delete;
        Writers & operator=(Writers const &) = delete;

        Lane & lane(Write write);       ///< a new file's lane, as long as the writers live
        ChunkPtr chunk();               ///< an empty chunk to fill, reused where one is kept
        // Queues chunk at the end of lane; waits while the bounds are reached. A stopped
        // lane takes nothing: the chunk is dropped. A writer is woken for it at once when
        // now is true or wakeBatch chunks wait; else by kick(), or by any wait for room
        // or for the writers.
        void handOff(Lane & lane, ChunkPtr chunk, bool now = true);
        void kick(Lane & lane);         ///< a writer woken for what lane has queued
        void drain(Lane & lane);        ///< waits until every chunk handed to lane is done
        void drainAll();                ///< the same for every lane
        int failure(Lane const & lane) const;    ///< the errno value that stopped lane, or 0
        void onFailure(std::function<void()> cb);   ///< cb runs in the loop after a lane stopped

        unsigned threads() const;
        std::size_t cap() const;
        unsigned perLane() const;
        std::size_t peakInFlight() const;   ///< the most bytes ever held in flight at once

    private:
        void run();
        void recycle(ChunkPtr chunk);   // with the lock held
        void wakeAll();                 // with the lock held: before waiting for the writers
        void woken(vorn::FileHandle, int);

        mutable std::mutex mutex_;
        std::condition_variable work_;  // a lane became ready, or the end
        std::condition_variable done_;  // a chunk was written
        std::deque<Lane *> ready_;      // lanes with a chunk queued and no writer on them
        std::vector<std::unique_ptr<Lane>> lanes_;
        std::vector<ChunkPtr> kept_;    // written chunks, for reuse
        std::size_t held_ = 0;          // bytes of chunks in flight and kept
        std::size_t inFlight_ = 0;      // bytes of chunks in flight
        std::size_t peak_ = 0;
        std::size_t cap_;
        unsigned perLane_;
        bool stop_ = false;
        std::vector<std::thread> threads_;
        std::unique_ptr<vorn::FileHandle> wakeup_;  // an eventfd: a lane stopped
        std::function<void()> onFailure_;
    };

    class Writers::Lane
    {
    public:
        explicit Lane(Write write);

    private:
        friend class Writers;

        Write write_;
        std::deque<ChunkPtr> queue_;    // handed off, not yet taken
        unsigned inFlight_ = 0;         // queued and being written
        bool busy_ = false;             // a writer has one of its chunks
        int error_ = 0;                 // what stopped it
    };

}

#endif
