#ifndef VORN_UTILS_IMPL_MEMBIND_HPP
#define VORN_UTILS_IMPL_MEMBIND_HPP

#include <boost/function.hpp>

namespace vorn {

    // membind(fn, ob): a callback that calls member function fn on *ob with the
    // arguments it is given. ob is held by pointer: it must outlive every copy of the
    // callback. Up to three arguments; const members and objects by reference too.

    template <class R, class T>
    boost::function<R ()> membind(R (T::*fn)(), T * ob);
    template <class R, class T, class A1>
    boost::function<R (A1)> membind(R (T::*fn)(A1), T * ob);
    template <class R, class T, class A1, class A2>
    boost::function<R (A1, A2)> membind(R (T::*fn)(A1, A2), T * ob);
    template <class R, class T, class A1, class A2, class A3>
    boost::function<R (A1, A2, A3)> membind(R (T::*fn)(A1, A2, A3), T * ob);

    template <class R, class T>
    boost::function<R ()> membind(R (T::*fn)() const, T const * ob);
    template <class R, class T, class A1>
    boost::function<R (A1)> membind(R (T::*fn)(A1) const, T const * ob);
    template <class R, class T, class A1, class A2>
    boost::function<R (A1, A2)> membind(R (T::*fn)(A1, A2) const, T const * ob);
    template <class R, class T, class A1, class A2, class A3>
    boost::function<R (A1, A2, A3)> membind(R (T::*fn)(A1, A2, A3) const, T const * ob);

    // The same with the object given by reference (still held by pointer). The call
    // inside is qualified: found by argument-dependent lookup (a parameter type from
    // vorn), this overload would recurse on itself without end.
    template <class Fn, class T>
    auto membind(Fn fn, T & ob) -> decltype(vorn::membind(fn, &ob));

}

#include "Utils/impl/membind.inl"

#endif
