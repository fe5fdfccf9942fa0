#ifndef VORN_PACKETS_PACKET_IMPL_HPP
#define VORN_PACKETS_PACKET_IMPL_HPP

#include <boost/noncopyable.hpp>
#include <cstddef>
#include <vector>

namespace vorn {
namespace impl {

    // Runs when a list entry goes: detaches the interpreter and deletes what nobody holds.
    struct ListPacketDeleter
    {
        void operator()(Packet * p) const;
    };

    // The shared part of a chain: its bytes and its interpreters, outermost first.
    // The count is the sum of the interpreters' counts plus direct holders.
    class PacketImpl : boost::noncopyable
    {
    public:
        template <class InputIterator>
        PacketImpl(InputIterator b, InputIterator e);
        ~PacketImpl();

        static void * operator new(std::size_t n) { return PacketPool::allocate(n); }
        static void operator delete(void * p, std::size_t n) { PacketPool::deallocate(p, n); }

        void add_ref();
        bool release();                 ///< true when the count reached 0

        Packet::interpreter_list::iterator appendInterpreter(Packet * p);
        Packet::interpreter_list::iterator prependInterpreter(Packet * p);
        bool releaseInterpreter(Packet * p);   ///< true when the chain lost its last count
        void truncateInterpreters(Packet const * p);        ///< drop p and all after it
        void truncateInterpretersAfter(Packet const * p);   ///< drop all after p

        // Moves every layer's boundaries for an edit of n bytes at index (n < 0: erasure).
        void updateIterators(std::size_t index, std::ptrdiff_t n,
                             Packet::interpreter_list::iterator self, Packet::Whence whence);

        static void packet_add_ref(Packet const * p);
        static void packet_release(Packet * p);
        static PacketImpl * impl(Packet const * p) { return p->impl_; }
        static Packet::interpreter_list::iterator self(Packet const * p) { return p->self_; }

        std::vector<unsigned char> data_;
        Packet::interpreter_list interpreters_;
        unsigned refcount_;

    private:
        Packet::interpreter_list::iterator attach(Packet * p, Packet::interpreter_list::iterator pos);
        void checkOwner(Packet const * p) const;
    };

    void intrusive_ptr_add_ref(PacketImpl * p);
    void intrusive_ptr_release(PacketImpl * p);   ///< deletes p with its last count

    // For the layers' dumps, which format their lines in a buffer of their own when the
    // stream would write its numbers as plain digits anyway: true when os has no width
    // left, writes decimal, no sign and bools as digits, in the classic locale.
    bool plainDecimal(std::ostream & os);
    char * putDecimal(char * out, unsigned v);   ///< v's decimal digits; the end of them

}}

#endif
