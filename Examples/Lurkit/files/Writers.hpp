#ifndef LURKIT_FILES_WRITERS_HPP
#define LURKIT_FILES_WRITERS_HPP

// The threads that write the run's files, and render their records, so that the
// thread which receives never waits for the page cache, nor formats.
//
// A file is a Lane: the receiving thread hands it Chunks (buffers of whole records, in
// the order they are to reach the file); a writer takes the lane's oldest chunk, writes
// it, and only then may a writer take its next one, so each file is written in order by
// one thread at a time. The threads share every lane: a small pool, not one per file.
//
// A lane may render: its records are handed off as given (a compact form, cheap to
// make, in chunks of 32 KiB) and turned into the bytes of the file by render, a chunk at
// a time, by any writer, the next few chunks of a lane at once; each is written once it
// is rendered and those before it are written. So one busy file spreads over the
// writers. While the receiving thread waits for room it renders too: on two cores the
// one writer would otherwise do all of it. While a lane keeps up (caughtUp()), the
// receiving thread may render a chunk itself and hand it off rendered: at small records
// handing them over costs more than rendering them where they are.
//
// Memory is bounded for the whole run, by kind: chunks handed off and not yet written
// or rendered (those handed off rendered included) hold at most cap() bytes (and a lane has at most perLane() of them);
// rendered ones waiting for their turn a quarter of that, beyond which only each lane's
// next chunk is rendered; written ones kept for reuse another quarter. So the run holds
// at most 1.5 cap(), and a chunk for each writer while it renders. Beyond cap() the
// receiving thread waits in handOff() until a writer is done with one (the kernel then
// drops datagrams, and counts them, as it does for any slow reader; nothing is dropped
// in here). One chunk may always be in flight, however large its record, so nothing
// waits for ever.
//
// A lane may be one that drops (standard output, whose reader may stop reading): it takes
// half of cap() at most, so the other files keep room. Beyond that the receiving thread
// waits for it only while it moves (finished a chunk within dropAfterMs); a chunk handed
// off to a lane that stands still is dropped, its records counted, and the next chunk it
// takes carries the count (unwrittenBefore) for a mark. Its write may say EAGAIN: nothing could go now;
// the chunk stays first in its lane and is tried again shortly, so the writers go on
// with the other lanes meanwhile. Waiting for the writers (drain(), drainAll()) waits
// for such a lane only until it has made no progress for stallLimitMs: then it stops,
// as after a failure, with EPIPE, the reader counted as gone; drainAll(false) does not
// wait for it at all.
//
// A write failure stops its lane: what was queued after it is never written, and the
// receiving thread learns of it from failure(), and in the loop through the callback of
// onFailure() (an eventfd), so that it can end the run in the thread that runs it.

#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string_view>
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
            // Per record, whose it is (an OutputFile's tally), or none: counted once written,
            // so the counts travel with the records and nothing else keeps them.
            std::vector<std::uint32_t> owners;
            std::uint64_t unwrittenBefore = 0;  ///< records its lane dropped just before it
        };
        using ChunkPtr = std::unique_ptr<Chunk>;
        // Writes a chunk to its file; returns 0, or the errno value that stopped the file.
        using Write = std::function<int(Chunk const &)>;
        // Writes one record, as it was given, to out as the file is to hold it.
        using Render = void (*)(std::string_view record, std::ostream & out);

        class Buffer;
        class Lane;

        static std::size_t const standardCapacity = 128 * 1024;    ///< 64 KiB and room for a record
        static std::size_t const givenCapacity = 32 * 1024;         ///< records yet to be rendered
        static std::size_t const defaultCap = 8 << 20;              ///< bytes given in flight, whole run
        static unsigned const defaultPerLane = 512;                 ///< chunks in flight, per file
        static unsigned const wakeBatch = 4;    ///< chunks queued on a lane that wake a writer
        static std::size_t const maxKept = 1 << 20;     ///< the largest chunk kept for reuse
        static constexpr unsigned dropAfterMs = 250;        ///< a lane that drops, still for that long, drops
        static constexpr unsigned stallLimitMs = 2000;      ///< a lane that drops is waited for without progress
        static constexpr unsigned retryMs = 20;             ///< a lane that said EAGAIN is tried again after

        static unsigned usableCores();  ///< the CPUs this process may run on
        // How many writer threads a run of that many files has on that many cores: none
        // on one core or without files (the receiving thread writes), else one less than
        // the cores, four at most.
        static unsigned threadsFor(std::size_t files, unsigned cores = usableCores());

        explicit Writers(unsigned threads, std::size_t cap = defaultCap,
                         unsigned perLane = defaultPerLane);
        ~Writers();                     ///< waits until every lane is written out
        Writers(Writers const &) = delete;
        Writers & operator=(Writers const &) = delete;

        // A new file's lane, as long as the writers live; with render, one that renders;
        // with drops, one that drops rather than wait.
        Lane & lane(Write write, Render render = nullptr, bool drops = false);
        // An empty chunk of that size, reused where one is kept.
        ChunkPtr chunk(std::size_t capacity = standardCapacity);
        ChunkPtr larger(std::size_t atLeast);   ///< a kept empty chunk that large, or null
        void keep(ChunkPtr chunk);      ///< a chunk no longer needed, kept for reuse if there is room
        // Queues chunk at the end of lane; waits while the bounds are reached. A stopped
        // lane takes nothing: the chunk is dropped. A writer is woken for it at once when
        // now is true or wakeBatch chunks wait; else by kick(), or by any wait for room
        // or for the writers. rendered: a chunk of a lane that renders, rendered already
        // by the caller (its room counts as a given one's), only to be written.
        void handOff(Lane & lane, ChunkPtr chunk, bool now = true, bool rendered = false);
        // Whether lane keeps up: nothing of it waits to be rendered, and no more than
        // 2 wakeBatch chunks to be written; the caller may then render its next one itself.
        bool caughtUp(Lane const & lane) const;
        void kick(Lane & lane);         ///< a writer woken for what lane has queued
        void drain(Lane & lane);        ///< waits until every chunk handed to lane is done
        void drainAll(bool dropping = true);    ///< the same for every lane; false: but those that drop
        bool drainAllFor(std::chrono::milliseconds limit);  ///< drainAll(), waiting limit at most; false: not done
        std::uint64_t unwritten(Lane const & lane) const;   ///< records lane dropped so far
        int failure(Lane const & lane) const;    ///< the errno value that stopped lane, or 0
        void onFailure(std::function<void()> cb);   ///< cb runs in the loop after a lane stopped
        void onFailure(std::function<void()> cb, vorn::Scheduler & loop);  ///< the same, in loop

        unsigned threads() const;
        std::size_t cap() const;
        unsigned perLane() const;
        std::size_t peakInFlight() const;   ///< the most bytes ever held in flight at once

        // The records of [data, data + ends.back()), ending at ends, rendered into out
        // (filled from its start, grown as needed, from pool's kept chunks if given).
        static void render(Render render, char const * data, std::vector<std::size_t> const & ends,
                           ChunkPtr & out, Writers * pool = nullptr);

    private:
        struct Entry;

        void run();
        void renderOne(std::unique_lock<std::mutex> & lock);    // the next chunk of the oldest lane listed
        void list(Lane & lane);         // with the lock held: lane listed if it has a chunk to render
        void writeOne(std::unique_lock<std::mutex> & lock);     // the oldest ready lane's next chunk
        void stop(Lane & lane, int err);    // with the lock held: lane failed with err
        void recycle(ChunkPtr chunk);   // with the lock held: kept, or to be released
        void release(std::unique_lock<std::mutex> & lock);  // frees what recycle() let go, unlocked
        void wakeAll();                 // with the lock held: before waiting for the writers
        // With the lock held: whether lane is done, or a lane that drops stalled so long it
        // is stopped now.
        bool settled(Lane & lane);
        bool allSettled(bool dropping); // with the lock held: settled() of every lane, or all but those that drop
        void retry();                   // with the lock held: the lanes that said EAGAIN, ready again
        void woken(vorn::FileHandle, int);

        mutable std::mutex mutex_;
        std::condition_variable work_;  // a lane became ready, or the end
        std::condition_variable done_;  // a chunk was written
        std::deque<Lane *> ready_;      // lanes whose next chunk is rendered, with no writer on them
        std::deque<Lane *> renderable_; // lanes with a chunk to render within their next few
        std::vector<Lane *> waiting_;   // lanes whose write said EAGAIN, to try again
        std::chrono::steady_clock::time_point retryAt_;    // when waiting_ is tried again
        std::vector<std::unique_ptr<Lane>> lanes_;
        std::vector<ChunkPtr> kept_;    // written chunks, for reuse, oldest first
        std::vector<ChunkPtr> dropped_; // let go, to be freed once the lock is released
        std::size_t held_ = 0;          // bytes of given chunks in flight
        std::size_t keptBytes_ = 0;     // bytes of kept chunks
        std::size_t inFlight_ = 0;      // bytes of chunks in flight, given or rendered
        std::size_t rendered_ = 0;      // bytes of rendered chunks in flight, or being rendered
        std::size_t peak_ = 0;
        std::size_t cap_;
        unsigned perLane_;
        std::size_t renderAhead_;       // chunks of a lane rendered ahead of its writes, at most
        bool stop_ = false;
        std::vector<std::thread> threads_;
        std::unique_ptr<vorn::FileHandle> wakeup_;  // an eventfd: a lane stopped
        vorn::Scheduler::Registration wakeupRegistration_;  // of wakeup_, in the loop
        std::function<void()> onFailure_;
    };

    // A chunk filled through a stream or directly: grows instead of overflowing, into a larger kept
    // chunk of a pool where it has one (a kept chunk has its pages already).
    class Writers::Buffer : public std::streambuf
    {
    public:
        explicit Buffer(ChunkPtr chunk = std::make_unique<Chunk>());

        char const * data() const;
        std::size_t size() const;       ///< bytes buffered
        void drop(std::size_t n);       ///< forgets the first n bytes
        // The first n bytes as a chunk of their own; fresh holds the rest and goes on.
        ChunkPtr take(std::size_t n, ChunkPtr fresh);
        ChunkPtr release();             ///< the chunk, its size set; the buffer is done with
        void growFrom(Writers * pool);  ///< larger chunks come from pool's kept ones; null: new

        // The plain way in, for the receiving thread: room for n more bytes, at the
        // pointer returned, then commit() with where what was written there ends.
        char * reserve(std::size_t n);
        void commit(char * end);        ///< end within what reserve() gave
        void put(void const * data, std::size_t n);     ///< reserve(), copy, commit()

    private:
        int_type overflow(int_type c) override;
        void grow(std::size_t atLeast); // a chunk of at least that capacity, the bytes kept
        void use(ChunkPtr chunk, std::size_t size);

        ChunkPtr chunk_;
        Writers * pool_ = nullptr;
    };

    // A chunk in its lane: as given, or rendered.
    struct Writers::Entry
    {
        ChunkPtr chunk;
        bool given;                     // as handed off: its room counts against cap()
        bool rendered;                  // ready to be written
        std::size_t charged;            // on its lane's share (a lane that drops)
    };

    class Writers::Lane
    {
    public:
        Lane(Write write, Render render, bool drops);

    private:
        friend class Writers;

        Write write_;
        Render render_;
        bool drops_;
        std::uint64_t dropped_ = 0;     // records dropped since it last took a chunk
        std::uint64_t unwritten_ = 0;   // records dropped in all
        std::size_t held_ = 0;          // room its chunks in flight take (a lane that drops)
        std::chrono::steady_clock::time_point progress_;   // when it last finished a chunk
        // Handed off, not yet taken; only the oldest leaves, and only once rendered, so a
        // renderer's Entry stays where it is (a deque keeps its elements at either end).
        std::deque<Entry> queue_;
        std::size_t renderNext_ = 0;    // the first of queue_ no writer has begun to render
        bool listed_ = false;           // in renderable_
        unsigned inFlight_ = 0;         // queued and being written
        bool busy_ = false;             // a writer has one of its chunks
        int error_ = 0;                 // what stopped it
    };

}

#endif
