#ifndef VORN_SOCKET_BSDSOCKETPROTOCOL_HPP
#define VORN_SOCKET_BSDSOCKETPROTOCOL_HPP

// Protocol facets for the options every BSD socket has. Each operation is one system
// call on body().fd(); a refused one throws SystemException(errno).
//
// timestamp() is the system's receive time of the last datagram read (SIOCGSTAMP). The
// system records receive times only for a socket that has asked, which costs a clock
// read per datagram, so a socket asks only when its user wants arrival times: with
// recordTimestamps(), before the datagrams of interest arrive. timestamp() asks too,
// from its first call on; for a datagram that arrived before any asking its answer is
// the time of the question. Before any datagram has been read the answer is ENOENT.
// A linger time above INT_MAX is refused with EINVAL (the system takes an int); the
// time the system reports for lingering off is whatever it kept.

#include "Socket/SocketProtocol.hpp"

#include <utility>
#include <sys/time.h>

namespace vorn {

    // Lingering on close, and receive time stamps.
    class BSDSocketProtocol : public virtual SocketProtocol
    {
    public:
        virtual ~BSDSocketProtocol();

        std::pair<bool, unsigned> linger() const;         ///< SO_LINGER: on, seconds
        void linger(bool enable, unsigned timeout) const; ///< sets SO_LINGER
        struct timeval timestamp() const;                 ///< receive time of the last datagram read
        void recordTimestamps() const;  ///< the system records receive times from now on; never fails
    };

    // Sharing of local addresses.
    class AddressableBSDSocketProtocol : public virtual SocketProtocol
    {
    public:
        virtual ~AddressableBSDSocketProtocol();

        bool reuseaddr() const;                 ///< SO_REUSEADDR
        void reuseaddr(bool value) const;       ///< sets SO_REUSEADDR
        bool reuseport() const;                 ///< SO_REUSEPORT
        void reuseport(bool value) const;       ///< sets SO_REUSEPORT
    };

}

#endif
