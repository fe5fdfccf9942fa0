#include "Packets/Packet.hpp"

#include <boost/next_prior.hpp>
#include <cstring>
#include <locale>
#include <ostream>

char const * vorn::TruncatedPacketException::what() const noexcept
{
    return "truncated packet";
}

// Packet

vorn::Packet::~Packet()
{}

vorn::Packet::ptr vorn::Packet::next() const
{
    if (!impl_)
        return ptr();
    interpreter_list::iterator n (boost::next(self_));
    if (n != impl_->interpreters_.end())
        return ptr(n->get());
    if (parsed_)
        return ptr();
    v_nextInterpreter();
    parsed_ = true;
    n = boost::next(self_);
    return n != impl_->interpreters_.end() ? ptr(n->get()) : ptr();
}

vorn::Packet::ptr vorn::Packet::prev() const
{
    if (!impl_ || self_ == impl_->interpreters_.begin())
        return ptr();
    return ptr(boost::prior(self_)->get());
}

vorn::Packet::ptr vorn::Packet::head() const
{
    return impl_ ? ptr(impl_->interpreters_.front().get()) : ptr();
}

// A loop, not recursion: chains of stacked tags run to thousands of layers.
vorn::Packet::ptr vorn::Packet::last() const
{
    if (!impl_)
        return ptr();
    ptr p (impl_->interpreters_.back().get());
    while (!p->parsed_) {
        ptr n (p->next());
        if (!n)
            break;
        p = n;
    }
    return p;
}

// The hook runs as next() would run it, but a layer that does not fit is only noted;
// parsed_ stays false then, so that next() tries again and throws as before.
bool vorn::Packet::nextFits() const
{
    if (!impl_ || parsed_ || boost::next(self_) != impl_->interpreters_.end())
        return true;
    struct Quiet
    {
        explicit Quiet(Packet const & p) : p(p) { p.quiet_ = true; p.cut_ = false; }
        ~Quiet() { p.quiet_ = false; }
        Packet const & p;
    } const quiet (*this);
    v_nextInterpreter();
    if (cut_)
        return false;
    parsed_ = true;
    return true;
}

void vorn::Packet::dump(std::ostream & os) const
{
    if (!impl_)
        return;
    for (ptr p (const_cast<Packet *>(this)); p; p = p->next())
        p->v_dump(os);
}

void vorn::Packet::dumpLayer(std::ostream & os) const
{
    if (impl_)
        v_dump(os);
}

// Writes what dump() writes before it throws, in the same order: a layer, then the
// test for the one after it.
vorn::Packet::ptr vorn::Packet::dumpFitting(std::ostream & os) const
{
    if (!impl_)
        return ptr();
    for (ptr p (const_cast<Packet *>(this)); p; p = p->next()) {
        p->v_dump(os);
        if (!p->nextFits())
            return p;
    }
    return ptr();
}

void vorn::Packet::insert(iterator pos, std::uint8_t v, Whence w)
{
    insert(pos, 1, v, w);
}

void vorn::Packet::insert(iterator pos, std::size_t n, std::uint8_t v, Whence w)
{
    VORN_ASSERT(impl_, "editing a detached interpreter");
    std::ptrdiff_t index (pos - impl_->data_.begin());
    VORN_ASSERT(index >= std::ptrdiff_t(begin_) && index <= std::ptrdiff_t(end_),
                "insert position outside the interpreter");
    impl_->data_.insert(pos, n, v);
    impl_->updateIterators(std::size_t(index), std::ptrdiff_t(n), self_, w);
}

void vorn::Packet::erase(iterator pos)
{
    erase(pos, pos + 1);
}

void vorn::Packet::erase(iterator first, iterator last)
{
    VORN_ASSERT(impl_, "editing a detached interpreter");
    std::ptrdiff_t index (first - impl_->data_.begin());
    std::ptrdiff_t size (last - first);
    VORN_ASSERT(index >= std::ptrdiff_t(begin_) && index < std::ptrdiff_t(end_),
                "erase position outside the interpreter");
    VORN_ASSERT(size >= 0 && size <= std::ptrdiff_t(end_) - index,
                "erased range reaches past the interpreter");
    impl_->data_.erase(first, last);
    impl_->updateIterators(std::size_t(index), -size, self_, INSIDE);
}

bool vorn::Packet::unlink()
{
    impl_ = nullptr;
    begin_ = end_;
    return refcount_ == 0;
}

void vorn::Packet::i_setInterpreter(impl::PacketImpl * i)
{
    i->prependInterpreter(this);
}

// Dropping the successors may drop the last counts on the chain; hold it meanwhile.
void vorn::Packet::i_registerInterpreter(Packet * n) const
{
    VORN_ASSERT(!n->impl_, "interpreter attached twice");
    boost::intrusive_ptr<impl::PacketImpl> chain (impl_);
    chain->truncateInterpretersAfter(this);
    chain->appendInterpreter(n);
    parsed_ = true;
}

void vorn::Packet::i_doesNotFit() const
{
    if (!quiet_)
        throw TruncatedPacketException();
    cut_ = true;
}

void vorn::Packet::i_replaceInterpreter(Packet * n)
{
    VORN_ASSERT(!n->impl_, "interpreter attached twice");
    boost::intrusive_ptr<impl::PacketImpl> chain (impl_);
    chain->truncateInterpreters(this);   // may delete this
    chain->appendInterpreter(n);
}

// PacketImpl

vorn::impl::PacketImpl::~PacketImpl()
{
    VORN_ASSERT(refcount_ == 0, "packet chain destroyed while referenced");
    interpreters_.clear();
    PacketPool::keepBuffer(data_);
}

vorn::Packet::interpreter_list::iterator
vorn::impl::PacketImpl::attach(Packet * p, Packet::interpreter_list::iterator pos)
{
    VORN_ASSERT(!p->impl_, "interpreter attached twice");
    refcount_ += p->refcount_;
    p->impl_ = this;
    p->self_ = interpreters_.insert(
        pos, boost::shared_ptr<Packet>(p, ListPacketDeleter(), PoolAllocator<Packet>()));
    return p->self_;
}

vorn::Packet::interpreter_list::iterator vorn::impl::PacketImpl::appendInterpreter(Packet * p)
{
    return attach(p, interpreters_.end());
}

vorn::Packet::interpreter_list::iterator vorn::impl::PacketImpl::prependInterpreter(Packet * p)
{
    return attach(p, interpreters_.begin());
}

bool vorn::impl::PacketImpl::releaseInterpreter(Packet * p)
{
    checkOwner(p);
    bool gone (false);
    if (p->refcount_ != 0) {
        VORN_ASSERT(refcount_ >= p->refcount_, "packet chain count below its interpreters'");
        refcount_ -= p->refcount_;
        gone = refcount_ == 0;
    }
    if (p->unlink())
        delete p;
    return gone;
}

void vorn::impl::PacketImpl::truncateInterpreters(Packet const * p)
{
    checkOwner(p);
    interpreters_.erase(p->self_, interpreters_.end());
}

void vorn::impl::PacketImpl::truncateInterpretersAfter(Packet const * p)
{
    checkOwner(p);
    interpreters_.erase(boost::next(p->self_), interpreters_.end());
}

void vorn::impl::PacketImpl::checkOwner(Packet const * p) const
{
    VORN_ASSERT(p->impl_ == this, "interpreter of another chain");
}

namespace {

    // Does boundary x move for an edit at index? Only x == index depends on the mode.
    bool moves(std::size_t x, std::size_t index, vorn::Packet::Whence m, bool isBegin)
    {
        if (x != index)
            return x > index;
        switch (m) {
        case vorn::Packet::BEFORE:  return true;
        case vorn::Packet::INSIDE:  return !isBegin;
        case vorn::Packet::OUTSIDE: return isBegin;
        default:                    return false;
        }
    }

    void shift(std::size_t & x, std::size_t index, std::ptrdiff_t n)
    {
        if (n < 0 && x < index + std::size_t(-n))
            x = index;
        else
            x = std::size_t(std::ptrdiff_t(x) + n);
    }

}

// An empty interpreter sitting at the index under OUTSIDE would have only its begin
// moved; both of its boundaries move, so it stays behind the inserted bytes.
void vorn::impl::PacketImpl::updateIterators(std::size_t index, std::ptrdiff_t n,
                                             Packet::interpreter_list::iterator self,
                                             Packet::Whence whence)
{
    Packet::Whence m (whence == Packet::AUTO ? Packet::INSIDE : whence);
    for (Packet::interpreter_list::iterator i (interpreters_.begin()); i != interpreters_.end(); ++i) {
        Packet * p (i->get());
        bool moveBegin (moves(p->begin_, index, m, true));
        bool moveEnd (moves(p->end_, index, m, false) || (moveBegin && p->end_ == p->begin_));
        if (moveEnd)
            shift(p->end_, index, n);
        if (moveBegin)
            shift(p->begin_, index, n);
        if (i == self && whence == Packet::AUTO)
            m = Packet::OUTSIDE;
        VORN_ASSERT(p->begin_ <= p->end_, "interpreter range inverted by an edit");
    }
}

void vorn::impl::ListPacketDeleter::operator()(Packet * p) const
{
    PacketImpl * chain (PacketImpl::impl(p));
    if (chain->releaseInterpreter(p))
        delete chain;
}


bool vorn::impl::plainDecimal(std::ostream & os)
{
    std::ios_base::fmtflags const f (os.flags());
    std::ios_base::fmtflags const base (f & std::ios_base::basefield);
    return os.width() == 0 && base != std::ios_base::hex && base != std::ios_base::oct
        && !(f & (std::ios_base::showpos | std::ios_base::boolalpha))
        && os.getloc() == std::locale::classic();
}

char * vorn::impl::putDecimal(char * out, unsigned v)
{
    char digits[12];
    char * d (digits + sizeof digits);
    do
        *--d = char('0' + v % 10);
    while (v /= 10);
    std::size_t const n (std::size_t(digits + sizeof digits - d));
    std::memcpy(out, d, n);
    return out + n;
}
