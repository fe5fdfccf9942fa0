/*
 * Checks the reading of numbers at each width and byte order, then the tracker's limits and its
 * counting. Most of the counting is a table of short arrival orders, each run through a new
 * tracker and compared with the expected totals and with the gaps returned on the way. A long run
 * at width 1 then checks that the totals stay exact when the numbers wrap many times.
 */
#include "Examples/Lurkit/receive/Sequence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

    // Sets on as a configured field would have it, though readSeq() looks only at the offset, the
    // width and the byte order.
    lurkit::SeqField field(unsigned offset, unsigned width, bool bigEndian = true)
    {
        lurkit::SeqField f;
        f.on = true;
        f.offset = offset;
        f.width = width;
        f.bigEndian = bigEndian;
        return f;
    }

    // The highest number of width 8; the one after it is 0.
    std::uint64_t const max8 = ~std::uint64_t(0);

}

TEST(readSeq, widthOffsetAndByteOrder)
{
    struct Case { unsigned offset, width; bool bigEndian; std::optional<std::uint64_t> n; };
    // The last byte has its high bit set, so reading it through a signed char would fill the upper
    // bits of the result with ones.
    std::string const bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\xfe", 10);
    Case const cases[] = {
        { 0, 1, true, 0x01 },
        { 9, 1, false, 0xfe },
        { 1, 2, true, 0x0203 },
        { 1, 2, false, 0x0302 },
        { 0, 4, true, 0x01020304 },
        { 6, 4, false, 0xfe090807 },
        { 2, 8, true, 0x03040506070809feull },
        { 2, 8, false, 0xfe09080706050403ull },
        { 7, 4, true, std::nullopt },   // one byte short
        { 3, 8, true, std::nullopt },
        { 10, 1, true, std::nullopt },
    };
    for (Case const & c : cases)
        EXPECT_EQ(c.n, lurkit::readSeq(bytes, field(c.offset, c.width, c.bigEndian)))
            << c.offset << " " << c.width << " " << c.bigEndian;
    EXPECT_EQ(std::nullopt, lurkit::readSeq("", field(0, 1)));
}

TEST(SeqTracker, boundsForEachWidth)
{
    // For width 1, M is 256: the window is 256 / 8 = 32, twice that is 64, and far ahead is 256 /
    // 4 = 64. From width 2 on the window is capped at 4096, and from width 4 on far ahead is
    // capped at 2^24.
    struct Case { unsigned width; std::uint64_t window, farBehind, farAhead; };
    Case const cases[] = {
        { 1, 32, 64, 64 },
        { 2, 4096, 8192, 16384 },
        { 4, 4096, 8192, 1u << 24 },
        { 8, 4096, 8192, 1u << 24 },
    };
    for (Case const & c : cases) {
        lurkit::SeqTracker t(c.width);
        EXPECT_EQ(c.window, t.window()) << c.width;
        EXPECT_EQ(c.farBehind, t.farBehind()) << c.width;
        EXPECT_EQ(c.farAhead, t.farAhead()) << c.width;
    }
}

TEST(SeqTracker, countsAndGapsOfOrders)
{
    // One gap as take() returned it, with the position in the case's numbers at which it came.
    struct Gap { std::size_t at; std::uint64_t missing, first, last; };
    struct Case
    {
        char const * what;
        unsigned width;
        std::vector<std::uint64_t> numbers;
        std::uint64_t missing, duplicate, outOfOrder, restarts;
        std::vector<Gap> gaps;          // by the index of the number that revealed it
    };
    // Three rows worth tracing. "too late to tell": 10000 after 1 leaves 9998 missing, 9000 is
    // 1000 behind and takes one back, 5000 is 5000 behind, past the window, and takes none. "a
    // stray, then a restart": 9000 is 8995 ahead of the held 5, more than 4096, so 5 is a stray;
    // 9000 is then held itself until 9001 confirms it. "half the space is behind": 128 counts as
    // 128 behind 0, not ahead, so it is held, and 129 makes it a restart.
    Case const cases[] = {
        { "in order", 4, { 7, 8, 9, 10 }, 0, 0, 0, 0, {} },
        { "a gap", 4, { 1, 2, 5, 6 }, 2, 0, 0, 0, { { 2, 2, 3, 4 } } },
        { "two gaps", 4, { 1, 3, 4, 10 }, 6, 0, 0, 0, { { 1, 1, 2, 2 }, { 3, 5, 5, 9 } } },
        { "a swap", 4, { 1, 3, 2, 4 }, 0, 0, 1, 0, { { 1, 1, 2, 2 } } },
        { "late ones fill a gap", 4, { 1, 5, 3, 2 }, 1, 0, 2, 0, { { 1, 3, 2, 4 } } },
        { "duplicates", 4, { 1, 2, 2, 3, 1, 3 }, 0, 3, 0, 0, {} },
        { "a late one twice", 4, { 1, 3, 2, 2 }, 0, 1, 1, 0, { { 1, 1, 2, 2 } } },
        { "before the first", 4, { 100, 98, 99 }, 0, 0, 2, 0, { { 1, 1, 99, 99 } } },
        { "wraps, width 1", 1, { 254, 255, 0, 1 }, 0, 0, 0, 0, {} },
        { "gap across the wrap, width 1", 1, { 254, 1 }, 2, 0, 0, 0, { { 1, 2, 255, 0 } } },
        { "late across the wrap, width 1", 1, { 255, 1, 0 }, 0, 0, 1, 0, { { 1, 1, 0, 0 } } },
        { "wraps, width 2", 2, { 65534, 65535, 0, 2 }, 1, 0, 0, 0, { { 3, 1, 1, 1 } } },
        { "wraps, width 4", 4, { 0xfffffffeu, 0xffffffffu, 0, 1 }, 0, 0, 0, 0, {} },
        { "gap across the wrap, width 4", 4, { 0xffffffffu, 2 }, 2, 0, 0, 0,
          { { 1, 2, 0, 1 } } },
        { "wraps, width 8", 8, { max8 - 1, max8, 0, 1 }, 0, 0, 0, 0, {} },
        { "gap across the wrap, width 8", 8, { max8, 1 }, 1, 0, 0, 0, { { 1, 1, 0, 0 } } },
        // Past the window a late one cannot be told from a duplicate.
        { "too late to tell", 4, { 1, 10000, 9000, 5000 }, 9997, 0, 2, 0,
          { { 1, 9998, 2, 9999 } } },
        { "restart far behind", 4, { 1000000, 1000001, 0, 1, 2 }, 0, 0, 0, 1, {} },
        { "restart, its first lost", 4, { 1000000, 1, 3 }, 1, 0, 0, 1, { { 2, 1, 2, 2 } } },
        { "restart far ahead", 4, { 10, 11, 500000000, 500000001 }, 0, 0, 0, 1, {} },
        { "restart, width 1", 1, { 99, 100, 10, 11 }, 0, 0, 0, 1, {} },
        { "restart, width 8", 8, { 1ull << 40, 7, 8 }, 0, 0, 0, 1, {} },
        { "half the space is behind", 1, { 0, 128, 129 }, 0, 0, 0, 1, {} },
        { "a stray far behind", 4, { 1000000, 5, 1000001 }, 0, 0, 1, 0, {} },
        { "a stray far ahead", 4, { 10, 500000000, 11 }, 0, 0, 1, 0, {} },
        { "a stray, then a restart", 4, { 1000000, 5, 9000, 9001 }, 0, 0, 1, 1, {} },
        { "a restart close to the stray", 4, { 1000000, 5, 7 }, 1, 0, 0, 1, { { 2, 1, 6, 6 } } },
        // Less than the window below its highest, a sender starting anew sends duplicates.
        { "restart near", 4, { 0, 1, 2, 3, 0, 1, 4 }, 0, 2, 0, 0, {} },
    };
    for (Case const & c : cases) {
        lurkit::SeqTracker t(c.width);
        lurkit::SeqCounts counts;
        std::vector<Gap> gaps;
        for (std::size_t i = 0; i < c.numbers.size(); ++i) {
            lurkit::SeqGap const g = t.take(c.numbers[i], counts);
            // Missing 0 means no gap, so only real gaps are listed and their number can be
            // compared.
            if (g.missing > 0)
                gaps.push_back(Gap{ i, g.missing, g.first, g.last });
        }
        EXPECT_EQ(c.missing, counts.missing) << c.what;
        EXPECT_EQ(c.duplicate, counts.duplicate) << c.what;
        EXPECT_EQ(c.outOfOrder, counts.outOfOrder) << c.what;
        EXPECT_EQ(c.restarts, counts.restarts) << c.what;
        // The tracker never sees a datagram that is too short; that count is its caller's to keep.
        EXPECT_EQ(0u, counts.tooShort) << c.what;
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(c.gaps.size(), gaps.size()) << c.what;
        for (std::size_t i = 0; i < gaps.size(); ++i) {
            EXPECT_EQ(c.gaps[i].at, gaps[i].at) << c.what;
            EXPECT_EQ(c.gaps[i].missing, gaps[i].missing) << c.what;
            EXPECT_EQ(c.gaps[i].first, gaps[i].first) << c.what;
            EXPECT_EQ(c.gaps[i].last, gaps[i].last) << c.what;
        }
    }
}

TEST(SeqTracker, aLongRunAcrossManyWrapsWithLossAndReorderingAddsUp)
{
    // Width 1: 256 numbers, wrapped again and again. Every 10th number lost; every 7th
    // pair swapped; the counts must be exact over the whole run.
    lurkit::SeqTracker t(1);
    lurkit::SeqCounts counts;
    std::vector<std::uint64_t> sent;
    // Loses 5, 15, 25 and so on, 500 of the 5000. The last number, 4999, is sent, so every lost
    // one lies below the final highest and is counted.
    for (std::uint64_t i = 0; i < 5000; ++i)
        if (i % 10 != 5)
            sent.push_back(i);
    std::uint64_t swaps = 0;
    // Each swap makes exactly one number late. Where the pair spans a lost one, as 4 and 6 would,
    // 6 reveals two missing and 4 takes one back. The very first swap puts 1 before 0, so the
    // range also grows downwards once.
    for (std::size_t i = 0; i + 1 < sent.size(); i += 7, ++swaps)
        std::swap(sent[i], sent[i + 1]);
    // Keeps the low byte only, as a field of width 1 would carry it.
    for (std::uint64_t n : sent)
        t.take(n & 0xff, counts);
    EXPECT_EQ(500u, counts.missing);
    EXPECT_EQ(0u, counts.duplicate);
    EXPECT_EQ(0u, counts.restarts);
    EXPECT_EQ(swaps, counts.outOfOrder);
}
