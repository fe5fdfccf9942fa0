/*
 * Walks fixed-size fields by holding a single byte position and building an element parser from it
 * at each dereference. The facade derives the usual iterator operators from the private
 * primitives, which turn element counts into byte offsets through Element::bytes().
 */
#ifndef VORN_PACKETS_PARSEARRAY_IMPL_HPP
#define VORN_PACKETS_PARSEARRAY_IMPL_HPP

#include <boost/iterator/iterator_facade.hpp>

namespace vorn {
namespace impl {

    // Random access over the elements of an array; dereferencing yields an element
    // parser by value.
    template <class Element, class Iterator>
    class Parse_Array_iterator
        : public boost::iterator_facade<Parse_Array_iterator<Element, Iterator>, Element,
                                        boost::random_access_traversal_tag, Element, int>
    {
    public:
        Parse_Array_iterator() : i_() {}
        explicit Parse_Array_iterator(Iterator const & i) : i_(i) {}

        // bytes() is unsigned, so it is cast before the multiplication: a negative n has to stay a
        // negative offset.
        Element operator[](int n) const { return Element(i_ + n * int(Element::bytes())); }
        Iterator raw() const { return i_; }     ///< byte position of the current element

    private:
        friend class boost::iterator_core_access;

        Element dereference() const { return Element(i_); }
        bool equal(Parse_Array_iterator const & other) const { return i_ == other.i_; }
        // Bytes divided by the element size: 6 bytes of two-byte elements are a distance of 3.
        int distance_to(Parse_Array_iterator const & other) const
        { return int(other.i_ - i_) / int(Element::bytes()); }
        void increment() { i_ += Element::bytes(); }
        void decrement() { i_ -= Element::bytes(); }
        void advance(int n) { i_ += n * int(Element::bytes()); }

        Iterator i_;
    };

}}

#endif
