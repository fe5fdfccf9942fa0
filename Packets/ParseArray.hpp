#ifndef VORN_PACKETS_PARSEARRAY_HPP
#define VORN_PACKETS_PARSEARRAY_HPP

#include "Packets/ParserBase.hpp"
#include "Packets/ParseArray.impl.hpp"

#include <utility>

namespace vorn {

    // N element parsers back to back. Element is given unbound (Parse_UInt8<nil, nil>)
    // and bound here to the array's own iterator through its rebind member.
    template <unsigned N, class Element, class Iterator = nil, class Owner = nil>
    class Parse_Array : public ParserBase<Iterator, Owner>
    {
    public:
        typedef typename Element::template rebind<Iterator, nil>::parser element;
        typedef impl::Parse_Array_iterator<element, Iterator> iterator;
        typedef std::pair<iterator, iterator> range_type;
        template <class I = nil, class O = nil>
        struct rebind { typedef Parse_Array<N, Element, I, O> parser; };

        Parse_Array() {}
        explicit Parse_Array(Iterator const & i) : ParserBase<Iterator, Owner>(i) {}

        static unsigned size() { return N; }                            ///< number of elements
        static unsigned bytes() { return N * element::bytes(); }        ///< bytes covered
        static void init() {}                                           ///< nothing to prepare

        iterator begin() const { return iterator(this->i()); }          ///< first element
        iterator end() const { return iterator(this->i() + bytes()); }  ///< past the last element
        range_type range() const { return range_type(begin(), end()); }
        element operator[](int n) const { return element(this->i() + n * int(element::bytes())); }
        bool check(Iterator const & e) const { return e - this->i() >= int(bytes()); }  ///< room up to e
    };

}

#endif
