#include "Examples/Lurkit/testing/RecordSinks.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Examples/Lurkit/testing/Reference.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

    std::string contents(std::string const & path)
    {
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
