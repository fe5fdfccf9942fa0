#ifndef VORN_SOCKET_UDPPROTOCOL_HPP
#define VORN_SOCKET_UDPPROTOCOL_HPP

// The protocol facet of UDP sockets: IPv4 multicast control, and the datagram answers
// to available() and eof() for every protocol class that includes it.
//
// Each operation is one system call on body().fd(); a refused one throws
// SystemException(errno) and leaves settings and memberships as they were. Only the host
// part of an address argument is used, never its port. The requests are IPv4 ones also on
// an IPv6 socket, where the system applies them to its IPv4 side. A time-to-live above
// 255 is refused with EINVAL before the system sees it: passed on as an int, 2^32-1
// would read as -1, which the system takes for "reset to the default".

#include "Socket/INetAddressing.hpp"
#include "Socket/SocketProtocol.hpp"

#include <string>

namespace vorn {

    // Multicast control and datagram sizes of a UDP socket.
    class UDPProtocol : public virtual SocketProtocol
    {
    public:
        unsigned mcTTL() const;                 ///< IP_MULTICAST_TTL
        void mcTTL(unsigned value) const;       ///< sets IP_MULTICAST_TTL, 0..255
        bool mcLoop() const;                    ///< IP_MULTICAST_LOOP
        void mcLoop(bool value) const;          ///< sets IP_MULTICAST_LOOP

        void mcAddMembership(INet4Address const & mcAddr) const;   ///< joins on an interface the system picks
        void mcAddMembership(INet4Address const & mcAddr, INet4Address const & localAddr) const; ///< joins on the interface owning localAddr
        void mcDropMembership(INet4Address const & mcAddr) const;  ///< leaves a group joined without localAddr
        void mcDropMembership(INet4Address const & mcAddr, INet4Address const & localAddr) const; ///< leaves a group joined with localAddr

        void mcIface(std::string const & iface) const; ///< outgoing interface; "" lets the system pick; unknown: EINVAL

        unsigned available() const override;    ///< size of the next queued datagram, 0 when none
        bool eof() const override;              ///< false: a datagram socket has no end

        virtual ~UDPProtocol();
    };

}

#endif
