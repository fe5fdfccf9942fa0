/*
 * Writes byte strings to a file, runs one of the scans on it and compares the length it returns
 * with the length of the whole records put in. Each test builds its records first, then joins them
 * with torn or foreign tails, so the expected lengths come from the pieces themselves. The text
 * and JSON cases also pin which tails are cut and which are kept as someone else's text.
 */
#include "Examples/Lurkit/records/RecordEnds.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

    using TailsTest = lurkit::test::TempDirTest;

    // The scan gets data.size() as the size, so data must be all the file holds. Opening the
    // stream truncates the file, which lets successive cases reuse one path.
    std::uint64_t endOf(std::string const & path, std::string const & data,
                        std::function<std::uint64_t(int, std::uint64_t)> const & end)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading.
        std::ofstream(path, std::ios::binary) << data;
        int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::uint64_t const n = end(fd, data.size());
        ::close(fd);
        return n;
    }

    // Least significant byte first on any host: 0xa1b23c4d becomes 4d 3c b2 a1.
    std::string le32(std::uint32_t v)
    {
        return { char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
    }

    // Captured and original length are equal here, so a frame takes 16 bytes plus its data: "abc"
    // gives 19.
    std::string pcapFrame(std::string const & bytes)
    {
        return le32(1) + le32(2) + le32(std::uint32_t(bytes.size())) + le32(std::uint32_t(bytes.size())) + bytes;
    }

}

TEST_F(TailsTest, textEndsAfterTheLastWholeRecordOrMark)
{
    std::string const record = "Ethernet II (DIX): \n  destination   : 01:00:5e:7b:f0:01\nPayload:\n  size          : 0\n\n\n";
    std::string const mark = "Dropped: 3 datagrams\n\n";
    struct Case { std::string data; std::size_t whole; };
    // The record one newline short ends with two newlines, as a mark does, yet must still count as
    // torn. The last case puts 3 MiB without a record end behind the whole one, so the scan has to
    // find an end that far back.
    Case const cases[] = {
        { "", 0 },
        { record, record.size() },
        { record + record, 2 * record.size() },
        { record + "Ethernet II (DIX): \n  destin", record.size() },
        { record + mark, record.size() + mark.size() },
        { record + mark + "Ethernet II", record.size() + mark.size() },
        { "Ethernet II (DIX): \n", 0 },
        { "old text\n", 9 },                                               // not ours: kept
        { record + "old text", record.size() + 8 },
        { record + record.substr(0, record.size() - 1), record.size() },   // one newline short
        { record + "Ethernet II (DIX): \n" + std::string(3 << 20, 'x'), record.size() },   // far back
    };
    for (Case const & c : cases)
        EXPECT_EQ(c.whole, endOf(dir_ + "/t", c.data, lurkit::textRecordsEnd)) << c.data.size();
}

TEST_F(TailsTest, jsonLinesEndAfterTheLastNewline)
{
    std::string const line = "{\"size\":1}\n";
    EXPECT_EQ(0u, endOf(dir_ + "/j", "", lurkit::jsonLinesEnd));
    EXPECT_EQ(line.size(), endOf(dir_ + "/j", line, lurkit::jsonLinesEnd));
    EXPECT_EQ(line.size(), endOf(dir_ + "/j", line + "{\"si", lurkit::jsonLinesEnd));
    EXPECT_EQ(0u, endOf(dir_ + "/j", "{\"si", lurkit::jsonLinesEnd));
    // Without a newline both this and the line above are unfinished, but "text" does not begin as
    // a JSON record and is kept whole.
    EXPECT_EQ(4u, endOf(dir_ + "/j", "text", lurkit::jsonLinesEnd));
}

TEST_F(TailsTest, pcapEndsAfterTheLastWholeFrame)
{
    // 4 + 16 + 4 bytes make the 24-byte file header.
    std::string const header = le32(0xa1b23c4d) + std::string(16, '\0') + le32(1);
    // Here a is 19 bytes and b 116. Cutting b to 10 bytes breaks its header; cutting it to 50
    // leaves the header and 34 of 100 data bytes. Both must give 24 + 19 = 43.
    std::string const a = pcapFrame("abc"), b = pcapFrame(std::string(100, 'b'));
    struct Case { std::string data; std::size_t whole; };
    Case const cases[] = {
        { header.substr(0, 10), 0 },
        { header, header.size() },
        { header + a + b, header.size() + a.size() + b.size() },
        { header + a + b.substr(0, 10), header.size() + a.size() },        // torn frame header
        { header + a + b.substr(0, 50), header.size() + a.size() },        // torn frame
        { header + pcapFrame(""), header.size() + 16 },                     // an empty frame is whole
    };
    for (Case const & c : cases)
        EXPECT_EQ(c.whole, endOf(dir_ + "/p", c.data, lurkit::pcapFramesEnd)) << c.data.size();
}
