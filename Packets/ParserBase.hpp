#ifndef VORN_PACKETS_PARSERBASE_HPP
#define VORN_PACKETS_PARSERBASE_HPP

// A parser is a byte position plus compile-time layout. Standalone parsers (Owner = nil)
// store the position; a parser that is a base of its packet type (Owner = that type)
// takes it from the packet's range, so it adds nothing to the packet's size.

#include "Packets/ParserBase.impl.hpp"

namespace vorn {

    // Placeholder for "no type": the Owner of a standalone parser, the Iterator of an
    // unbound element parser.
    struct nil {};

    // Position of a parser that is a base of packet type Owner.
    template <class Iterator, class Owner>
    class ParserBase : public impl::ParserBase
    {
    public:
        Iterator i() const;             ///< the first byte of the owning packet's range
        static void init() {}           ///< nothing to prepare
    };

    // Position of a standalone parser.
    template <class Iterator>
    class ParserBase<Iterator, nil> : public impl::ParserBase
    {
    public:
        explicit ParserBase(Iterator const & i) : i_(i) {}
        Iterator i() const { return i_; }   ///< the field's first byte
        static void init() {}               ///< nothing to prepare

    private:
        Iterator i_;
    };

    // Whether [b, e) is long enough for packet type P.
    template <class P, class Iterator>
    bool check(Iterator const & b, Iterator const & e);

}

#include "Packets/ParserBase.inl"

#endif
