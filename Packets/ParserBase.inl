#include <cstddef>

template <class Iterator, class Owner>
inline Iterator vorn::ParserBase<Iterator, Owner>::i() const
{
    return static_cast<Owner const *>(this)->begin();
}

template <class Parser>
template <class Iterator>
inline unsigned vorn::impl::ParserCheck<Parser, true>::check(Iterator const & b, Iterator const & e)
{
    return static_cast<std::size_t>(e - b) >= Parser::bytes() ? 1 : 0;
}

template <class Packet, class Iterator>
inline bool vorn::impl::check(Iterator const & b, Iterator const & e, impl::ParserBase *)
{
    return ParserCheck<Packet, true>::check(b, e) != 0;
}

template <class Packet, class Iterator>
inline bool vorn::impl::check(Iterator const & b, Iterator const & e, void *)
{
    return Packet::check(b, e);
}

template <class P, class Iterator>
inline bool vorn::check(Iterator const & b, Iterator const & e)
{
    return impl::check<P>(b, e, static_cast<P *>(nullptr));
}
