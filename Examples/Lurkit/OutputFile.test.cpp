/*
 * Drives OutputFile and FlushTimer against real files in a temporary directory: when records reach
 * the disk, who holds the lock, and what happens when the path is moved, replaced or already in
 * use. The fixture supplies the path, the timer and runLoop(), which turns the scheduler so that
 * the timer can fire. Without runLoop() no time-driven flush happens, so a test decides itself
 * when the delay counts.
 */
#include "Examples/Lurkit/OutputFile.hpp"

#include "Examples/Lurkit/Stats.test.hpp"
#include "Scheduler/Scheduler.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

    using lurkit::FlushTimer;
    using lurkit::OutputFile;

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
        // A flock() lock belongs to the open file description, so a second open() in the same
        // process competes as another process would. Closing the descriptor gives up a lock taken
        // here. A file that can't be opened counts as not lockable.
        int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool const free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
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
        void TearDown() override
        {
            // 150 ms is past the 100 ms flush delay.
            runLoop(150);
            TempDirTest::TearDown();
        }

        static void runLoop(unsigned long ms)
        {
            vorn::Scheduler & s = vorn::Scheduler::instance();
            // process() returns only once something terminates the scheduler, so a timeout of its
            // own ends the loop.
            s.timeout(ms, [&s] { s.terminate(); });
            s.process();
        }

        // Text counts as a whole record only once recorded() follows it; a bare write to stream()
        // leaves it unfinished.
        static void record(OutputFile & f, std::string const & text)
        {
            f.stream() << text;
            f.recorded();
        }

        std::string path_;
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
    runLoop(150);
    EXPECT_EQ("one\n", contents(path_));
    // Closing doesn't write the unfinished half either.
    f.close();
    EXPECT_EQ("one\n", contents(path_));
}

TEST_F(OutputFileTest, writesOnceABatchHasGathered)
{
    OutputFile f(path_, timer_);
    f.open();
    std::string const r(1000, 'r');
    std::size_t written = 0;
    // Stops at 65 records, 65000 bytes, as one more would pass 65536. The 66th makes 66000, and
    // all of them are then in the file without the loop having run.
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
    // Neither check() nor open() may touch the old contents; only empty() removes them.
    f.check();
    f.open();
    record(f, "new\n");
    f.flush();
    EXPECT_EQ("old\nnew\n", contents(path_));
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
        // The lock is asked for without waiting, so a file in use fails at once instead of hanging
        // the run. On Linux EWOULDBLOCK is 11, the number in the text.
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
    ASSERT_EQ(0, ::rename(path_.c_str(), moved.c_str()));
    record(f, "still before\n");        // buffered: belongs to the old file
    // What is still buffered has to go to the moved file before the switch, or "still before"
    // would land in the new one. The old file's lock is given up and the new file's taken.
    f.reopen();
    record(f, "after\n");
    EXPECT_FALSE(lockable(path_));
    EXPECT_TRUE(lockable(moved));
    f.close();
    EXPECT_EQ("before\nstill before\n", contents(moved));
    EXPECT_EQ("after\n", contents(path_));
}

TEST_F(OutputFileTest, reopenWithNothingMovedKeepsFileAndLock)
{
    OutputFile f(path_, timer_);
    f.open();
    record(f, "one\n");
    // The path still names the open file, so the second record follows the first and the lock
    // stays held.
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
    // The link points to an existing file, so ELOOP comes from refusing to follow it, not from a
    // missing target.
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
    // Both records are in the moved file: the failed reopen() left the old descriptor in use.
    EXPECT_EQ("kept\nmore\n", contents(moved));
}
