#ifndef VORN_SOCKET_DATAGRAMBATCH_HPP
#define VORN_SOCKET_DATAGRAMBATCH_HPP

// Many datagrams in one system call: a DatagramBatch is storage for up to capacity()
// datagrams that the caller keeps and reuses, and DatagramBatchProtocol, a facet of the
// UDP protocol classes, fills it with one recvmmsg(2).
//
// readBatch() never waits, whatever the descriptor's mode: with nothing queued it
// returns 0. Otherwise it returns how many datagrams it took, in arrival order. An empty
// datagram is one of them, of size 0. A datagram longer than its slot keeps the slot's
// first bytes and reports its real length and truncated(); it is never cut silently.
// The transfer discipline is that of the read policies: EINTR is retried, every other
// failure throws SystemException(errno) and leaves the batch empty.
//
// Slots are allocated once, uninitialised: the system commits a page only when a
// datagram lands on it, so 65 535-byte slots cost what the traffic writes. Once built, a
// read allocates nothing. Each read replaces the previous one's datagrams.
//
// Arrival times and the drop counter come only when the socket was asked for them
// (rcvTimestamps(true), rcvDropCount(true)). The time is the kernel's software receive
// time (SO_TIMESTAMPNS, CLOCK_REALTIME); when this socket is the first of the system to
// ask, the system switches its receive clock on a moment later, and until then stamps a
// datagram as it is read. The drop counter is the socket's running count of datagrams
// dropped for want of buffer space (SO_RXQ_OVFL), as it stood when this datagram was
// queued; the system sends it only once it is not 0, so 0 means no drop so far (or not
// asked for). The sender converts to the composition's address type, or EAFNOSUPPORT
// when it is of another family.

#include "Socket/SocketProtocol.hpp"

#include <boost/noncopyable.hpp>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>
#include <sys/socket.h>

namespace vorn {

    class DatagramBatchProtocol;

    // Reusable storage for the datagrams of one batch read.
    class DatagramBatch : private boost::noncopyable
    {
    public:
        static unsigned const MaxDatagram = 65535;  ///< the largest UDP datagram

        class Datagram;

        // capacity slots (at least 1) of slotSize bytes each.
        explicit DatagramBatch(unsigned capacity, unsigned slotSize = MaxDatagram);
        ~DatagramBatch();

        unsigned capacity() const;              ///< datagrams one read can take
        unsigned slotSize() const;              ///< bytes a datagram can keep
        unsigned size() const;                  ///< datagrams the last read took
        bool empty() const;                     ///< the last read took none
        Datagram operator[](unsigned i) const;  ///< the i-th in arrival order, i < size()

    private:
        // What the control messages said about one datagram.
        struct Meta {
            struct timespec stamp;
            std::uint32_t drops;
            bool stamped;
        };
        // Room for both control messages and some to spare, aligned for cmsghdr.
        union Control {
            cmsghdr align;
            char bytes[128];
        };

        unsigned i_receive(int fd, unsigned most);  // one recvmmsg(2) on fd, at most most
        void i_reset();                         // restores what the last read overwrote

        unsigned capacity_;
        unsigned slotSize_;
        unsigned size_;
        std::unique_ptr<char[]> data_;
        std::vector<mmsghdr> msgs_;
        std::vector<iovec> iov_;
        std::vector<sockaddr_storage> senders_;
        std::vector<Control> control_;
        std::vector<Meta> meta_;

        friend class DatagramBatchProtocol;
    };

    // One datagram of a batch, valid until the next read into that batch.
    class DatagramBatch::Datagram
    {
    public:
        char const * data() const;              ///< the bytes kept
        unsigned size() const;                  ///< bytes kept: length(), at most slotSize()
        unsigned length() const;                ///< the datagram's real length
        bool truncated() const;                 ///< longer than its slot

        sockaddr const * senderAddr() const;    ///< the sender, as the system gave it
        socklen_t senderLen() const;            ///< its length
        template <class Address>
        Address sender() const;                 ///< the sender as Address; EAFNOSUPPORT if it is not one
        template <class Address>
        void sender(Address & address) const;   ///< the same into address

        bool hasTimestamp() const;              ///< the system gave its arrival time
        struct timespec timestamp() const;      ///< arrival time; 0 when none
        std::uint32_t drops() const;            ///< the socket's drop counter at its arrival

    private:
        Datagram(DatagramBatch const & batch, unsigned index);

        DatagramBatch const & batch_;
        unsigned index_;

        friend class DatagramBatch;
    };

    // Facet of datagram sockets: batch reads and the per-datagram information they carry.
    class DatagramBatchProtocol : public virtual SocketProtocol
    {
    public:
        virtual ~DatagramBatchProtocol();

        unsigned readBatch(DatagramBatch & batch) const;    ///< queued datagrams into batch, without waiting; how many
        unsigned readBatch(DatagramBatch & batch, unsigned most) const; ///< the same, at most most (at least 1) of them
        bool rcvTimestamps() const;             ///< SO_TIMESTAMPNS
        void rcvTimestamps(bool value) const;   ///< sets SO_TIMESTAMPNS: arrival times on datagrams
        bool rcvDropCount() const;              ///< SO_RXQ_OVFL
        void rcvDropCount(bool value) const;    ///< sets SO_RXQ_OVFL: the drop counter on datagrams
    };

}

#include "Socket/DatagramBatch.inl"

#endif
