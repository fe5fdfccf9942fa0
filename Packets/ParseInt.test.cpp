/*
 * Checks the integer parsers against literal bytes, both ways: what a read decodes and which bits
 * a write changes. Several parsers are often laid over the same bytes, so a write through one is
 * verified through another or in the vector itself. The remaining tests cover the value-type
 * operators and stream output.
 */
#include "Packets/ParseInt.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

    typedef std::vector<unsigned char> Bytes;
    typedef Bytes::iterator I;

    template <class Parser>
    std::string text(Parser const & p)
    {
        // A new stream for each call, so the text comes out in the default decimal format.
        std::ostringstream os;
        os << p;
        return os.str();
    }

}

TEST(ParseInt, ReadsBigEndianFieldsAndBits)
{
    // One pair of bytes and what each parser reads from it. In 0x81, 0x00 the top three bits are
    // 100, so prio is 4; bit 3 is clear, and the low twelve bits give 0x100.
    struct Case { unsigned char b0, b1; unsigned u16, prio, id; bool cfi; };
    Case const cases[] = {
        { 0x81, 0x00, 0x8100, 4, 0x100, false },
        { 0xe0, 0x00, 0xe000, 7, 0, false },
        { 0x1f, 0xff, 0x1fff, 0, 0xfff, true },
        { 0xff, 0xff, 0xffff, 7, 4095, true },
        { 0xf0, 0x01, 0xf001, 7, 1, true },
        { 0xef, 0x00, 0xef00, 7, 0xf00, false },
        { 0x60, 0x64, 0x6064, 3, 100, false },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << unsigned(c.b0) << " " << unsigned(c.b1));
        Bytes b { c.b0, c.b1 };
        EXPECT_EQ(vorn::Parse_UInt8<I>(b.begin()).value(), c.b0);
        EXPECT_EQ(vorn::Parse_UInt16<I>(b.begin()).value(), c.u16);
        // The extra parentheses keep the macro from splitting its arguments at the template's
        // commas.
        EXPECT_EQ((vorn::Parse_UIntField<0, 3, I>(b.begin()).value()), c.prio);
        EXPECT_EQ((vorn::Parse_UIntField<4, 16, I>(b.begin()).value()), c.id);
        EXPECT_EQ((vorn::Parse_Flag<3, I>(b.begin()).value()), c.cfi);
    }
}

TEST(ParseInt, FieldsSpanningLaterBytes)
{
    Bytes b { 0x00, 0x01, 0xff, 0x80 };
    // Bytes 1 and 2 form 0x01ff; the mask 0x180 keeps two bits, and shifting them down by 7 leaves
    // 3.
    EXPECT_EQ((vorn::Parse_UIntField<15, 17, I>(b.begin()).value()), 3u);   // last bit of 1, top of 2
    EXPECT_EQ((vorn::Parse_UIntField<0, 32, I>(b.begin()).value()), 0x0001ff80u);
    EXPECT_TRUE((vorn::Parse_Flag<24, I>(b.begin()).value()));
    EXPECT_FALSE((vorn::Parse_Flag<25, I>(b.begin()).value()));
    // Counted from the parser's position and not from the field's first byte: the last bit, 16,
    // lies in byte 2, which makes three bytes.
    EXPECT_EQ((vorn::Parse_UIntField<15, 17, I>::bytes()), 3u);
    EXPECT_EQ((vorn::Parse_Flag<24, I>::bytes()), 4u);
    EXPECT_EQ((vorn::Parse_UIntField<4, 16, I>::bytes()), 2u);
    EXPECT_EQ(vorn::Parse_UInt16<I>::bytes(), 2u);
}

// Three parsers over the same two bytes, as the fields of a VLAN tag lie: each write
// changes only its own bits, and every parser sees the others' writes at once.
TEST(ParseInt, WritesShareTheBytes)
{
    // The third byte belongs to none of the four parsers and shows whether a write runs over.
    Bytes b { 0x00, 0x00, 0x00 };
    vorn::Parse_UIntField<0, 3, I> prio (b.begin());
    vorn::Parse_Flag<3, I> cfi (b.begin());
    vorn::Parse_UIntField<4, 16, I> id (b.begin());
    vorn::Parse_UInt16<I> word (b.begin());

    prio = 5;
    EXPECT_EQ(b[0], 0xa0);
    cfi = true;
    id = 0xabc;
    // 0xa0 from prio, 0x10 from the flag and 0x0a from the top four bits of the id.
    EXPECT_EQ(b[0], 0xba);
    EXPECT_EQ(b[1], 0xbc);
    EXPECT_EQ(prio.value(), 5u);
    EXPECT_TRUE(cfi.value());
    cfi.value(false);
    EXPECT_EQ(word.value(), 0xaabc);
    id = 0x1fff;                        // too wide: only the field's 12 bits are stored
    EXPECT_EQ(word.value(), 0xafff);
    prio = 0;
    EXPECT_EQ(word.value(), 0x0fff);
    // Replaces all sixteen bits, so the id now reads the low twelve of 0x1234.
    word = 0x1234;
    EXPECT_EQ(id.value(), 0x234u);
    EXPECT_EQ(b[2], 0x00);              // nothing past the fields was touched

    vorn::Parse_UInt8<I> third (b.begin() + 2);
    third = 0x7f;
    EXPECT_EQ(b[2], 0x7f);
}

TEST(ParseInt, ActsAsItsValueType)
{
    Bytes b { 0x00, 0xff };
    vorn::Parse_UInt16<I> p (b.begin());
    unsigned v = p;
    EXPECT_EQ(v, 0xffu);
    // The complement is taken as an int and then cut back to sixteen bits.
    EXPECT_EQ(~p, 0xff00);
    EXPECT_EQ(!p, 0);
    EXPECT_EQ(-p, 0xff01);
    // The carry crosses from the low byte into the high one, so both are rewritten.
    EXPECT_EQ((++p).value(), 0x100);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0x00);
    p--;
    EXPECT_EQ(p.value(), 0xff);

    vorn::Parse_UIntField<0, 3, I> prio (b.begin());
    prio.value(7);
    ++prio;                             // wraps within its three bits
    EXPECT_EQ(prio.value(), 0u);
    EXPECT_EQ(b[0], 0x00);
}

TEST(ParseInt, OutputUsesTheStreamsIntegerFormat)
{
    Bytes b { 0x08, 0x00, 0x10 };
    vorn::Parse_UInt16<I> type (b.begin());
    EXPECT_EQ(text(type), "2048");
    std::ostringstream os;
    os << std::hex;
    os.width(4);
    os.fill('0');
    os << vorn::Parse_UInt16<I>(b.begin() + 1);
    EXPECT_EQ(os.str(), "0010");
    os.str("");
    // The stream resets its width to 0 after each formatted number, while base and fill persist;
    // only the width is set again.
    os.width(4);
    os << type;
    EXPECT_EQ(os.str(), "0800");

    // The byte 0x10 has bit 3 set, counted from the top, and bit 4 clear.
    EXPECT_EQ((text(vorn::Parse_Flag<3, I>(b.begin() + 2))), "1");
    EXPECT_EQ((text(vorn::Parse_Flag<4, I>(b.begin() + 2))), "0");
    EXPECT_EQ((text(vorn::Parse_UIntField<4, 16, I>(b.begin()))), "2048");
    os.str("");
    os << std::boolalpha << vorn::Parse_Flag<3, I>(b.begin() + 2);
    EXPECT_EQ(os.str(), "true");
}
