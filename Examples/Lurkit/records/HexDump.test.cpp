/*
 * Checks the text that lurkit::hexdump writes for a range of bytes, and how that text reaches the
 * stream. Short inputs are compared with lines written out by hand, longer ones with
 * lurkit::reference::hexdump over the same bytes. The later tests put stream buffers of their own
 * under the stream, which record the size of the blocks, the number of xsputn calls or what was
 * written before a flush. That tells lines built inside the stream's put area from lines that went
 * through write().
 */
#include "Examples/Lurkit/records/HexDump.hpp"

#include "Examples/Lurkit/testing/Reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <list>
#include <sstream>
#include <string>
#include <vector>

namespace {

    // Gives hexdump a new stream with default formatting, so that a result depends on the bytes
    // alone.
    std::string dumpOf(std::string const & bytes)
    {
        std::ostringstream os;
        lurkit::hexdump(bytes.begin(), bytes.end(), os);
        return os.str();
    }

}

TEST(hexdump, emptyRangeWritesNothing)
{
    EXPECT_EQ("", dumpOf(""));
}

// A full line has 8 bytes, a wider gap, then 8 more, and the same split in its character column.
// In the last case 7d is shown as itself but 7e as a dot, so the characters shown end below the
// tilde; the explicit length 8 keeps the zero byte inside the literal from ending the string.
TEST(hexdump, handWrittenLines)
{
    struct Case { std::string bytes; std::string text; };
    Case const cases[] = {
        { "A",
          "  0000  41                                                A\n" },
        { "01234567",
          "  0000  30 31 32 33 34 35 36 37                           01234567\n" },
        { "012345678",
          "  0000  30 31 32 33 34 35 36 37  38                       01234567 8\n" },
        { "0123456789abcdef",
          "  0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  01234567 89abcdef\n" },
        { "0123456789abcdefg",
          "  0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  01234567 89abcdef\n"
          "  0010  67                                                g\n" },
        { std::string("}~ \x7f\x80\xff\x00\x1f", 8),
          "  0000  7d 7e 20 7f 80 ff 00 1f                           }. .....\n" },
    };
    for (auto const & c : cases)
        EXPECT_EQ(c.text, dumpOf(c.bytes)) << "bytes: " << c.bytes.size();
}

TEST(hexdump, everyLengthLinesUpItsCharacterColumn)
{
    // Lengths 1 to 40 cover partial first, second and third lines, and both sides of the splits at
    // 8 and 16.
    for (std::size_t n = 1; n <= 40; ++n) {
        std::vector<unsigned char> bytes;
        for (std::size_t k = 0; k < n; ++k)
            bytes.push_back(static_cast<unsigned char>(k * 37 + 11));
        std::ostringstream os;
        lurkit::hexdump(bytes.begin(), bytes.end(), os);
        EXPECT_EQ(lurkit::reference::hexdump(std::string(bytes.begin(), bytes.end())), os.str())
            << "length " << n;

        // The lines are measured as well as compared, so the column is checked without relying on
        // the reference.
        std::istringstream lines(os.str());
        std::string line;
        std::size_t left = n;
        while (std::getline(lines, line)) {
            std::size_t onLine = left < 16 ? left : 16;
            left -= onLine;
            // The characters start at column 58, and a ninth one brings the gap with it: 8 bytes
            // give 66 columns, 9 give 68 and 16 give 75.
            EXPECT_EQ(58 + onLine + (onLine > 8 ? 1 : 0), line.size()) << "length " << n;
        }
        EXPECT_EQ(0u, left);
    }
}

TEST(hexdump, largestDatagramAcrossManyBufferFills)
{
    // 65507 bytes is the most one UDP datagram carries over IPv4. Mixing in k >> 8 makes one run
    // of 256 bytes differ from the next, so a block lost, repeated or swapped shows up.
    std::string bytes(65507, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>(k ^ (k >> 8));
    EXPECT_EQ(lurkit::reference::hexdump(bytes), dumpOf(bytes));
}

TEST(hexdump, offsetsPastFourDigitsGrow)
{
    // One byte past 64 KiB: the last line starts at offset 0x10000 and holds a single byte. The
    // fifth digit moves the rest of that line one column to the right, while the line at fff0
    // still has four.
    std::string bytes(0x10001, 'x');
    std::string text = dumpOf(bytes);
    std::string const last = "  10000  78" + std::string(48, ' ') + "x\n";
    EXPECT_NE(std::string::npos, text.find("\n  fff0  78 78"));
    ASSERT_GT(text.size(), last.size());
    EXPECT_EQ(last, text.substr(text.size() - last.size()));
}

TEST(hexdump, acceptsAnyByteIteratorAndLeavesStreamFormatAlone)
{
    // A list has no random access and no contiguous storage, so this fails to build if hexdump
    // needs either.
    std::list<unsigned char> bytes = { 0x0a, 0xab, 0x20 };
    std::ostringstream os;
    os << std::hex << std::setfill('*');
    lurkit::hexdump(bytes.begin(), bytes.end(), os);
    // The width is set after the dump because a formatted output resets it. "**ff" then shows that
    // both the hex base and the fill character are still the caller's.
    os.width(4);
    os << 255;
    EXPECT_EQ("  0000  0a ab 20                                          .. \n"
              "**ff", os.str());
}

TEST(hexdump, reachesTheStreamInBlocksUnderOneKibibyte)
{
    // A file stream hands a block of 1 KiB or more straight to the kernel: one write per
    // record instead of the buffer-sized batches the monitor relies on under load.
    struct Blocks : std::streambuf
    {
        std::size_t largest = 0;
        std::string text;
        std::streamsize xsputn(char const * s, std::streamsize n) override
        {
            largest = std::max(largest, static_cast<std::size_t>(n));
            text.append(s, static_cast<std::size_t>(n));
            return n;
        }
        int overflow(int c) override
        {
            if (c != traits_type::eof())
                text += static_cast<char>(c);
            return c;
        }
    } blocks;
    std::ostream os(&blocks);
    // 1500 bytes make 94 lines and over 7000 characters, so the dump can't pass the limit by being
    // short.
    std::string const bytes(1500, 'x');
    lurkit::hexdump(bytes.begin(), bytes.end(), os);
    EXPECT_EQ(lurkit::reference::hexdump(bytes), blocks.text);
    EXPECT_LT(blocks.largest, 1024u);
}

namespace {

    // A stream buffer whose put area holds `room` characters; what fills it is kept, and
    // each overflow starts a fresh area. Writes through xsputn are counted apart.
    struct SmallArea : std::streambuf
    {
        // With room 0 the area is empty from the start and a single character already overflows.
        explicit SmallArea(std::size_t room) : area(room) { setp(area.data(), area.data() + room); }
        std::vector<char> area;
        std::string text;
        std::size_t puts = 0;
        // Moves what lies in the put area to text and empties the area. A test calls it before it
        // compares, as characters placed directly in the area are not in text yet.
        void drain()
        {
            text.append(pbase(), pptr());
            setp(area.data(), area.data() + area.size());
        }
        int overflow(int c) override
        {
            drain();
            if (c != traits_type::eof())
                text += static_cast<char>(c);
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(char const * s, std::streamsize n) override
        {
            ++puts;
            // What is already in the area came first, so it has to go to text before the new block
            // or the order would be lost.
            drain();
            text.append(s, static_cast<std::size_t>(n));
            return n;
        }
    };

}

TEST(hexdump, fillsTheStreamBufferAroundItsEdges)
{
    std::string bytes(3000, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>(k * 13);
    // A full line takes 76 characters with its newline, so 75 is one short of a line and 76 holds
    // exactly one. 100000 holds the whole dump of 3000 bytes, which is under 15000 characters.
    for (std::size_t room : { 0, 1, 75, 76, 200, 1000, 100000 }) {
        SmallArea area(room);
        std::ostream os(&area);
        lurkit::hexdump(bytes.begin(), bytes.end(), os);
        area.drain();
        EXPECT_EQ(lurkit::reference::hexdump(bytes), area.text) << "room " << room;
        EXPECT_TRUE(os.good());
        if (room == 100000) {
            EXPECT_EQ(0u, area.puts) << "a buffer with room takes the lines in place";
        }
    }
}

// A stream that has failed, or must be flushed around each output, sees what write()
// would do: nothing written to a failed one (failbit added), the flushes otherwise.
TEST(hexdump, streamStatesAsWriteLeavesThem)
{
    std::string const bytes(100, 'y');
    {
        SmallArea area(100000);
        std::ostream os(&area);
        os.setstate(std::ios_base::badbit);
        lurkit::hexdump(bytes.begin(), bytes.end(), os);
        area.drain();
        EXPECT_EQ("", area.text);
        EXPECT_EQ(std::ios_base::badbit | std::ios_base::failbit, os.rdstate());
    }
    {
        SmallArea area(100000);
        std::ostream os(&area);
        os << std::unitbuf;
        lurkit::hexdump(bytes.begin(), bytes.end(), os);
        // Compared without a drain on purpose: text left in the roomy put area would be missing
        // here, so the match shows that the dump went through the buffer's virtual calls.
        EXPECT_EQ(lurkit::reference::hexdump(bytes), area.text) << "flushed by the write";
    }
    {
        SmallArea tied(100), area(100000);
        std::ostream other(&tied), os(&area);
        other << "first";
        os.tie(&other);
        lurkit::hexdump(bytes.begin(), bytes.end(), os);
        EXPECT_EQ("first", tied.text) << "the tied stream flushed first";
        area.drain();
        EXPECT_EQ(lurkit::reference::hexdump(bytes), area.text);
    }
}
