/*
 * Supplies the arithmetic behind the integer parsers: operators that go through the parser's own
 * value() pair, and big-endian decoding and encoding of whole words and bit ranges. A bit field is
 * handled by gathering the bytes it touches into one 64-bit word, masking there, and on a write
 * spreading the word back over the same bytes.
 */
#ifndef VORN_PACKETS_PARSEINT_IMPL_HPP
#define VORN_PACKETS_PARSEINT_IMPL_HPP

#include <cstdint>

namespace vorn {
namespace impl {

    // Gives an integer parser the operators of its value type.
    template <class Parser, class Value>
    class ParseIntOps
    {
    public:
        operator Value() const { return self().value(); }
        Value operator~() const { return static_cast<Value>(~self().value()); }
        Value operator!() const { return static_cast<Value>(!self().value()); }
        Value operator-() const { return static_cast<Value>(-self().value()); }

        Parser const & operator++() { return step(1); }
        Parser const & operator--() { return step(-1); }
        Parser const & operator++(int) { return step(1); }
        Parser const & operator--(int) { return step(-1); }

    private:
        // The cast relies on Parser deriving from this class with itself as the first argument.
        Parser const & self() const { return static_cast<Parser const &>(*this); }
        Parser const & step(int d)
        {
            Parser & p = static_cast<Parser &>(*this);
            // The cast wraps at Value's width, so a 16-bit 0xffff stepped up becomes 0. A narrower
            // field is cut once more when value(v) stores it.
            p.value(static_cast<Value>(p.value() + d));
            return p;
        }
    };

    template <class Iterator>
    std::uint16_t parse_uint16(Iterator const & i)
    {
        return static_cast<std::uint16_t>((i[0] << 8) | i[1]);
    }

    template <class Iterator>
    void write_uint16(Iterator const & i, std::uint16_t v)
    {
        i[0] = static_cast<std::uint8_t>(v >> 8);
        i[1] = static_cast<std::uint8_t>(v);
    }

    // Bits [Start, End) of the big-endian bytes First..Last (bit 0 = top bit of byte 0).
    template <class Iterator, unsigned First, unsigned Last, unsigned Start, unsigned End>
    struct parse_bitfield_i
    {
        static_assert(Start < End && End - Start <= 32 && Last - First < 8,
                      "bit field wider than its value type");
        // Number of bits below the field in its last byte. For bits [4, 11) it is 16 - 11 = 5, and
        // the mask is 0x7f << 5 = 0xfe0.
        static constexpr unsigned shift = 8 * (Last + 1) - End;
        static constexpr std::uint64_t mask = ((std::uint64_t(1) << (End - Start)) - 1) << shift;

        static std::uint32_t parse(Iterator const & i)
        {
            return static_cast<std::uint32_t>((word(i) & mask) >> shift);
        }

        // Bits of v beyond the field's width are dropped; neighbouring bits stay.
        static void write(Iterator const & i, std::uint32_t v)
        {
            std::uint64_t w = (word(i) & ~mask) | ((std::uint64_t(v) << shift) & mask);
            // Runs from the last byte back, since the low eight bits of w belong there. The test
            // comes before the decrement, so the unsigned b also stops correctly when First is 0.
            for (unsigned b = Last + 1; b-- > First; w >>= 8)
                i[b] = static_cast<std::uint8_t>(w);
        }

    private:
        static std::uint64_t word(Iterator const & i)
        {
            std::uint64_t w = 0;
            for (unsigned b = First; b <= Last; ++b)
                w = (w << 8) | i[b];
            return w;
        }
    };

}}

#endif
