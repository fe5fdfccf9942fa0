/*
 * Builds small files with whole, torn, foreign and zero-filled endings and checks where the
 * functions under test say the whole records stop. Every case goes through endOf(), which writes
 * the bytes to a file in the test's own directory and runs the function on it. The pcap cases also
 * cover files that must be refused with an exception, because cutting them could lose frames.
 */
#include "Examples/Lurkit/Tails.hpp"

#include "Examples/Lurkit/Stats.test.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

    using TailsTest = lurkit::test::TempDirTest;

    std::uint64_t endOf(std::string const & path, std::string const & data,
                        std::function<std::uint64_t(int, std::uint64_t)> const & end)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading. Opening it also empties the file, so cases can
        // reuse one path.
        std::ofstream(path, std::ios::binary) << data;
        int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::uint64_t const n = end(fd, data.size());
        ::close(fd);
        return n;
    }

    // Puts the low byte first on any host: 0xa1b23c4d becomes the bytes 4d 3c b2 a1.
    std::string le32(std::uint32_t v)
    {
        return { char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
    }

    // The two leading words are the time and must not both be 0: with them at 0, an empty frame
    // would be 16 zero bytes and pass for a zero tail. The captured and the original length
    // follow, so "abc" gives 16 + 3 = 19 bytes.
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
    // A tail is cut only if it begins like one of our records, which is why "old text" stays and
    // "Ethernet II" goes. The record one newline short ends with two newlines, as a mark does, but
    // its last line is no mark. The 3 MiB of x make the backward search cross several of its 1 MiB
    // chunks.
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
        { record + std::string(4096, '\0'), record.size() },                // zeros a power loss left
        { record + "Ethernet II" + std::string(4096, '\0'), record.size() },
        { "old text" + std::string(10, '\0'), 8 },                           // not ours: kept
        { std::string(4096, '\0'), 0 },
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
    // Without any newline the answer depends on how the text begins: this start of an object is
    // cut to nothing, while "text" below is kept whole.
    EXPECT_EQ(0u, endOf(dir_ + "/j", "{\"si", lurkit::jsonLinesEnd));
    EXPECT_EQ(4u, endOf(dir_ + "/j", "text", lurkit::jsonLinesEnd));
    EXPECT_EQ(line.size(), endOf(dir_ + "/j", line + std::string(4096, '\0'), lurkit::jsonLinesEnd));
    // The zeros are dropped first, and only then is the torn line behind them recognised.
    EXPECT_EQ(line.size(), endOf(dir_ + "/j", line + "{\"s" + std::string(9, '\0'), lurkit::jsonLinesEnd));
    EXPECT_EQ(0u, endOf(dir_ + "/j", std::string(3 << 20, '\0'), lurkit::jsonLinesEnd));
    EXPECT_EQ(4u, endOf(dir_ + "/j", "text" + std::string(9, '\0'), lurkit::jsonLinesEnd));
}

TEST_F(TailsTest, pcapEndsAfterTheLastWholeFrame)
{
    // The snap length sits at byte 16. Here it is among the 16 zero bytes, so the limit is 262144;
    // in snap64 only 12 zeros precede it, and it is 64.
    std::string const header = le32(0xa1b23c4d) + std::string(16, '\0') + le32(1);
    std::string const snap64 = le32(0xa1b23c4d) + std::string(12, '\0') + le32(64) + le32(1);
    std::string const a = pcapFrame("abc"), b = pcapFrame(std::string(100, 'b'));
    std::string const zeros(4096, '\0');
    // A frame header that claims n bytes, and none of them.
    auto claims = [](std::uint32_t n) { return le32(1) + le32(2) + le32(n) + le32(n); };
    std::string const c64 = pcapFrame(std::string(64, 'c'));
    struct Case { std::string data; std::size_t whole; std::size_t refusedAt = 0; };
    // 24 + 116 = 140, as b is a 16-byte header and 100 bytes.
    std::size_t const bad = header.size() + b.size();        // where the bad frame is
    // An oversized claim is cut only when the rest of the file is shorter than the longest whole
    // frame. After b (116 bytes) a rest of 16 + 20 = 36 is cut, but 16 + 100 = 116 is refused, so
    // the limit itself counts as too long. The 4096 zeros before b read as 256 empty frames, which
    // brings the reader exactly to b's header; a length that is no multiple of 16 would not.
    Case const cases[] = {
        { header + b + claims(0xffffff) + std::string(20, 'x'), bad },     // less than a frame
        { header + b + claims(0xffffff) + std::string(300000, 'x'), 0, bad },
        { header + b + claims(0xffffff) + b + b, 0, bad },
        { header + b + claims(0xffffff) + std::string(100, 'x'), 0, bad },  // a frame's length
        { snap64 + c64 + claims(100) + std::string(40, 'x'), snap64.size() + c64.size() },
        { snap64 + c64 + claims(100) + std::string(100, 'x') + c64, 0, snap64.size() + c64.size() },
        { snap64 + c64 + claims(64) + std::string(64, 'x'), snap64.size() + 2 * c64.size() },
        { header + a + zeros, header.size() + a.size() },                   // zeros a power loss left
        { header + a + zeros + std::string(3, '\0'), header.size() + a.size() },
        { header + a + zeros + b, header.size() + a.size() + zeros.size() + b.size() },   // not a tail
        { header + zeros, header.size() },
        { header.substr(0, 10), 0 },
        { header, header.size() },
        { header + a + b, header.size() + a.size() + b.size() },
        { header + a + b.substr(0, 10), header.size() + a.size() },        // torn frame header
        { header + a + b.substr(0, 50), header.size() + a.size() },        // torn frame
        { header + pcapFrame(""), header.size() + 16 },                     // an empty frame is whole
    };
    for (Case const & c : cases) {
        // 0 can stand for "not refused" because no frame starts before byte 24.
        if (!c.refusedAt) {
            EXPECT_EQ(c.whole, endOf(dir_ + "/p", c.data, lurkit::pcapFramesEnd)) << c.data.size();
            continue;
        }
        try {
            endOf(dir_ + "/p", c.data, lurkit::pcapFramesEnd);
            ADD_FAILURE() << c.data.size() << ": appending allowed";
        } catch (lurkit::UnsafeTail const & e) {
            // The closing " claims " makes the whole number match: 14 would not pass for 140.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(
                "the frame at byte " + std::to_string(c.refusedAt) + " claims ")) << e.what();
        }
    }
}

TEST_F(TailsTest, theSnapLengthIsTheHeaders)
{
    auto header = [](std::uint32_t snap) {
        return le32(0xa1b23c4d) + std::string(12, '\0') + le32(snap) + le32(1);
    };
    // A file from a host of the other byte order: the magic and the snap length are both reversed,
    // and 1000 must still come back as 1000.
    auto swapped = [](std::uint32_t snap) {
        return le32(0x4d3cb2a1) + std::string(12, '\0') + le32(__builtin_bswap32(snap)) + le32(1);
    };
    struct Case { std::string data; std::uint32_t snap; };
    // The header cut to 20 bytes still holds its snap length of 64 in bytes 16 to 19, but an
    // incomplete header is not used, so the maximum is returned.
    Case const cases[] = {
        { header(64), 64 },
        { swapped(1000), 1000 },
        { header(0), 262144 },
        { header(1u << 30), 262144 },
        { header(64).substr(0, 20), 262144 },
    };
    for (Case const & c : cases)
        EXPECT_EQ(c.snap, endOf(dir_ + "/p", c.data, lurkit::pcapSnapLength)) << c.data.size();
}
