/*
 * Checks the writer pool through its public calls: the thread count, order within a lane, the
 * memory bounds, a failing lane and delayed wakeups. chunkOf() makes one-record chunks, and Sink
 * stands in for a file, collecting what its lane writes and noting overlapping calls. The tests
 * drain before they compare the text, since until then a writer may still be appending to it.
 */
#include "Examples/Lurkit/Writers.hpp"

#include "Scheduler/Scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

    using lurkit::Writers;

    // Grows the chunk only for text beyond its capacity, and marks the whole text as a single
    // record.
    Writers::ChunkPtr chunkOf(Writers & w, std::string const & text)
    {
        Writers::ChunkPtr c = w.chunk();
        if (c->capacity < text.size())
            c->grow(text.size());
        std::memcpy(c->bytes.get(), text.data(), text.size());
        c->size = text.size();
        c->ends.push_back(text.size());
        return c;
    }

    // What a lane's writes made, and whether two writers ever had it at once.
    struct Sink
    {
        std::string written;
        std::atomic<bool> busy{ false };
        std::atomic<bool> overlapped{ false };
        std::atomic<unsigned> calls{ 0 };

        Writers::Write write(int failAt = 0)
        {
            return [this, failAt](Writers::Chunk const & c) {
                // exchange() returns the old value: true means another write of this lane has not
                // finished.
                if (busy.exchange(true))
                    overlapped = true;
                unsigned const n = ++calls;
                // Calls count from 1, so write(3) fails on the third chunk only, and the default 0
                // never fails.
                if (failAt && n == unsigned(failAt)) {
                    busy = false;
                    return ENOSPC;
                }
                written.append(c.bytes.get(), c.size);
                busy = false;
                return 0;
            };
        }
    };

}

TEST(Writers, threadsFromTheCoresAndFiles)
{
    struct Case { std::size_t files; unsigned cores; unsigned threads; };
    // For 128 files on 3 cores the least of 2, 128 and 4 is 2; on 15 cores the limit of 4 decides.
    for (Case const & c : { Case{ 2, 1, 0 }, Case{ 2, 2, 1 }, Case{ 2, 15, 2 }, Case{ 128, 15, 4 },
                            Case{ 128, 3, 2 }, Case{ 0, 8, 0 }, Case{ 1, 8, 1 } }) {
        SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.cores) + " cores");
        EXPECT_EQ(c.threads, Writers::threadsFor(c.files, c.cores));
    }
    EXPECT_LE(1u, Writers::usableCores());
}

TEST(Writers, eachLaneInOrderByOneWriterAtATime)
{
    // With 0 threads handOff() writes in this thread, and the same order must come out.
    for (unsigned threads : { 0u, 1u, 3u }) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // Sized once and declared before the writers: each write function keeps a pointer to its
        // Sink, which must neither move nor go first.
        std::vector<Sink> sinks(4);
        std::vector<std::string> expected(sinks.size());
        {
            // Four lanes of at most 2 chunks make 8 in flight, under the cap of 16, so here it is
            // the lane bound that makes handOff() wait.
            Writers w(threads, 16 * Writers::standardCapacity, 2);
            std::vector<Writers::Lane *> lanes;
            for (Sink & s : sinks)
                lanes.push_back(&w.lane(s.write()));
            for (int k = 0; k < 300; ++k) {
                std::size_t const l = std::size_t(k) % lanes.size();
                std::string const text = "chunk " + std::to_string(k) + "\n";
                expected[l] += text;
                w.handOff(*lanes[l], chunkOf(w, text));
            }
            w.drainAll();
            for (std::size_t l = 0; l < sinks.size(); ++l) {
                EXPECT_EQ(expected[l], sinks[l].written);
                EXPECT_FALSE(sinks[l].overlapped);
            }
            EXPECT_LE(w.peakInFlight(), w.cap());
        }
    }
}

TEST(Writers, waitsInsteadOfHoldingMoreThanTheBounds)
{
    unsigned const perLane = 2;
    // Two lanes could hold 4 chunks, but the cap has room for 3: both bounds come into play.
    Writers w(2, 3 * Writers::standardCapacity, perLane);
    std::atomic<unsigned> finished{ 0 };
    std::string written;
    Writers::Lane & lane = w.lane([&](Writers::Chunk const & c) {
        written.append(c.bytes.get(), c.size);
        // A slow disk: the hand-offs catch up with the writer.
        volatile unsigned spin = 0;
        for (unsigned k = 0; k < 200000; ++k)
            spin = spin + k;
        // Raised before the writer gives the chunk's room back, so the chunks not yet finished
        // never exceed those the lane counts in flight.
        ++finished;
        return 0;
    });
    Sink other;
    Writers::Lane & second = w.lane(other.write());
    std::string expected;
    for (unsigned k = 0; k < 50; ++k) {
        std::string const text = std::to_string(k) + ";";
        expected += text;
        w.handOff(lane, chunkOf(w, text));
        // Returned: the lane has room for what it was given.
        EXPECT_LE(k + 1 - finished, perLane);
        w.handOff(second, chunkOf(w, text));
    }
    // Checked before the huge chunk, which lifts the peak above the cap.
    EXPECT_LE(w.peakInFlight(), w.cap());
    // A chunk larger than every bound still goes through, alone.
    std::string const huge(4 * Writers::standardCapacity, 'h');
    w.handOff(lane, chunkOf(w, huge));
    w.drainAll();
    EXPECT_EQ(expected + huge, written);
    EXPECT_EQ(expected, other.written);
    // The peak counts capacity: doubling 131072 twice gives 524288, exactly the size of the text,
    // and nothing else was in flight beside it.
    EXPECT_EQ(huge.size(), w.peakInFlight());
}

TEST(Writers, aFailureStopsItsLaneAloneAndWakesTheLoop)
{
    Writers w(2);
    Sink failing, fine;
    Writers::Lane & bad = w.lane(failing.write(3));
    Writers::Lane & good = w.lane(fine.write());
    vorn::Scheduler & s = vorn::Scheduler::instance();
    bool woken = false;
    // Set before the first hand-off, so that the descriptor exists when the third write fails.
    w.onFailure([&] { woken = true; s.terminate(); });
    std::string expected;
    for (int k = 0; k < 10; ++k) {
        // Chunks 0 and 1 are written, chunk 2 is the third call and fails, and the rest are
        // discarded.
        std::string const text = std::to_string(k) + "\n";
        if (k < 2)
            expected += text;
        w.handOff(bad, chunkOf(w, text));
        w.handOff(good, chunkOf(w, text));
    }
    // Bounded: the test fails instead of hanging should the wakeup never come.
    vorn::Scheduler::TimerId const guard = s.timeout(10000, [&s] { s.terminate(); });
    // The failure may come before the loop runs: the eventfd stays readable until it is read, so
    // the ring is not lost.
    s.process();
    s.cancel(guard);
    EXPECT_TRUE(woken);
    w.drainAll();
    EXPECT_EQ(ENOSPC, w.failure(bad));
    EXPECT_EQ(0, w.failure(good));
    EXPECT_EQ(expected, failing.written);
    EXPECT_EQ(3u, failing.calls) << "written after the failure";
    EXPECT_EQ(10u, fine.calls);
    // A stopped lane drops what it is handed, so the count of calls stays at 3.
    w.handOff(bad, chunkOf(w, "late\n"));
    w.drainAll();
    EXPECT_EQ(3u, failing.calls);
}

TEST(Writers, aChunkLeftToWaitForOthersIsWrittenByTheNextWaitOrKick)
{
    Writers w(2);
    Sink s;
    Writers::Lane & lane = w.lane(s.write());
    // One chunk is below wakeBatch and now is false, so handOff() notifies no writer; drain() does
    // that before it waits.
    w.handOff(lane, chunkOf(w, "one\n"), false);
    w.drain(lane);
    EXPECT_EQ("one\n", s.written);
    w.handOff(lane, chunkOf(w, "two\n"), false);
    w.kick(lane);
    w.drainAll();
    EXPECT_EQ("one\ntwo\n", s.written);
}
