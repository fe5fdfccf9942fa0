/*
 * Sends datagrams and marks through real sinks into files of a temporary directory, then compares
 * the file byte for byte with reference texts. A test names its file, builds the sinks on it, and
 * calls check, open and prepare before the first datagram. The text is compared after close, since
 * records can wait in buffers until a flush or the close. Marks go into the same file as the
 * records but do not add to written().
 */
#include "Examples/Lurkit/testing/RecordSinks.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Examples/Lurkit/testing/Reference.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

    std::string contents(std::string const & path)
    {
        // Binary mode keeps the line ends as written, so the comparison is exact. A file that
        // cannot be opened gives an empty string, as an empty file does.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    lurkit::Datagram datagram(std::string const & bytes)
    {
        lurkit::Datagram d;
        d.bytes = bytes;
        return d;
    }

    using TextFormatTest = lurkit::test::TempDirTest;

}

TEST_F(TextFormatTest, aDropMarkAfterTheLastDatagramIsNoRecord)
{
    lurkit::Config config;
    config.markDrops = true;
    lurkit::FlushTimer timer;           // outlives the files; cancels its flush at the end
    lurkit::FileSet files(timer);
    lurkit::OutputFile & file = files.file(dir_ + "/g.txt");
    auto const sink = lurkit::test::recordSink("text", lurkit::test::group("239.1.1.1"), config, file);
    files.check();
    files.open();
    files.prepare(false);

    // The length is explicit because the zero byte would otherwise end the string: two ethertype
    // bytes and "one" make 5.
    std::string const f = lurkit::reference::frame(std::string("\x08\x00one", 5));
    sink->datagram(datagram(f));
    sink->lastDrops(3);
    files.close();
    EXPECT_EQ(lurkit::reference::record(f) + "Dropped: 3 datagrams\n\n", contents(dir_ + "/g.txt"));
    EXPECT_EQ(1u, sink->written());
}

TEST_F(TextFormatTest, groupsSharingAFileCountTheirOwnRecordsOnceWritten)
{
    lurkit::Config config;
    lurkit::FlushTimer timer;           // outlives the files; cancels its flush at the end
    lurkit::FileSet files(timer);
    lurkit::OutputFile & file = files.file(dir_ + "/shared.txt");
    auto const a = lurkit::test::recordSink("text", lurkit::test::group("239.1.1.1"), config, file, true);
    auto const b = lurkit::test::recordSink("text", lurkit::test::group("239.1.1.2"), config, file, true);
    files.check();
    files.open();
    files.prepare(false);

    std::string const f = lurkit::reference::frame(std::string("\x08\x00", 2));
    a->datagram(datagram(f));
    b->datagram(datagram(f));
    a->datagram(datagram(f));
    // written() moves when the file takes the records, not when the sink is given them: 0 and 0
    // here, then 2 and 1 after the flush, because b's second record came after it and counts only
    // once the file is closed.
    EXPECT_EQ(0u, a->written()) << "counted before the file took them";
    EXPECT_EQ(0u, b->written());
    files.flush();
    b->datagram(datagram(f));
    EXPECT_EQ(2u, a->written());
    EXPECT_EQ(1u, b->written());
    files.close();
    EXPECT_EQ(2u, a->written());
    EXPECT_EQ(2u, b->written());
    std::string const ra = "Group: 239.1.1.1:22344\n" + lurkit::reference::record(f);
    std::string const rb = "Group: 239.1.1.2:22344\n" + lurkit::reference::record(f);
    EXPECT_EQ(ra + rb + ra + rb, contents(dir_ + "/shared.txt"));
}

// What a stop found queued is the last mark, after the drops, only with --mark-drops;
// on a shared file it says whose it is.
TEST_F(TextFormatTest, theUnreadAtAStopIsTheLastMark)
{
    struct Case { bool markDrops, headed; std::uint64_t drops, unread; std::string marks; };
    // A count of 0 writes no mark: drops 0 and unread 1 give the unread line alone, in the
    // singular. The headed case repeats the Group: line before the mark as well as before the
    // record. The last case has counts but no markDrops, so nothing follows the record.
    Case const cases[] = {
        { true, false, 3, 7, "Dropped: 3 datagrams\n\nUnread at stop: 7 datagrams\n\n" },
        { true, false, 0, 1, "Unread at stop: 1 datagram\n\n" },
        { true, false, 2, 0, "Dropped: 2 datagrams\n\n" },
        { true, true, 0, 5, "Group: 239.1.1.1:22344\nUnread at stop: 5 datagrams\n\n" },
        { false, false, 3, 7, "" },
    };
    std::string const f = lurkit::reference::frame(std::string("\x08\x00one", 5));
    for (Case const & c : cases) {
        lurkit::Config config;
        config.markDrops = c.markDrops;
        lurkit::FlushTimer timer;       // outlives the files; cancels its flush at the end
        lurkit::FileSet files(timer);
        std::string const path = dir_ + "/g.txt";
        lurkit::OutputFile & file = files.file(path);
        auto const sink = lurkit::test::recordSink("text", lurkit::test::group("239.1.1.1"),
                                                   config, file, c.headed);
        files.check();
        files.open();
        files.prepare(false);
        sink->datagram(datagram(f));
        sink->lastDrops(c.drops);
        sink->unreadAtStop(c.unread);
        files.close();
        std::string const head = c.headed ? "Group: 239.1.1.1:22344\n" : "";
        EXPECT_EQ(head + lurkit::reference::record(f) + c.marks, contents(path))
            << c.drops << " " << c.unread;
        EXPECT_EQ(1u, sink->written()) << "the marks are no records";
    }
}
