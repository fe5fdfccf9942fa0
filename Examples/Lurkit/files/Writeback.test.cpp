/*
 * Checks the writeback of record files at three levels: the arithmetic of the ranges, the reading
 * of settings from text, and the effect on real descriptors. The plan cases feed file ends into a
 * Plan and touch no file, so their results are exact. The file tests go through wrote(), whose
 * work is issued by another thread, so the page cache is polled until it shows the result. The
 * settings are shared by the whole process, which is why the fixture puts them back after each
 * test.
 */
#include "Examples/Lurkit/files/Writeback.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

    using lurkit::Writeback;
    using Range = Writeback::Range;

    std::uint64_t const K = 1024;
    std::uint64_t const M = 1024 * K;

    // One move of a file: its end after a write, or a new descriptor (reopened).
    struct Move
    {
        std::uint64_t end;
        Range start;
        Range drop;
        // Calls restart() before this end is passed on, as a change of descriptor would.
        bool reopened = false;
    };

    // Left out, a range is empty: at(20 * M) expects that this end neither starts nor drops
    // anything.
    Move at(std::uint64_t end, Range start = {}, Range drop = {})
    {
        return Move{ end, start, drop };
    }

    // Expects no ranges, since the first end after a restart only sets where counting begins: 9M +
    // 1 with a step of 1M counts from 9M, so reaching 10M starts [9M, 10M).
    Move reopenedAt(std::uint64_t end)
    {
        Move m = at(end);
        m.reopened = true;
        return m;
    }

    // The moves of a case run in order through one Plan, so what a move expects depends on those
    // before it.
    struct PlanCase
    {
        char const * name;
        std::uint64_t step;
        std::uint64_t behind;
        std::vector<Move> moves;
    };

    std::string show(Range r)
    {
        return "[" + std::to_string(r.from) + ", " + std::to_string(r.to) + ")";
    }

    TEST(Writeback, planStartsWholeStepsAndDropsThemTheDistanceBehind)
    {
        // The first move of a case sets where counting begins, hence the small ends such as at(0)
        // before a leap. The drop is rounded down to a whole step: with steps of 4M and a distance
        // of 6M, an end of 12M gives 12M - 6M = 6M, so [0, 4M) is dropped, and 16M gives 10M, so
        // [4M, 8M).
        PlanCase const cases[] = {
            { "below one step nothing", 8 * M, 512 * M,
              { at(64 * K), at(8 * M - 1) } },
            { "each step started once, on reaching it", 8 * M, 16 * M,
              { at(64 * K), at(8 * M, { 0, 8 * M }), at(8 * M + 64 * K),
                at(16 * M + 5, { 8 * M, 16 * M }), at(20 * M) } },
            { "dropped the distance behind what was started", 8 * M, 16 * M,
              { at(0), at(24 * M, { 0, 24 * M }, { 0, 8 * M }),
                at(30 * M), at(32 * M, { 24 * M, 32 * M }, { 8 * M, 16 * M }) } },
            { "a leap of many steps at once", 1 * M, 2 * M,
              { at(100), at(10 * M + 3, { 0, 10 * M }, { 0, 8 * M }),
                at(11 * M, { 10 * M, 11 * M }, { 8 * M, 9 * M }) } },
            { "a distance that is no whole number of steps", 4 * M, 6 * M,
              { at(0), at(8 * M, { 0, 8 * M }), at(12 * M, { 8 * M, 12 * M }, { 0, 4 * M }),
                at(16 * M, { 12 * M, 16 * M }, { 4 * M, 8 * M }) } },
            { "no distance: dropped as soon as started", 1 * M, 0,
              { at(10), at(2 * M, { 0, 2 * M }, { 0, 2 * M }), at(3 * M, { 2 * M, 3 * M }, { 2 * M, 3 * M }) } },
            { "appending to a file: what was there is left alone", 1 * M, 1 * M,
              { at(5 * M + 10), at(6 * M, { 5 * M, 6 * M }), at(7 * M, { 6 * M, 7 * M }, { 5 * M, 6 * M }) } },
            { "cut back to nothing: counted afresh", 1 * M, 1 * M,
              { at(0), at(4 * M, { 0, 4 * M }, { 0, 3 * M }), at(64 * K),
                at(1 * M, { 0, 1 * M }), at(2 * M, { 1 * M, 2 * M }, { 0, 1 * M }) } },
            { "cut back within what was started", 1 * M, 1 * M,
              { at(0), at(6 * M, { 0, 6 * M }, { 0, 5 * M }), at(2 * M + 7),
                at(3 * M, { 2 * M, 3 * M }), at(4 * M, { 3 * M, 4 * M }, { 2 * M, 3 * M }) } },
            { "reopened (SIGHUP): the new file from its own start", 1 * M, 1 * M,
              { at(0), at(5 * M, { 0, 5 * M }, { 0, 4 * M }), reopenedAt(64 * K),
                at(1 * M, { 0, 1 * M }), at(2 * M, { 1 * M, 2 * M }, { 0, 1 * M }) } },
            { "reopened onto a longer file: from where it ends", 1 * M, 1 * M,
              { at(0), at(2 * M, { 0, 2 * M }, { 0, 1 * M }), reopenedAt(9 * M + 1),
                at(10 * M, { 9 * M, 10 * M }), at(11 * M, { 10 * M, 11 * M }, { 9 * M, 10 * M }) } },
            { "off", 0, 0,
              { at(0), at(100 * M), at(1024 * M) } },
        };
        for (PlanCase const & c : cases) {
            // A new plan for each case, so no position carries over from the one before.
            Writeback::Plan plan({ c.step, c.behind });
            for (std::size_t k = 0; k < c.moves.size(); ++k) {
                Move const & m = c.moves[k];
                if (m.reopened)
                    plan.restart();
                Writeback::Steps const s = plan.advance(m.end);
                // Empty ranges are brought to [0, 0) first: a plan may report nothing to do as
                // from == to at some other position, and the texts would differ.
                EXPECT_EQ(show(m.start), show(s.start.empty() ? Range() : s.start))
                    << c.name << ", move " << k << " (end " << m.end << "): started";
                EXPECT_EQ(show(m.drop), show(s.drop.empty() ? Range() : s.drop))
                    << c.name << ", move " << k << " (end " << m.end << "): dropped";
            }
        }
    }

    TEST(Writeback, settingsFromText)
    {
        struct Case
        {
            char const * text;
            std::uint64_t step;
            std::uint64_t behind;
        };
        // Both limits are themselves taken: 65536 is minStep, 1G is maxStep and 1024G is
        // maxBehind. Without a distance the default of 512M stays, and a distance of 0 is valid
        // although a step of 0 is refused here.
        Case const good[] = {
            { "8M,512M", 8 * M, 512 * M },
            { "4M", 4 * M, 512 * M },
            { "65536,0", 64 * K, 0 },
            { "64k,1g", 64 * K, 1024 * M },
            { "1G,1024G", 1024 * M, 1024 * 1024 * M },
        };
        for (Case const & c : good) {
            Writeback::Settings const s = Writeback::parse(c.text);
            EXPECT_EQ(c.step, s.step) << c.text;
            EXPECT_EQ(c.behind, s.behind) << c.text;
        }
        struct Bad
        {
            char const * text;
            char const * says;
        };
        // Only the first comma separates, so the distance in the third of three sizes is '1M,2M'.
        // The two "too large" cases overflow 64 bits at different points: the twenty nines already
        // as digits, 99999999999G only once multiplied by 2^30.
        Bad const bad[] = {
            { "", "is not a size" },
            { "8X", "'8X' is not a size" },
            { "M", "'M' is not a size" },
            { "8M,", "distance '' is not a size" },
            { ",8M", "step '' is not a size" },
            { "8M,1M,2M", "distance '1M,2M' is not a size" },
            { "-8M", "is not a size" },
            { "8 M", "is not a size" },
            { "0", "'0' is not from 64K to 1G" },
            { "63K", "is not from 64K to 1G" },
            { "2G", "is not from 64K to 1G" },
            { "8M,1025G", "is over 1024G" },
            { "99999999999999999999", "too large" },
            { "8M,99999999999G", "too large" },
        };
        for (Bad const & c : bad) {
            try {
                Writeback::parse(c.text);
                // Reached only when parse() returned instead of throwing.
                ADD_FAILURE() << "'" << c.text << "' was taken";
            } catch (std::invalid_argument const & e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find(c.says))
                    << c.text << ": " << e.what();
            }
        }
    }

    class WritebackFile : public lurkit::test::TempDirTest
    {
    protected:
        void SetUp() override
        {
            TempDirTest::SetUp();
            // Taken before a test can call configure(), and put back in TearDown(), which also
            // runs after a failed ASSERT.
            before_ = Writeback::settings();
        }
        void TearDown() override
        {
            Writeback::configure(before_);
            TempDirTest::TearDown();
        }

        // Whether files in dir have pages that are only memory (tmpfs, ramfs): those are
        // left alone, and there is nothing to see.
        static bool inMemory(std::string const & dir)
        {
            struct statfs fs;
            // If statfs() fails the directory counts as on disk, so the test runs rather than
            // being skipped.
            return ::statfs(dir.c_str(), &fs) == 0
                && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
        }

        // Pages of path's bytes [from, from + n) that are in the page cache; from
        // aligned on a page.
        static std::size_t resident(std::string const & path, std::size_t from, std::size_t n)
        {
            int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // SIZE_MAX, not 0: a failure here must not look like pages that have been dropped.
            if (fd < 0)
                return SIZE_MAX;
            // Mapping reads nothing in, and the pages are never touched, so looking does not
            // change what is cached. The mapping outlives the descriptor closed next.
            void * map = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, off_t(from));
            ::close(fd);
            if (map == MAP_FAILED)
                return SIZE_MAX;
            std::size_t const page = std::size_t(::sysconf(_SC_PAGESIZE));
            // mincore() fills one byte for each page, a partial last page included: 1536K in pages
            // of 4K takes 384. Only the lowest bit of each says whether the page is resident.
            std::vector<unsigned char> in((n + page - 1) / page);
            std::size_t count = SIZE_MAX;
            if (::mincore(map, n, in.data()) == 0) {
                count = 0;
                for (unsigned char c : in)
                    count += c & 1;
            }
            ::munmap(map, n);
            return count;
        }

        static std::string contents(std::string const & path)
        {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream out;
            out << in.rdbuf();
            return out.str();
        }

        Writeback::Settings before_;
    };

    TEST_F(WritebackFile, pagesWrittenAreDroppedBehindTheEndAndTheBytesStay)
    {
        if (inMemory(dir_))
            GTEST_SKIP() << dir_ << " is on tmpfs or ramfs";
        // With 32 blocks of 64K the file ends at 2048K, so drops reach 2048K - 128K = 1920K. The
        // range polled below, [64K, 1600K), lies within that, and the last step, [1984K, 2048K),
        // lies beyond it.
        Writeback::configure({ 64 * K, 128 * K });
        std::string const path = dir_ + "/records.txt";
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_LE(0, fd);
        std::string expected;
        {
            // The polling stays in this scope because the destructor forgets ranges not yet
            // issued.
            Writeback wb;
            std::string block(64 * K, '\0');
            for (int k = 0; k < 32; ++k) {
                // Shifted by one letter per block, so neighbouring blocks differ and a swap of two
                // would show in the final comparison.
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = char('a' + (i * 7 + std::size_t(k)) % 26);
                ASSERT_EQ(ssize_t(block.size()), ::write(fd, block.data(), block.size()));
                expected += block;
                wb.wrote(fd);
            }
            EXPECT_TRUE(wb.active());
            // The first write (a step of its own) is where the file began, and left
            // alone; from the next one, 1.5 MiB go once written back.
            std::size_t dropped = SIZE_MAX;
            // Up to 3000 tries 10 ms apart, about 30 seconds, for the device to take the pages; it
            // ends as soon as none is left.
            for (int tries = 0; tries < 3000; ++tries) {
                dropped = resident(path, 64 * K, 1536 * K);
                if (dropped == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(0u, dropped) << "pages written back still cached";
            EXPECT_LT(0u, resident(path, 1984 * K, 64 * K)) << "the last step is kept";
        }
        ::close(fd);
        // Compared last, since reading the file brings its pages back into the cache.
        EXPECT_EQ(expected, contents(path));
    }

    TEST_F(WritebackFile, skipsWhatItCannotHelp)
    {
        int pipes[2];
        ASSERT_EQ(0, ::pipe(pipes));
        Writeback onPipe;
        // A byte is written first because wrote() is meant to follow a write that succeeded; the
        // pipe holds it without a reader.
        ASSERT_EQ(1, ::write(pipes[1], "x", 1));
        onPipe.wrote(pipes[1]);
        EXPECT_FALSE(onPipe.active()) << "a pipe";
        ::close(pipes[0]);
        ::close(pipes[1]);

        struct stat shm;
        // Where there is no /dev/shm directory, this part is passed over.
        if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) {
            char tmpl[] = "/dev/shm/lurkit-writeback.XXXXXX";
            int const fd = ::mkstemp(tmpl);
            ASSERT_LE(0, fd);
            Writeback onTmpfs;
            ASSERT_EQ(1, ::write(fd, "x", 1));
            onTmpfs.wrote(fd);
            EXPECT_FALSE(onTmpfs.active()) << "a file on tmpfs";
            ::close(fd);
            ::unlink(tmpl);
        }

        std::string const path = dir_ + "/records.txt";
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_LE(0, fd);
        ASSERT_EQ(1, ::write(fd, "x", 1));
        // Configured before the Writeback sees its first descriptor, as settings apply to files
        // begun afterwards. Step 0 can be set this way, though parse() refuses it.
        Writeback::configure({ 0, 0 });
        Writeback off;
        off.wrote(fd);
        EXPECT_FALSE(off.active()) << "turned off";
        Writeback::configure({ 64 * K, 0 });
        // A new object on the same descriptor, so that it begins the file under the new settings.
        Writeback on;
        on.wrote(fd);
        // Not skipped when the test directory is in memory: there the expected answer is false
        // instead.
        EXPECT_EQ(!inMemory(dir_), on.active()) << "a regular file on disk";
        ::close(fd);
    }

}
