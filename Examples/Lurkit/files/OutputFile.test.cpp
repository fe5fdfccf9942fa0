/*
 * Checks OutputFile against real files in a temporary directory, comparing what a separate read of
 * the path finds with what was recorded. Tests record whole pieces of text, leave some unfinished,
 * and then force them out by filling a batch, running the scheduler loop, or calling flush(),
 * reopen() or close(). The same promises are checked with the caller's thread writing and with
 * Writers, and with records the file renders itself. A lowered file size limit provokes the failed
 * writes. The flush timer shares the test's thread, so it can fire only while runLoop() runs.
 */
#include "Examples/Lurkit/files/OutputFile.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Examples/Lurkit/files/Writers.hpp"
#include "Scheduler/Scheduler.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

    using lurkit::FlushTimer;
    using lurkit::OutputFile;

    // Reads through a descriptor of its own, so text still in an OutputFile's buffer does not
    // show. A missing file gives the same empty string as an empty one.
    std::string contents(std::string const & path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Whether another open file description can take the lock now.
    bool lockable(std::string const & path)
    {
        // A flock belongs to the open file description, so this second open conflicts with an
        // OutputFile's lock even inside one process.
        int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // LOCK_NB makes a held lock an answer instead of a wait. If the lock is gained, closing
        // the descriptor gives it back.
        bool const free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    // A file size limit far from a record boundary: a write stops short of it.
    struct Limit
    {
        rlimit old;
        void (*handler)(int);
        Limit()
        {
            // The default action of SIGXFSZ ends the process; ignored, the write past the limit
            // fails with EFBIG instead.
            handler = std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            // One hundred records of 1,000 bytes fit and one byte is left over, so a write can
            // tear record 101 after its first byte. The hard limit stays as it was, which lets the
            // destructor raise the soft one again.
            small.rlim_cur = 100001;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit()
        {
            // The limit goes before the signal handler comes back, so no write can meet the limit
            // with the default action in force.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, handler);
        }
    };

    // A record given as "N:c" is N times c and a newline in the file.
    void repeat(std::string_view record, std::ostream & os)
    {
        // Expects a colon with one character after it: "3:a" becomes "aaa" and a newline.
        std::size_t const colon = record.find(':');
        os << std::string(std::stoul(std::string(record.substr(0, colon))), record[colon + 1]) << '\n';
    }

    class OutputFileTest : public lurkit::test::TempDirTest
    {
    protected:
        void SetUp() override
        {
            TempDirTest::SetUp();
            path_ = dir_ + "/records.txt";
        }

        // Runs the loop past the flush delay: the timer has fired before the files go.
        static void runLoop(unsigned long ms)
        {
            // This is the loop FlushTimer uses by default, so a pending flush that falls due
            // within ms runs inside process().
            vorn::Scheduler & s = vorn::Scheduler::instance();
            s.timeout(ms, [&s] { s.terminate(); });
            s.process();
        }

        // The text counts as a record only through recorded(); tests that want an unfinished one
        // write to stream() directly.
        static void record(OutputFile & f, std::string const & text,
                           OutputFile::Tally owner = OutputFile::uncounted)
        {
            f.stream() << text;
            f.recorded(owner);
        }

        // Records of 1 000 bytes in the file (given as given) up to a size limit of
        // 100 001: the file stops with EFBIG naming it, holding exactly 100 whole ones,
        // and takes nothing more.
        static void stopsAtTheSizeLimitWithWholeRecords(OutputFile & f, std::string const & path,
                                                        std::string const & given)
        {
            // Stays 0 if nothing is thrown, which then fails the comparison with EFBIG below.
            int err = 0;
            {
                // Declared outside the try block, so the limit still holds while the exception is
                // handled, and is lifted before the file is looked at.
                Limit const limit;
                try {
                    // A million bytes, ten times the limit. With writers the failure may surface
                    // at a later record than the one that met it, or not until close(), so both
                    // are inside the try.
                    for (int k = 0; k < 1000; ++k)
                        record(f, given);
                    f.close();
                } catch (vorn::SystemException const & e) {
                    err = e.err;
                    EXPECT_EQ(path + ": (27) File too large", std::string(e.what()));
                }
            }
            EXPECT_EQ(EFBIG, err);
            std::string const held = contents(path);
            EXPECT_EQ(0u, held.size() % 1000) << "a torn record";
            EXPECT_EQ(100u, held.size() / 1000);
            EXPECT_EQ(100u, f.written());
            // The limit is gone by now and this write could succeed; unchanged contents show that
            // the file itself refuses more after a failure.
            record(f, given);
            EXPECT_NO_THROW(f.close());
            EXPECT_EQ(held, contents(path));
        }

        std::string path_;
        // Each OutputFile keeps a reference to this timer. The files are locals of the test
        // bodies, so they are gone before the fixture's members are.
        FlushTimer timer_;
    };

}

TEST_F(OutputFileTest, writesWholeRecordsOnlyAndWithinTheFlushDelay)
{
    OutputFile f(path_, timer_);
    f.open();
    record(f, "one\n");
    f.stream() << "half a rec";         // never marked as ended
    EXPECT_EQ("", contents(path_));
    // Past the flush delay of about 100 ms, with some room.
    runLoop(150);
    EXPECT_EQ("one\n", contents(path_));
    f.close();
    EXPECT_EQ("one\n", contents(path_));
}

TEST_F(OutputFileTest, writesOnceABatchHasGathered)
{
    OutputFile f(path_, timer_);
    f.open();
    std::string const r(1000, 'r');
    std::size_t written = 0;
    // Stops at 65 records, 65,000 bytes, because one more would reach 65,536. The record after the
    // loop makes 66,000, and the whole batch must be in the file without the loop having run.
    while (written + r.size() < 64 * 1024) {
        record(f, r);
        written += r.size();
    }
    EXPECT_EQ(0u, contents(path_).size());
    record(f, r);
    EXPECT_EQ(written + r.size(), contents(path_).size());
}

TEST_F(OutputFileTest, keepsWhatTheFileHeldUntilEmptied)
{
    std::ofstream(path_) << "old\n";
    OutputFile f(path_, timer_);
    f.check();
    f.open();
    record(f, "new\n");
    f.flush();
    EXPECT_EQ("old\nnew\n", contents(path_));
    // The earlier record was flushed first, so what is cut here is all in the file. The next write
    // lands at offset 0, as the descriptor appends.
    f.empty();
    record(f, "after\n");
    f.close();
    EXPECT_EQ("after\n", contents(path_));
}

TEST_F(OutputFileTest, aSecondWriterIsRefusedByTheLock)
{
    OutputFile first(path_, timer_);
    first.open();
    EXPECT_FALSE(lockable(path_));
    OutputFile second(path_, timer_);
    try {
        second.open();
        FAIL() << "opened a locked file";
    } catch (vorn::SystemException const & e) {
        EXPECT_EQ(EWOULDBLOCK, e.err);
        EXPECT_EQ(path_ + ": (11) Resource temporarily unavailable", std::string(e.what()));
    }
    first.close();
    EXPECT_TRUE(lockable(path_));
}

TEST_F(OutputFileTest, reopenAfterAMoveGoesOnInANewLockedFile)
{
    OutputFile f(path_, timer_);
    f.open();
    record(f, "before\n");
    std::string const moved = path_ + ".1";
    // A rename leaves the open descriptor on the same file, so writes go to the new name until
    // reopen().
    ASSERT_EQ(0, ::rename(path_.c_str(), moved.c_str()));
    record(f, "still before\n");        // buffered: belongs to the old file
    f.reopen();
    record(f, "after\n");
    EXPECT_FALSE(lockable(path_));
    EXPECT_TRUE(lockable(moved));
    f.close();
    EXPECT_EQ("before\nstill before\n", contents(moved));
    EXPECT_EQ("after\n", contents(path_));
}

// The path still names the file that is already locked, so opening it afresh must not fail on the
// file's own lock, nor lose the lock or the first record.
TEST_F(OutputFileTest, reopenWithNothingMovedKeepsFileAndLock)
{
    OutputFile f(path_, timer_);
    f.open();
    record(f, "one\n");
    f.reopen();
    EXPECT_FALSE(lockable(path_));
    record(f, "two\n");
    f.close();
    EXPECT_EQ("one\ntwo\n", contents(path_));
}

TEST_F(OutputFileTest, reopenRefusesALinkPutAtThePath)
{
    OutputFile f(path_, timer_);
    f.open();
    record(f, "kept\n");
    std::string const moved = path_ + ".1";
    ASSERT_EQ(0, ::rename(path_.c_str(), moved.c_str()));
    // The link leads to the very file being written, so following it would seem to work; it must
    // be refused for being a link.
    ASSERT_EQ(0, ::symlink(moved.c_str(), path_.c_str()));
    try {
        f.reopen();
        FAIL() << "followed a link";
    } catch (vorn::SystemException const & e) {
        EXPECT_EQ(ELOOP, e.err);
    }
    // The old file is still the one written.
    record(f, "more\n");
    f.close();
    EXPECT_EQ("kept\nmore\n", contents(moved));
}

TEST_F(OutputFileTest, throughWritersTheSameWholeRecordsInOrder)
{
    // Declared before the file, so it is destroyed after it: writers must outlive the file's use
    // of them.
    lurkit::Writers writers(2);
    OutputFile f(path_, timer_);
    f.open();
    f.writeVia(&writers);
    std::string expected;
    // Varying lengths add up to about 300 KB, more than four batches, so records cross several
    // chunks and any swap or loss shows in the comparison.
    for (int k = 0; k < 5000; ++k) {
        std::string const r = "record " + std::to_string(k) + std::string(std::size_t(k % 97), '.') + "\n";
        record(f, r);
        expected += r;
    }
    f.stream() << "half a rec";
    f.flush();
    runLoop(150);
    EXPECT_EQ(expected, contents(path_));
    EXPECT_EQ(5000u, f.written());
    f.close();
    EXPECT_EQ(expected, contents(path_));
}

TEST_F(OutputFileTest, throughWritersABatchIsInTheFileWithinTheFlushDelay)
{
    lurkit::Writers writers(1);
    OutputFile f(path_, timer_);
    f.open();
    f.writeVia(&writers);
    std::string const big(70 * 1024, 'b');
    record(f, big + "\n");             // handed off, its writer not woken yet
    // Polls for up to 100 rounds of 50 ms, since a writer thread finishes in its own time, and
    // leaves as soon as the size is right.
    for (int k = 0; k < 100 && contents(path_).size() < big.size() + 1; ++k)
        runLoop(50);
    EXPECT_EQ(big + "\n", contents(path_));
    EXPECT_EQ(1u, f.written());
    f.close();
}

TEST_F(OutputFileTest, throughWritersReopenTakesWhatWasHandedOffToTheOldFile)
{
    lurkit::Writers writers(1);
    OutputFile f(path_, timer_);
    f.open();
    f.writeVia(&writers);
    std::string const big(70 * 1024, 'b');
    record(f, big + "\n");             // handed off at once: over a batch
    std::string const moved = path_ + ".1";
    ASSERT_EQ(0, ::rename(path_.c_str(), moved.c_str()));
    record(f, "still before\n");
    // Must wait for the chunk already handed off as well as the buffered record, or either could
    // end up in the new file.
    f.reopen();
    record(f, "after\n");
    f.close();
    EXPECT_EQ(big + "\nstill before\n", contents(moved));
    EXPECT_EQ("after\n", contents(path_));
}

TEST_F(OutputFileTest, throughWritersAFailureComesBackNamingTheFileAndKeepsWholeRecords)
{
    lurkit::Writers writers(2);
    OutputFile f(path_, timer_);
    f.open();
    f.writeVia(&writers);
    std::string const r(999, 'r');
    stopsAtTheSizeLimitWithWholeRecords(f, path_, r + "\n");
}

TEST_F(OutputFileTest, renderedRecordsAreWholeInOrderAndCountedWithOrWithoutWriters)
{
    // -1: no writers (one core); 0: writers without threads; else that many threads.
    for (int threads : { -1, 0, 1, 3 }) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::string const path = path_ + std::to_string(threads);
        std::unique_ptr<lurkit::Writers> writers;
        if (threads >= 0)
            writers = std::make_unique<lurkit::Writers>(unsigned(threads));
        OutputFile f(path, timer_);
        // Set before writeVia(), as renderWith() requires.
        f.renderWith(&repeat);
        // Each record counted for whose it is, as it is written: two groups and marks.
        OutputFile::Tally const one = f.tally(), two = f.tally();
        f.open();
        f.writeVia(writers.get());
        std::string expected;
        for (int k = 0; k < 3000; ++k) {
            // 7919 and 3000 share no factor, so the 3,000 records take each length from 1 to 3,000
            // once, in scattered order; k = 1 gives 1,920.
            std::size_t const n = 1 + std::size_t(k) * 7919 % 3000;
            char const c = char('a' + k % 26);
            // Every third record, 1,000 in all, is two's. Of the 30 values of k ending in 01, 10
            // are multiples of 3 and already two's, so 20 go uncounted and 1,980 are left for one.
            record(f, std::to_string(n) + ":" + c,
                   k % 3 == 0 ? two : k % 100 == 1 ? OutputFile::uncounted : one);
            expected += std::string(n, c) + "\n";
        }
        f.stream() << "5:h";           // not yet a record: never written
        f.flush();
        runLoop(150);
        EXPECT_EQ(expected, contents(path));
        EXPECT_EQ(3000u, f.written());
        EXPECT_EQ(1000u, f.written(two));
        EXPECT_EQ(1980u, f.written(one));
        f.close();
        EXPECT_EQ(expected, contents(path));
    }
}

TEST_F(OutputFileTest, aFailedWriteOfRenderedRecordsKeepsTheWholeOnes)
{
    for (int threads : { -1, 2 }) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::string const path = path_ + std::to_string(threads);
        std::unique_ptr<lurkit::Writers> writers;
        if (threads >= 0)
            writers = std::make_unique<lurkit::Writers>(unsigned(threads));
        OutputFile f(path, timer_);
        f.renderWith(&repeat);
        f.open();
        f.writeVia(writers.get());
        // Five bytes given become 1,000 in the file, so the cut after the failure has to fall on a
        // rendered record's end, not a given one's.
        stopsAtTheSizeLimitWithWholeRecords(f, path, "999:r");
    }
}
