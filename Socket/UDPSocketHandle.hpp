#ifndef VORN_SOCKET_UDPSOCKETHANDLE_HPP
#define VORN_SOCKET_UDPSOCKETHANDLE_HPP

// UDP sockets over IPv4 and IPv6: the protocol classes that fix their composition,
// facets and opening, and the client handle types over them.
//
// init_client() opens the descriptor, close-on-exec, into the body (which must hold none
// yet). init_client(address) then connects: a refused connect throws with the descriptor
// already in the body, which closes it when it goes. The handle types' constructor from
// an address does both in one step.

#include "Socket/BSDSocketProtocol.hpp"
#include "Socket/BufferingPolicy.hpp"
#include "Socket/DatagramBatch.hpp"
#include "Socket/INetAddressing.hpp"
#include "Socket/INetProtocol.hpp"
#include "Socket/ProtocolClientSocketHandle.hpp"
#include "Socket/ReadWritePolicy.hpp"
#include "Socket/SocketPolicy.hpp"
#include "Socket/SocketProtocol.hpp"
#include "Socket/UDPProtocol.hpp"

#include <memory>
#include <sys/socket.h>

namespace vorn {

    // Whole datagrams, with or without a peer, over IPv4.
    typedef SocketPolicy<INet4AddressingPolicy, DatagramFramingPolicy,
                         UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                         SocketBufferingPolicy> UDPv4Socket_Policy;

    // Whole datagrams, with or without a peer, over IPv6.
    typedef SocketPolicy<INet6AddressingPolicy, DatagramFramingPolicy,
                         UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                         SocketBufferingPolicy> UDPv6Socket_Policy;

namespace detail {

    // What the UDP protocol classes share: their bases, opening and cloning. Self is the
    // concrete class (clone() makes one), IPFacet its family's bind and connect, Domain
    // its socket domain. A facet that every UDP socket has is one more base here.
    template <class Self, class Policy_, class IPFacet, int Domain>
    class UDPSocketProtocol
        : public ConcreteSocketProtocol<Policy_>,
          public IPFacet,
          public UDPProtocol,
          public DatagramBatchProtocol,
          public BSDSocketProtocol,
          public AddressableBSDSocketProtocol
    {
    public:
        typedef typename Policy_::AddressingPolicy::Address Address;

        void init_client() const;                           ///< socket(Domain, SOCK_DGRAM | SOCK_CLOEXEC, 0)
        void init_client(Address const & address) const;    ///< init_client(), then connect

        std::unique_ptr<SocketProtocol> clone() const override;    ///< a new, unadopted Self
    };

}

    // The protocol of a UDP over IPv4 socket.
    class UDPv4SocketProtocol
        : public detail::UDPSocketProtocol<UDPv4SocketProtocol, UDPv4Socket_Policy,
                                           IPv4Protocol, PF_INET>
    {
    public:
        UDPv4SocketProtocol();
        ~UDPv4SocketProtocol() override;
    };

    // The protocol of a UDP over IPv6 socket: IPv6 multicast control beside the IPv4
    // one, which the system applies to the socket's IPv4 side.
    class UDPv6SocketProtocol
        : public detail::UDPSocketProtocol<UDPv6SocketProtocol, UDPv6Socket_Policy,
                                           IPv6Protocol, PF_INET6>,
          public UDPv6MulticastProtocol
    {
    public:
        UDPv6SocketProtocol();
        ~UDPv6SocketProtocol() override;

        using UDPProtocol::mcAddMembership;
        using UDPv6MulticastProtocol::mcAddMembership;
        using UDPProtocol::mcDropMembership;
        using UDPv6MulticastProtocol::mcDropMembership;
        using UDPProtocol::mcAddSourceMembership;
        using UDPv6MulticastProtocol::mcAddSourceMembership;
        using UDPProtocol::mcDropSourceMembership;
        using UDPv6MulticastProtocol::mcDropSourceMembership;
    };

    typedef ProtocolClientSocketHandle<UDPv4SocketProtocol> UDPv4ClientSocketHandle;
    typedef ProtocolClientSocketHandle<UDPv6SocketProtocol> UDPv6ClientSocketHandle;

}

#endif
