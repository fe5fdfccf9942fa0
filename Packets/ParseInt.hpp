#ifndef VORN_PACKETS_PARSEINT_HPP
#define VORN_PACKETS_PARSEINT_HPP

// Integer field parsers, read and written in place, big-endian. Each decodes its bytes
// on every read; nothing is cached. value(v) keeps only the bits that fit the field.

#include "Packets/ParserBase.hpp"
#include "Packets/ParseInt.impl.hpp"

#include <cstdint>
#include <ostream>

namespace vorn {

    // One unsigned byte.
    template <class Iterator = nil, class Owner = nil>
    class Parse_UInt8
        : public impl::ParseIntOps<Parse_UInt8<Iterator, Owner>, std::uint8_t>,
          public ParserBase<Iterator, Owner>
    {
    public:
        typedef std::uint8_t value_type;
        template <class I = nil, class O = nil> struct rebind { typedef Parse_UInt8<I, O> parser; };

        Parse_UInt8() {}
        explicit Parse_UInt8(Iterator const & i) : ParserBase<Iterator, Owner>(i) {}

        static unsigned bytes() { return 1; }
        value_type value() const { return this->i()[0]; }                ///< decode now
        void value(value_type v) { this->i()[0] = v; }                   ///< store v
        Parse_UInt8 const & operator=(value_type v) { value(v); return *this; }
    };

    // Two bytes, most significant first.
    template <class Iterator = nil, class Owner = nil>
    class Parse_UInt16
        : public impl::ParseIntOps<Parse_UInt16<Iterator, Owner>, std::uint16_t>,
          public ParserBase<Iterator, Owner>
    {
    public:
        typedef std::uint16_t value_type;
        template <class I = nil, class O = nil> struct rebind { typedef Parse_UInt16<I, O> parser; };

        Parse_UInt16() {}
        explicit Parse_UInt16(Iterator const & i) : ParserBase<Iterator, Owner>(i) {}

        static unsigned bytes() { return 2; }
        value_type value() const { return impl::parse_uint16(this->i()); }   ///< decode now
        void value(value_type v) { impl::write_uint16(this->i(), v); }       ///< store v
        Parse_UInt16 const & operator=(value_type v) { value(v); return *this; }
    };

    // Bits [Start, End) as an unsigned number; bit 0 is the top bit of the first byte.
    template <unsigned Start, unsigned End, class Iterator = nil, class Owner = nil>
    class Parse_UIntField
        : public impl::ParseIntOps<Parse_UIntField<Start, End, Iterator, Owner>, std::uint32_t>,
          public ParserBase<Iterator, Owner>
    {
        typedef impl::parse_bitfield_i<Iterator, Start / 8, (End - 1) / 8, Start, End> bits;

    public:
        typedef std::uint32_t value_type;
        template <class I = nil, class O = nil>
        struct rebind { typedef Parse_UIntField<Start, End, I, O> parser; };

        Parse_UIntField() {}
        explicit Parse_UIntField(Iterator const & i) : ParserBase<Iterator, Owner>(i) {}

        static unsigned bytes() { return (End - 1) / 8 + 1; }
        value_type value() const { return bits::parse(this->i()); }      ///< decode now
        void value(value_type v) { bits::write(this->i(), v); }          ///< store the low bits of v
        Parse_UIntField const & operator=(value_type v) { value(v); return *this; }
    };

    // One bit; the other bits of its byte are left alone.
    template <unsigned Bit, class Iterator = nil, class Owner = nil>
    class Parse_Flag
        : public impl::ParseIntOps<Parse_Flag<Bit, Iterator, Owner>, bool>,
          public ParserBase<Iterator, Owner>
    {
        static constexpr std::uint8_t mask = 0x80u >> (Bit % 8);

    public:
        typedef bool value_type;
        template <class I = nil, class O = nil> struct rebind { typedef Parse_Flag<Bit, I, O> parser; };

        Parse_Flag() {}
        explicit Parse_Flag(Iterator const & i) : ParserBase<Iterator, Owner>(i) {}

        static unsigned bytes() { return Bit / 8 + 1; }
        value_type value() const { return (this->i()[Bit / 8] & mask) != 0; }   ///< decode now
        void value(value_type v)                                                ///< store v
        {
            if (v) this->i()[Bit / 8] |= mask;
            else   this->i()[Bit / 8] &= static_cast<std::uint8_t>(~mask);
        }
        Parse_Flag const & operator=(value_type v) { value(v); return *this; }
    };

    // Written through the stream's own integer output: its base, width and fill apply.
    template <class Iterator, class Owner>
    std::ostream & operator<<(std::ostream & os, Parse_UInt16<Iterator, Owner> const & p)
    { return os << static_cast<unsigned short>(p.value()); }

    template <unsigned Start, unsigned End, class Iterator, class Owner>
    std::ostream & operator<<(std::ostream & os, Parse_UIntField<Start, End, Iterator, Owner> const & p)
    { return os << static_cast<unsigned int>(p.value()); }

    template <unsigned Bit, class Iterator, class Owner>
    std::ostream & operator<<(std::ostream & os, Parse_Flag<Bit, Iterator, Owner> const & p)
    { return os << p.value(); }

}

#endif
