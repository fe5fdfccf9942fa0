#include <boost/bind/bind.hpp>

template <class R, class T>
boost::function<R ()> vorn::membind(R (T::*fn)(), T * ob)
{
    return boost::bind(fn, ob);
}

template <class R, class T, class A1>
boost::function<R (A1)> vorn::membind(R (T::*fn)(A1), T * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1);
}

template <class R, class T, class A1, class A2>
boost::function<R (A1, A2)> vorn::membind(R (T::*fn)(A1, A2), T * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1, _2);
}

template <class R, class T, class A1, class A2, class A3>
boost::function<R (A1, A2, A3)> vorn::membind(R (T::*fn)(A1, A2, A3), T * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1, _2, _3);
}

template <class R, class T>
boost::function<R ()> vorn::membind(R (T::*fn)() const, T const * ob)
{
    return boost::bind(fn, ob);
}

template <class R, class T, class A1>
boost::function<R (A1)> vorn::membind(R (T::*fn)(A1) const, T const * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1);
}

template <class R, class T, class A1, class A2>
boost::function<R (A1, A2)> vorn::membind(R (T::*fn)(A1, A2) const, T const * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1, _2);
}

template <class R, class T, class A1, class A2, class A3>
boost::function<R (A1, A2, A3)> vorn::membind(R (T::*fn)(A1, A2, A3) const, T const * ob)
{
    using namespace boost::placeholders;
    return boost::bind(fn, ob, _1, _2, _3);
}

template <class Fn, class T>
auto vorn::membind(Fn fn, T & ob) -> decltype(vorn::membind(fn, &ob))
{
    return vorn::membind(fn, &ob);
}
