#include "Utils/Assert.hpp"
#include "Packets/ParserBase.hpp"

template <class InputIterator>
vorn::impl::PacketImpl::PacketImpl(InputIterator b, InputIterator e)
    : data_(b, e), refcount_(1)
{}

template <class Operation>
vorn::Packet::Packet(Operation const & op)
    : impl_(nullptr), begin_(op.begin()), end_(op.end()), self_(), parsed_(false), refcount_(1)
{
    op(this);
}

template <class P, class InputIterator>
typename vorn::Packet::ptr_t<P>::ptr vorn::Packet::create(InputIterator b, InputIterator e)
{
    boost::intrusive_ptr<impl::PacketImpl> chain(new impl::PacketImpl(b, e), false);
    if (!check<P>(chain->data_.begin(), chain->data_.end()))
        throw TruncatedPacketException();
    return typename ptr_t<P>::ptr(new P(PacketOp_set(chain.get())), false);
}

template <class P>
typename vorn::Packet::ptr_t<P>::ptr vorn::Packet::registerInterpreter(iterator b, iterator e) const
{
    VORN_ASSERT(impl_, "registering after a detached interpreter");
    iterator d (impl_->data_.begin());
    // Checked before the length test, which would take a reversed range for a huge one.
    VORN_ASSERT(d <= b && b <= e && e <= impl_->data_.end(), "layer range outside the chain's data");
    if (!check<P>(b, e))
        throw TruncatedPacketException();
    return typename ptr_t<P>::ptr(
        new P(PacketOp_register(std::size_t(b - d), std::size_t(e - d), this)), false);
}

template <class P>
typename vorn::Packet::ptr_t<P>::ptr vorn::Packet::reinterpret()
{
    VORN_ASSERT(impl_, "reinterpreting a detached interpreter");
    if (!check<P>(begin(), end()))
        throw TruncatedPacketException();
    return typename ptr_t<P>::ptr(new P(PacketOp_replace(this)), false);
}
