#ifndef VORN_PACKETS_PARSERBASE_IMPL_HPP
#define VORN_PACKETS_PARSERBASE_IMPL_HPP

namespace vorn {
namespace impl {

    // Common root of every parser: lets check<P> tell parser-based packet types apart.
    class ParserBase {};

    template <class Parser, bool IsParser>
    struct ParserCheck;

    // Length test of a type built on a fixed-size parser.
    template <class Parser>
    struct ParserCheck<Parser, true>
    {
        template <class Iterator>
        static unsigned check(Iterator const & b, Iterator const & e);
    };

    // Picked for packet types derived from a parser.
    template <class Packet, class Iterator>
    bool check(Iterator const & b, Iterator const & e, impl::ParserBase *);

    // Picked for every other packet type: it answers itself.
    template <class Packet, class Iterator>
    bool check(Iterator const & b, Iterator const & e, void *);

}}

#endif
