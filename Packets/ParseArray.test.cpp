/*
 * Checks arrays of one-byte and two-byte elements laid over byte vectors: indexing, bounds,
 * stepping and writing in place. The two-byte array is the one that tells element counts from byte
 * counts, with raw() giving the byte position to compare.
 */
#include "Packets/ParseArray.hpp"
#include "Packets/ParseInt.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

    typedef std::vector<unsigned char> Bytes;
    typedef vorn::Parse_Array<6, vorn::Parse_UInt8<vorn::nil, vorn::nil>, Bytes::iterator> MAC;
    typedef vorn::Parse_Array<3, vorn::Parse_UInt16<>, Bytes::iterator> Words;

}

TEST(ParseArray, ElementsLieBackToBack)
{
    // The 0x00 and 0x70 at the ends lie outside the array, so a start or end off by one would pick
    // them up.
    Bytes b { 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70 };
    MAC mac (b.begin() + 1);
    EXPECT_EQ(MAC::size(), 6u);
    EXPECT_EQ(MAC::bytes(), 6u);
    EXPECT_EQ(mac[0].value(), 0x10);
    EXPECT_EQ(mac[5].value(), 0x60);
    EXPECT_EQ(mac.end() - mac.begin(), 6);
    EXPECT_EQ(mac.range().first, mac.begin());
    EXPECT_EQ(mac.range().second, mac.end());
    EXPECT_EQ(mac.end().raw(), b.begin() + 7);
    EXPECT_TRUE(mac.check(b.begin() + 7));
    // Five bytes of room for six elements.
    EXPECT_FALSE(mac.check(b.begin() + 6));

    std::vector<unsigned> seen;
    for (MAC::iterator i (mac.begin()); i != mac.end(); ++i)
        seen.push_back((*i).value());
    EXPECT_EQ(seen, (std::vector<unsigned> { 0x10, 0x20, 0x30, 0x40, 0x50, 0x60 }));
}

TEST(ParseArray, IteratorStepsByElementSize)
{
    Bytes b { 0x00, 0x01, 0x00, 0x02, 0x81, 0x00 };
    Words w (b.begin());
    EXPECT_EQ(Words::bytes(), 6u);
    Words::iterator i (w.begin());
    // Element 2 starts at byte 2 * 2 = 4, where 0x81, 0x00 reads as 0x8100.
    EXPECT_EQ(i[2].value(), 0x8100);
    EXPECT_EQ((i + 2)->value(), 0x8100);
    EXPECT_EQ((w.end() - 1)->value(), 0x8100);
    EXPECT_EQ(w.end() - i, 3);
    EXPECT_EQ((i += 1).raw(), b.begin() + 2);
    EXPECT_EQ((--i).raw(), b.begin());
    EXPECT_TRUE(i < w.end());
    EXPECT_EQ(std::count_if(w.begin(), w.end(), [](vorn::Parse_UInt16<Bytes::iterator> e) { return e < 3; }), 2);

    *w.begin() = 0xbeef;                // elements are parsers: writes go to the bytes
    EXPECT_EQ(b[0], 0xbe);
    EXPECT_EQ(b[1], 0xef);
    // Stored as 0x00, 0x07 in bytes 2 and 3.
    w[1] = 7;
    EXPECT_EQ(b[3], 7);
}
