/*
 * Exercises the length check for a packet type derived from a parser and for one that answers by
 * itself, then reads and writes through a parser that has no position of its own. Only the
 * distance between the iterators matters to the checks, not the bytes.
 */
#include "Packets/ParserBase.hpp"
#include "Packets/ParseInt.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace {

    typedef std::vector<unsigned char> Bytes;
    typedef Bytes::iterator I;

    // A parser-based type: its length is the parser's.
    struct Fixed : vorn::Parse_UInt16<I, Fixed>
    {
        explicit Fixed(I b) : b_(b) {}
        // The parser base finds its bytes through this, so b_ is the one stored position.
        I begin() const { return b_; }
        I b_;
    };

    // Outside the parser family: answers for itself.
    struct Plain
    {
        // Accepts exactly one byte, unlike a parser's minimum length, so the two ways give
        // different answers for longer ranges.
        template <class It>
        static bool check(It const & b, It const & e) { return e - b == 1; }
    };

}

TEST(ParserBase, CheckTakesTheParserSizeOrTheTypesOwnAnswer)
{
    Bytes b (3);
    EXPECT_TRUE(vorn::check<Fixed>(b.begin(), b.begin() + 2));
    EXPECT_TRUE(vorn::check<Fixed>(b.begin(), b.end()));
    EXPECT_FALSE(vorn::check<Fixed>(b.begin(), b.begin() + 1));
    EXPECT_FALSE(vorn::check<Fixed>(b.begin(), b.begin()));
    EXPECT_EQ((vorn::impl::ParserCheck<Fixed, true>::check(b.begin(), b.begin() + 2)), 1u);
    EXPECT_EQ((vorn::impl::ParserCheck<Fixed, true>::check(b.begin(), b.begin() + 1)), 0u);
    EXPECT_TRUE(vorn::check<Plain>(b.begin(), b.begin() + 1));
    EXPECT_FALSE(vorn::check<Plain>(b.begin(), b.end()));
}

TEST(ParserBase, OwnedParserReadsAtItsOwnersFirstByte)
{
    // The leading 0xff would show up in the value if the read started a byte early.
    Bytes b { 0xff, 0x08, 0x00 };
    Fixed f (b.begin() + 1);
    EXPECT_EQ(f.value(), 0x0800);
    f.value(0x86dd);
    EXPECT_EQ(b[1], 0x86);
    EXPECT_EQ(b[2], 0xdd);
    EXPECT_EQ(sizeof(vorn::ParserBase<I, Fixed>), 1u);   // empty: the position is the owner's
}
