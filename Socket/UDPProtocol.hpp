#ifndef VORN_SOCKET_UDPPROTOCOL_HPP
#define VORN_SOCKET_UDPPROTOCOL_HPP

// The protocol facets of UDP sockets: IPv4 multicast control with the datagram answers
// to available() and eof() (UDPProtocol, in every UDP protocol class), and IPv6
// multicast control (UDPv6MulticastProtocol, in the UDP over IPv6 protocol class).
//
// Each operation is one system call on body().fd(); a refused one throws
// SystemException(errno) and leaves settings and memberships as they were. Only the host
// part of an address argument is used, never its port. UDPProtocol's requests are IPv4
// ones also on an IPv6 socket, where the system applies them to its IPv4 side. A
// time-to-live or hop limit above 255 is refused with EINVAL before the system sees it:
// passed on as an int, 2^32-1 would read as -1, which the system takes for "reset to the
// default".
//
// Interfaces are named; "" lets the system pick one from its routes. A name that no
// interface of this namespace has is refused before any request: ENODEV for memberships
// (what the system answers for a join on a device it lacks), EINVAL for the outgoing
// interface (mcIface, mcIface6). Leave a group with the same interface argument as the
// join: "" picks the interface anew and may pick another one.
//
// Source-specific memberships (MCAST_JOIN_SOURCE_GROUP) receive from the one source
// only; a socket may hold several for one group, each source once (EADDRNOTAVAIL for a
// repeat), but no any-source membership of that group beside them (EADDRINUSE).
//
// Multicast "all" (IP_MULTICAST_ALL, IPV6_MULTICAST_ALL) is on by default: a socket
// bound to the group's port then also receives the datagrams of groups that other
// sockets of the host joined, as long as its bound address lets them in. mcAll(false)
// limits it to the groups of its own memberships.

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
        void mcAddMembership(INet4Address const & mcAddr, std::string const & iface) const;  ///< joins on the named interface
        void mcDropMembership(INet4Address const & mcAddr, std::string const & iface) const; ///< leaves a group joined on iface

        void mcAddSourceMembership(INet4Address const & group, INet4Address const & source,
                                   std::string const & iface = "") const;   ///< joins group for datagrams from source only
        void mcDropSourceMembership(INet4Address const & group, INet4Address const & source,
                                    std::string const & iface = "") const;  ///< leaves that source of group

        bool mcAll() const;                     ///< IP_MULTICAST_ALL
        void mcAll(bool value) const;           ///< false: only the groups this socket joined

        void mcIface(std::string const & iface) const; ///< outgoing interface; "" lets the system pick

        unsigned available() const override;    ///< size of the next queued datagram, 0 when none
        bool eof() const override;              ///< false: a datagram socket has no end

        virtual ~UDPProtocol();
    };

    // Multicast control of IPv6 groups. The names that UDPProtocol also has are
    // overloads on the group's type; the settings that are the same words for both
    // families carry a 6.
    class UDPv6MulticastProtocol : public virtual SocketProtocol
    {
    public:
        virtual ~UDPv6MulticastProtocol();

        unsigned mcHops() const;                ///< IPV6_MULTICAST_HOPS
        void mcHops(unsigned value) const;      ///< sets IPV6_MULTICAST_HOPS, 0..255
        bool mcLoop6() const;                   ///< IPV6_MULTICAST_LOOP
        void mcLoop6(bool value) const;         ///< sets IPV6_MULTICAST_LOOP
        void mcIface6(std::string const & iface) const;    ///< IPV6_MULTICAST_IF; "" lets the system pick
        bool mcAll6() const;                    ///< IPV6_MULTICAST_ALL
        void mcAll6(bool value) const;          ///< false: only the groups this socket joined

        void mcAddMembership(INet6Address const & group, std::string const & iface = "") const;  ///< IPV6_JOIN_GROUP
        void mcDropMembership(INet6Address const & group, std::string const & iface = "") const; ///< IPV6_LEAVE_GROUP
        void mcAddSourceMembership(INet6Address const & group, INet6Address const & source,
                                   std::string const & iface = "") const;   ///< joins group for datagrams from source only
        void mcDropSourceMembership(INet6Address const & group, INet6Address const & source,
                                    std::string const & iface = "") const;  ///< leaves that source of group
    };

}

#endif
