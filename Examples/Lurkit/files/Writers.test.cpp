/*
 * Drives the writer pool from one handing-off thread, with in-memory sinks and small lambdas
 * standing where files would be, and compares what reached each lane with what was handed to it.
 * Helpers build chunks of whole records; a lane's write function appends them to a plain string or
 * counts them, which works because one lane is never written by two threads at once. Results are
 * read only after a wait for the writers, so no write still runs beside the checks. Several tests
 * repeat with 0, 1 and 3 threads, since with none the handing-off thread does the work itself.
 */
#include "Examples/Lurkit/files/Writers.hpp"

#include "Scheduler/Scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

    using lurkit::Writers;

    // The whole text becomes a single record, so ends gets one entry, equal to size: "one\n" gives
    // size 4 and ends { 4 }.
    Writers::ChunkPtr chunkOf(Writers & w, std::string const & text)
    {
        Writers::ChunkPtr c = w.chunk();
        // The copy below does not check bounds, so a text beyond the chunk's capacity needs the
        // larger buffer first.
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
        // Has no lock: the lane's one-writer-at-a-time rule guards it, and tests read it after
        // draining.
        std::string written;
        std::atomic<bool> busy{ false };
        std::atomic<bool> overlapped{ false };
        std::atomic<unsigned> calls{ 0 };

        // failAt counts calls from 1, and 0 means never fail. With 3, calls 1 and 2 append their
        // chunk and call 3 returns ENOSPC without appending. The function keeps a pointer to this
        // sink, so the sink must stay in place for as long as its lane may write.
        Writers::Write write(int failAt = 0)
        {
            return [this, failAt](Writers::Chunk const & c) {
                // exchange() returns the former value, so true means another call has entered and
                // not yet left.
                if (busy.exchange(true))
                    overlapped = true;
                unsigned const n = ++calls;
                if (failAt && n == unsigned(failAt)) {
                    // Cleared on the failing path too, or a later call would be taken for an
                    // overlap.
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
    // The result is one less than the cores, at most 4: 3 cores give 2, 15 give 4. The number of
    // files matters only when it is 0; a single file on 8 cores still gets 4.
    for (Case const & c : { Case{ 2, 1, 0 }, Case{ 2, 2, 1 }, Case{ 2, 15, 4 }, Case{ 128, 15, 4 },
                            Case{ 128, 3, 2 }, Case{ 0, 8, 0 }, Case{ 1, 8, 4 } }) {
        SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.cores) + " cores");
        EXPECT_EQ(c.threads, Writers::threadsFor(c.files, c.cores));
    }
    EXPECT_LE(1u, Writers::usableCores());
}

TEST(Writers, eachLaneInOrderByOneWriterAtATime)
{
    for (unsigned threads : { 0u, 1u, 3u }) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // Sized once and never grown: a Sink holds atomics and cannot be moved, and the lanes keep
        // pointers into this vector. It is declared outside the inner block so that it outlives
        // the Writers.
        std::vector<Sink> sinks(4);
        std::vector<std::string> expected(sinks.size());
        {
            // Four lanes of two standard chunks make eight at most, half of the cap, so here the
            // per-lane limit is what makes handOff() wait.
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
    // Two lanes of two chunks could want four, but the cap has room for three, so both bounds come
    // into play.
    Writers w(2, 3 * Writers::standardCapacity, perLane);
    std::atomic<unsigned> finished{ 0 };
    std::string written;
    Writers::Lane & lane = w.lane([&](Writers::Chunk const & c) {
        written.append(c.bytes.get(), c.size);
        // A slow disk: the hand-offs catch up with the writer.
        volatile unsigned spin = 0;
        for (unsigned k = 0; k < 200000; ++k)
            spin = spin + k;
        // Counted inside the write, before the pool can regard the chunk as done. A chunk that no
        // longer takes room in the lane is therefore already in finished, which the check after
        // handOff() relies on.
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
    // Checked before the huge chunk goes in, as that one alone exceeds the cap.
    EXPECT_LE(w.peakInFlight(), w.cap());
    // A chunk larger than every bound still goes through, alone.
    std::string const huge(4 * Writers::standardCapacity, 'h');
    // 4 * 128 KiB against a cap of 3 * 128 KiB: it is let through only once nothing else is in
    // flight.
    w.handOff(lane, chunkOf(w, huge));
    // Also needed before returning: the lambda refers to locals declared after w, which are
    // destroyed before it.
    w.drainAll();
    EXPECT_EQ(expected + huge, written);
    EXPECT_EQ(expected, other.written);
    // Exactly the huge chunk's size, 524288 bytes; anything in flight beside it would have made
    // the peak higher.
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
    // Set before the first hand-off, so the failure cannot come before its callback. The callback
    // runs in the loop, that is in this thread inside process(), so woken need not be atomic.
    w.onFailure([&] { woken = true; s.terminate(); }, s);
    std::string expected;
    for (int k = 0; k < 10; ++k) {
        std::string const text = std::to_string(k) + "\n";
        if (k < 2)
            expected += text;
        w.handOff(bad, chunkOf(w, text));
        w.handOff(good, chunkOf(w, text));
    }
    // Bounded: the test fails instead of hanging should the wakeup never come.
    vorn::Scheduler::TimerId const guard = s.timeout(10000, [&s] { s.terminate(); });
    s.process();
    // The scheduler is a shared instance: a guard left pending could end the loop of a later user.
    s.cancel(guard);
    EXPECT_TRUE(woken);
    w.drainAll();
    EXPECT_EQ(ENOSPC, w.failure(bad));
    EXPECT_EQ(0, w.failure(good));
    EXPECT_EQ(expected, failing.written);
    // Two writes that succeed and the one that fails; chunks 4 to 10 never reach the write
    // function.
    EXPECT_EQ(3u, failing.calls) << "written after the failure";
    EXPECT_EQ(10u, fine.calls);
    w.handOff(bad, chunkOf(w, "late\n"));
    w.drainAll();
    EXPECT_EQ(3u, failing.calls);
}

TEST(Writers, aChunkLeftToWaitForOthersIsWrittenByTheNextWaitOrKick)
{
    Writers w(2);
    Sink s;
    Writers::Lane & lane = w.lane(s.write());
    // One chunk is fewer than wakeBatch and now is false, so handOff() wakes nobody for it;
    // drain() has to.
    w.handOff(lane, chunkOf(w, "one\n"), false);
    w.drain(lane);
    EXPECT_EQ("one\n", s.written);
    w.handOff(lane, chunkOf(w, "two\n"), false);
    w.kick(lane);
    w.drainAll();
    EXPECT_EQ("one\ntwo\n", s.written);
}

namespace {

    // Renders a record "n" as n copies of itself, in brackets, slowly enough that the
    // writers overlap.
    std::atomic<unsigned> renderSpin{ 20000 };

    // The record must be a decimal number, or stoul() throws. "3" becomes "[333]\n", 6 bytes, so a
    // test can work out the output's size from its input.
    void repeated(std::string_view record, std::ostream & os)
    {
        volatile unsigned spin = 0;
        for (unsigned k = 0; k < renderSpin; ++k)
            spin = spin + k;
        unsigned const n = unsigned(std::stoul(std::string(record)));
        os << '[';
        for (unsigned k = 0; k < n; ++k)
            os << record;
        os << "]\n";
    }

    // Renders a record as itself once another render runs beside it (10 s at most).
    std::atomic<unsigned> inside{ 0 };
    // Stays true once set, so the render that is still waiting gets out even after the other has
    // left and inside is back to 1.
    std::atomic<bool> met{ false };

    void meeting(std::string_view record, std::ostream & os)
    {
        ++inside;
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The deadline turns renders that never overlap into a failed check instead of a hang.
        while (!met && inside < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // Has to come before inside is decremented, or the other render could miss the meeting.
        if (inside >= 2)
            met = true;
        os << record;
        --inside;
    }

    void unrenderable(std::string_view, std::ostream &)
    {
        // Expected to surface as ENOMEM in the lane's failure().
        throw std::bad_alloc();
    }

    // A chunk of the given records, as a sink gives them to a rendering lane.
    Writers::ChunkPtr givenChunk(Writers & w, std::vector<std::string> const & records)
    {
        // Never grown here, so the records together must fit in 32 KiB; the largest use is 6000
        // records of one byte.
        Writers::ChunkPtr c = w.chunk(Writers::givenCapacity);
        for (std::string const & r : records) {
            std::memcpy(c->bytes.get() + c->size, r.data(), r.size());
            c->size += r.size();
            // Ends are running totals, and the only thing that separates the records: "1" and "22"
            // give 1 and 3.
            c->ends.push_back(c->size);
        }
        return c;
    }

}

TEST(Writers, renderingLanesWriteRenderedRecordsInOrder)
{
    for (unsigned threads : { 0u, 1u, 3u }) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<Sink> sinks(2);
        std::vector<std::string> expected(sinks.size());
        std::vector<std::size_t> records(sinks.size());
        std::vector<std::size_t> counted(sinks.size());
        {
            Writers w(threads);
            std::vector<Writers::Lane *> lanes;
            for (std::size_t l = 0; l < sinks.size(); ++l) {
                Writers::Write const write = sinks[l].write();
                // l and write are captured by value because they belong to one turn of the loop,
                // while the lambda runs later on a writer. counted[l] needs no lock, as only this
                // lane's writes touch it.
                lanes.push_back(&w.lane([&, l, write](Writers::Chunk const & c) {
                    // Each end is where a rendered record ends.
                    std::size_t begin = 0;
                    for (std::size_t end : c.ends) {
                        EXPECT_EQ('[', c.bytes[begin]);
                        EXPECT_EQ('\n', c.bytes[end - 1]);
                        begin = end;
                    }
                    // The last end must be the chunk's size, so no byte lies outside a record.
                    EXPECT_EQ(c.size, begin);
                    counted[l] += c.ends.size();
                    return write(c);
                }, &repeated));
            }
            for (unsigned k = 0; k < 200; ++k) {
                std::size_t const l = k % lanes.size();
                std::vector<std::string> given;
                for (unsigned r = 0; r < 1 + k % 5; ++r) {
                    // One digit from 1 to 7: k = 8 and r = 2 give "4", which is rendered as
                    // "[4444]\n".
                    std::string const n = std::to_string(1 + (k + r) % 7);
                    given.push_back(n);
                    expected[l] += '[';
                    for (int i = 0; i < std::stoi(n); ++i)
                        expected[l] += n;
                    expected[l] += "]\n";
                    ++records[l];
                }
                // Only every third chunk asks for a writer at once; the others wait for a batch, a
                // later hand-off or the drain.
                w.handOff(*lanes[l], givenChunk(w, given), k % 3 == 0);
            }
            w.drainAll();
        }
        for (std::size_t l = 0; l < sinks.size(); ++l) {
            EXPECT_EQ(expected[l], sinks[l].written);
            EXPECT_FALSE(sinks[l].overlapped);
            EXPECT_EQ(records[l], counted[l]);
        }
    }
}

TEST(Writers, twoChunksOfOneLaneRenderAtOnce)
{
    Writers w(2);
    Sink sink;
    Writers::Lane & lane = w.lane(sink.write(), &meeting);
    w.handOff(lane, givenChunk(w, { "first;" }));
    w.handOff(lane, givenChunk(w, { "second;" }));
    w.drainAll();
    EXPECT_TRUE(met) << "rendered one after the other";
    // Either render may finish first, yet the second chunk has to wait for the first to be
    // written.
    EXPECT_EQ("first;second;", sink.written);
}

TEST(Writers, aRenderingLaneStopsAtAFailedWriteOrRender)
{
    struct Case { char const * what; Writers::Render render; int failAt; int err; std::size_t written; };
    // written counts the chunks that reach the sink before the lane stops: two before the third
    // write fails, none when the first render throws.
    for (Case const & c : { Case{ "write", &repeated, 3, ENOSPC, 2 },
                            Case{ "render", &unrenderable, 0, ENOMEM, 0 } }) {
        SCOPED_TRACE(c.what);
        Writers w(2);
        Sink sink, other;
        Writers::Lane & lane = w.lane(sink.write(c.failAt), c.render);
        Writers::Lane & fine = w.lane(other.write(), &repeated);
        for (int k = 0; k < 20; ++k) {
            w.handOff(lane, givenChunk(w, { "1" }));
            w.handOff(fine, givenChunk(w, { "2" }));
        }
        w.drainAll();
        EXPECT_EQ(c.err, w.failure(lane));
        // "1" is rendered as "[1]\n", 4 bytes, so 8 bytes in the write case and 0 in the render
        // case. The other lane's "[22]\n" is 5 bytes, 100 for its 20 chunks.
        EXPECT_EQ(c.written * 4, sink.written.size()) << sink.written;
        EXPECT_EQ(0, w.failure(fine));
        EXPECT_EQ(20u * 5, other.written.size());
        w.handOff(lane, givenChunk(w, { "1" }));
        w.drainAll();
        EXPECT_EQ(c.written * 4, sink.written.size());
    }
}

TEST(Writers, renderedChunksWaitingForASlowFileStayWithinTheirBudget)
{
    unsigned const threads = 3;
    Writers w(threads, 8 * Writers::standardCapacity);
    // Rendering must outrun the held-up file. Each chunk of 6000 records "3" comes out as 6000
    // times "[333]\n", 36000 bytes.
    renderSpin = 0;
    std::atomic<bool> slow{ true };
    Writers::Lane & lane = w.lane([&](Writers::Chunk const &) {
        while (slow) {
            std::this_thread::yield();
        }
        return 0;
    }, &repeated);
    // Needs a thread of its own, since the test thread may be waiting in handOff() by then: the
    // cap of 1 MiB has room for 32 given chunks, and 40 are handed off.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slow = false;
    });
    // Each given chunk of 32 KiB renders to a few times that: the rendered ones must not
    // pile up beyond the budget while the file does not take them.
    for (int k = 0; k < 40; ++k)
        w.handOff(lane, givenChunk(w, std::vector<std::string>(6000, "3")));
    release.join();
    w.drainAll();
    // Shared by all tests that use repeated(), so the usual value is put back.
    renderSpin = 20000;
    // Given ones within the cap, rendered ones within a quarter of it and one a writer.
    std::size_t const bound = w.cap() + w.cap() / 4 + (threads + 1) * Writers::standardCapacity;
    EXPECT_LE(w.peakInFlight(), bound);
}

// A lane that drops and whose write took nothing is tried again when due, even while
// another file keeps the only writer busy all the time.
TEST(Writers, aLaneThatTookNothingIsTriedAgainWhileAnotherKeepsTheWriterBusy)
{
    // With four chunks per lane, hand-offs to the busy file are soon paced by its writes of at
    // least 1 ms each, so the loop below lasts long enough for retries due every 20 ms.
    Writers w(1, 16 * Writers::standardCapacity, 4);
    std::atomic<unsigned> tries{ 0 };
    std::atomic<bool> out{ false };
    Writers::Lane & reader = w.lane([&](Writers::Chunk const &) {
        // The same chunk is offered three times: EAGAIN twice, then taken.
        if (++tries < 3)
            return EAGAIN;              // its reader takes nothing yet
        out = true;
        return 0;
    }, nullptr, true);
    Writers::Lane & busy = w.lane([](Writers::Chunk const &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    w.handOff(reader, chunkOf(w, "record\n"));
    // The other file is handed a chunk whenever it has room: there is always one ready.
    for (unsigned k = 0; k < 20000 && !out; ++k)
        w.handOff(busy, chunkOf(w, "x"));
    EXPECT_TRUE(out) << tries << " tries";
    w.drainAll();
}

// A lane that renders takes chunks rendered by the caller between those the writers
// render: the file gets them all in the order they were handed off, each record counted.
TEST(Writers, chunksHandedOffRenderedGoInOrderAmongGivenOnes)
{
    renderSpin = 0;
    for (unsigned threads : { 0u, 1u, 3u }) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Sink sink;
        std::string expected;
        std::size_t records = 0, counted = 0;
        {
            Writers w(threads);
            Writers::Write const write = sink.write();
            Writers::Lane & lane = w.lane([&](Writers::Chunk const & c) {
                counted += c.ends.size();
                return write(c);
            }, &repeated);
            for (unsigned k = 0; k < 300; ++k) {
                std::vector<std::string> given;
                for (unsigned r = 0; r < 1 + k % 4; ++r) {
                    std::string const n = std::to_string(1 + (k + r) % 6);
                    given.push_back(n);
                    expected += '[' + std::string(std::size_t(std::stoi(n)), n[0]) + "]\n";
                    ++records;
                }
                Writers::ChunkPtr chunk = givenChunk(w, given);
                // Runs of each kind, and single ones between the other kind.
                bool const here = k % 7 < 3 || k % 11 == 0;
                // k = 0 to 2 are rendered here and 3 to 6 given; 11 is rendered here alone,
                // between the given 10 and 12.
                if (here) {
                    Writers::ChunkPtr out = w.chunk();
                    Writers::render(&repeated, chunk->bytes.get(), chunk->ends, out, &w);
                    // Only after render(), which reads the records from this chunk.
                    w.keep(std::move(chunk));
                    chunk = std::move(out);
                }
                // The last argument must match what the chunk holds: rendering "[1]\n" a second
                // time would make stoul() throw.
                w.handOff(lane, std::move(chunk), k % 5 == 0, here);
            }
            w.drainAll();
            EXPECT_TRUE(w.caughtUp(lane));
        }
        EXPECT_EQ(expected, sink.written);
        EXPECT_FALSE(sink.overlapped);
        EXPECT_EQ(records, counted);
    }
    renderSpin = 20000;
}

// A lane keeps up while its writes do: chunks piled up behind a file that takes nothing
// say it does not, so that the receiving thread hands the rendering over.
TEST(Writers, aLaneBehindItsFileIsNotCaughtUp)
{
    Writers w(1);
    std::atomic<bool> held{ true };
    Writers::Lane & lane = w.lane([&](Writers::Chunk const &) {
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (held && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return 0;
    }, &repeated);
    EXPECT_TRUE(w.caughtUp(lane));
    // Ten chunks, at most one of them in the blocked write, leave at least nine waiting, above the
    // limit of 2 * 4. All are handed off rendered, so the backlog of writes alone makes caughtUp()
    // false.
    for (unsigned k = 0; k < 2 * Writers::wakeBatch + 2; ++k)
        w.handOff(lane, chunkOf(w, "[1]\n"), true, true);
    EXPECT_FALSE(w.caughtUp(lane));
    // Let go before draining, or each write would sit out its 30 s deadline.
    held = false;
    w.drainAll();
    EXPECT_TRUE(w.caughtUp(lane));
}
