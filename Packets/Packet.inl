#include "Utils/Assert.hpp"
#include "Packets/ParserBase.hpp"

// The counting and range accessors run several times per layer and frame: inline.

inline void vorn::intrusive_ptr_add_ref(Packet const * p)
{
    impl::PacketImpl::packet_add_ref(p);
}

inline void vorn::intrusive_ptr_release(Packet * p)
{
    impl::PacketImpl::packet_release(p);
}

inline std::size_t vorn::Packet::PacketOp_set::begin() const { return 0; }
inline std::size_t vorn::Packet::PacketOp_set::end() const { return i->data_.size(); }
inline void vorn::Packet::PacketOp_set::operator()(Packet * n) const { n->i_setInterpreter(i); }

inline void vorn::Packet::PacketOp_register::operator()(Packet * n) const { p->i_registerInterpreter(n); }

inline std::size_t vorn::Packet::PacketOp_replace::begin() const { return p->begin_; }
inline std::size_t vorn::Packet::PacketOp_replace::end() const { return p->end_; }
inline void vorn::Packet::PacketOp_replace::operator()(Packet * n) const { p->i_replaceInterpreter(n); }

inline vorn::Packet::iterator vorn::Packet::begin() const
{
    return impl_ ? impl_->data_.begin() + begin_ : iterator();
}

inline vorn::Packet::iterator vorn::Packet::end() const
{
    return impl_ ? impl_->data_.begin() + end_ : iterator();
}

inline std::size_t vorn::Packet::size() const
{
    return end_ - begin_;
}

inline std::size_t vorn::Packet::headerSize() const
{
    return v_headerSize();
}

inline void vorn::Packet::add_ref() const
{
    ++refcount_;
}

inline bool vorn::Packet::release()
{
    VORN_ASSERT(refcount_ > 0, "packet released below zero");
    --refcount_;
    return refcount_ == 0 && !impl_;
}

inline void vorn::impl::PacketImpl::add_ref()
{
    ++refcount_;
}

inline bool vorn::impl::PacketImpl::release()
{
    VORN_ASSERT(refcount_ > 0, "packet chain released below zero");
    return --refcount_ == 0;
}

inline void vorn::impl::PacketImpl::packet_add_ref(Packet const * p)
{
    p->add_ref();
    if (p->impl_)
        p->impl_->add_ref();
}

inline void vorn::impl::PacketImpl::packet_release(Packet * p)
{
    bool detachedGone (p->release());
    if (PacketImpl * chain = p->impl_)
        if (chain->release())
            delete chain;
    if (detachedGone)
        delete p;
}

inline void vorn::impl::intrusive_ptr_add_ref(PacketImpl * p)
{
    p->add_ref();
}

inline void vorn::impl::intrusive_ptr_release(PacketImpl * p)
{
    if (p->release())
        delete p;
}

template <class InputIterator>
vorn::impl::PacketImpl::PacketImpl(InputIterator b, InputIterator e)
    : data_(PacketPool::takeBuffer()), refcount_(1)
{
    data_.assign(b, e);
}

template <class Operation>
vorn::Packet::Packet(Operation const & op)
    : impl_(nullptr), begin_(op.begin()), end_(op.end()), self_(), parsed_(false), quiet_(false),
      cut_(false), refcount_(1)
{
    op(this);
}

template <class P, class InputIterator>
typename vorn::Packet::ptr_t<P>::ptr vorn::Packet::create(InputIterator b, InputIterator e)
{
    typename ptr_t<P>::ptr p (tryCreate<P>(b, e));
    if (!p)
        throw TruncatedPacketException();
    return p;
}

// Checked on the copy: an input iterator can be read only once.
template <class P, class InputIterator>
typename vorn::Packet::ptr_t<P>::ptr vorn::Packet::tryCreate(InputIterator b, InputIterator e)
{
    boost::intrusive_ptr<impl::PacketImpl> chain(new impl::PacketImpl(b, e), false);
    if (!check<P>(chain->data_.begin(), chain->data_.end()))
        return typename ptr_t<P>::ptr();
    return typename ptr_t<P>::ptr(new P(PacketOp_set(chain.get())), false);
}

template <class P>
typename vorn::Packet::ptr_t<P>::ptr vorn::Packet::registerInterpreter(iterator b, iterator e) const
{
    VORN_ASSERT(impl_, "registering after a detached interpreter");
    iterator d (impl_->data_.begin());
    // Checked before the length test, which would take a reversed range for a huge one.
    VORN_ASSERT(d <= b && b <= e && e <= impl_->data_.end(), "layer range outside the chain's data");
    if (!check<P>(b, e)) {
        i_doesNotFit();
        return typename ptr_t<P>::ptr();
    }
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
