#ifndef VORN_PACKETS_PACKET_HPP
#define VORN_PACKETS_PACKET_HPP

// A chain of interpreters over one shared byte buffer. A counted pointer to any layer
// keeps the bytes and every layer alive. Layers after the first are built on demand.
//
// Detached interpreters (cut from their chain by reinterpret or registerInterpreter)
// keep a defined, empty face: size() is 0, begin() == end() (both a value-initialised
// iterator, not to be dereferenced), next(), prev(), head() and last() are null and
// dump() writes nothing. Editing one, reinterpreting it or registering a layer after it
// is a programming error (a fatal assertion).
// prev() of the head is null. Insert positions default to AUTO.
//
// A layer whose range is too short for its type is never built. create(), next(),
// last() and dump() throw TruncatedPacketException at it; tryCreate(), nextFits() and
// dumpFitting() answer instead, with nothing thrown or caught, and leave the chain as
// the throwing calls leave it (next() still throws there). They learn of the misfit
// through registerInterpreter; a hook that throws by itself still throws.

#include "Packets/PacketPool.hpp"

#include <boost/intrusive_ptr.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <list>
#include <vector>

namespace vorn {

    class Packet;

namespace impl {
    class PacketImpl;
    template <class P> class PkReg_EntryImpl;
}

    // Data too short for the layer asked for.
    class TruncatedPacketException : public std::exception
    {
    public:
        char const * what() const noexcept override;   ///< "truncated packet"
    };

    void intrusive_ptr_add_ref(Packet const * p);
    void intrusive_ptr_release(Packet * p);

    // One protocol layer of a chain: the abstract base of every packet type.
    class Packet : boost::noncopyable
    {
    public:
        typedef std::vector<unsigned char>::iterator iterator;
        typedef boost::intrusive_ptr<Packet> ptr;
        template <class P> struct ptr_t { typedef boost::intrusive_ptr<P> ptr; };
        typedef std::list<boost::shared_ptr<Packet>,
                          impl::PoolAllocator<boost::shared_ptr<Packet> > > interpreter_list;

        // Where bytes inserted exactly at a boundary go.
        enum Whence { AUTO = 0, BEFORE = 1, INSIDE = 2, OUTSIDE = 3, AFTER = 4 };

        // New chain over a copy of [b, e), its only layer of type P; too short, it throws.
        template <class P, class InputIterator>
        static typename ptr_t<P>::ptr create(InputIterator b, InputIterator e);

        // The same, or null where [b, e) is too short for P: nothing thrown.
        template <class P, class InputIterator>
        static typename ptr_t<P>::ptr tryCreate(InputIterator b, InputIterator e);

        ptr next() const;               ///< the following layer, built on first demand
        ptr prev() const;               ///< the layer before, null for the head
        ptr head() const;               ///< the outermost layer
        ptr last() const;               ///< the innermost layer, building the whole chain
        bool nextFits() const;          ///< whether next() would not throw; builds the layer if it fits

        iterator begin() const;         ///< first byte of this layer
        iterator end() const;           ///< one past its last byte
        std::size_t size() const;       ///< bytes in this layer
        std::size_t headerSize() const; ///< bytes before the next layer's: a header's size, 0 for a payload

        void dump(std::ostream & os) const;   ///< this layer and every one after it
        void dumpLayer(std::ostream & os) const;   ///< this layer alone

        // dump() up to the first layer that does not fit, nothing thrown: returns the last
        // layer written when one does not fit, null when every layer was written.
        ptr dumpFitting(std::ostream & os) const;

        // Interpreters come from the chain's block pool, sized by their dynamic type.
        static void * operator new(std::size_t n) { return impl::PacketPool::allocate(n); }
        static void operator delete(void * p, std::size_t n) { impl::PacketPool::deallocate(p, n); }

        // Replaces this layer and all after it by one of type P over this range.
        template <class P>
        typename ptr_t<P>::ptr reinterpret();

        void insert(iterator pos, std::uint8_t v, Whence w = AUTO);             ///< one byte before pos
        void insert(iterator pos, std::size_t n, std::uint8_t v, Whence w = AUTO); ///< n copies of v
        void erase(iterator pos);                                               ///< the byte at pos
        void erase(iterator first, iterator last);                              ///< [first, last)

    protected:
        // Attach to an empty chain at its front, covering all its bytes.
        struct PacketOp_set
        {
            explicit PacketOp_set(impl::PacketImpl * i) : i(i) {}
            std::size_t begin() const;
            std::size_t end() const;
            void operator()(Packet * n) const;
            impl::PacketImpl * i;
        };

        // Attach after p over [b, e), dropping what followed p.
        struct PacketOp_register
        {
            PacketOp_register(std::size_t b, std::size_t e, Packet const * p) : b(b), e(e), p(p) {}
            std::size_t begin() const { return b; }
            std::size_t end() const { return e; }
            void operator()(Packet * n) const;
            std::size_t b, e;
            Packet const * p;
        };

        // Take the place of p and everything after it.
        struct PacketOp_replace
        {
            explicit PacketOp_replace(Packet * p) : p(p) {}
            std::size_t begin() const;
            std::size_t end() const;
            void operator()(Packet * n) const;
            Packet * p;
        };

        template <class Operation>
        explicit Packet(Operation const & op);
        virtual ~Packet();

        // Makes a layer of type P over [b, e) the next one after this. A range too short
        // throws, or, from the hook that nextFits() runs, gives null and a "no" there.
        template <class P>
        typename ptr_t<P>::ptr registerInterpreter(iterator b, iterator e) const;

    private:
        void add_ref() const;
        bool release();                 ///< true when the last pointer to a detached layer went
        bool unlink();                  ///< detach; true when nothing points here
        void i_setInterpreter(impl::PacketImpl * i);
        void i_registerInterpreter(Packet * n) const;
        void i_replaceInterpreter(Packet * n);
        void i_doesNotFit() const;      ///< throws, or notes the misfit for nextFits()

        virtual void v_nextInterpreter() const = 0;
        virtual void v_finalize() = 0;
        virtual void v_dump(std::ostream & os) const = 0;
        virtual std::size_t v_headerSize() const = 0;

        impl::PacketImpl * impl_;
        std::size_t begin_;
        std::size_t end_;
        interpreter_list::iterator self_;
        mutable bool parsed_;
        mutable bool quiet_;            // nextFits() runs the hook: a misfit goes to cut_
        mutable bool cut_;
        mutable unsigned refcount_;

        friend class impl::PacketImpl;
        template <class P> friend class impl::PkReg_EntryImpl;
    };

}

#include "Packets/Packet.impl.hpp"
#include "Packets/Packet.inl"

#endif
