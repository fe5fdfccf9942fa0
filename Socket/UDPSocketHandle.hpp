#ifndef VORN_SOCKET_UDPSOCKETHANDLE_HPP
#define VORN_SOCKET_UDPSOCKETHANDLE_HPP

// UDP sockets over IPv4 and IPv6: the protocol classes that fix their composition,
// facets and opening, and the client handle types over them.
//
// init_client() opens the descriptor into the body (which must hold none yet) and asks
// the system to record receive times, so that timestamp() reports the arrival of the
// first datagram too. init_client(address) then connects: a refused connect throws with
// the descriptor already in the body, which closes it when it goes. The handle types'
// constructor from an address does both in one step.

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

namespace vorn {

    // Whole datagrams, with or without a peer, over IPv4.
    typedef SocketPolicy<INet4AddressingPolicy, DatagramFramingPolicy,
                         UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                         SocketBufferingPolicy> UDPv4Socket_Policy;

    // Whole datagrams, with or without a peer, over IPv6.
    typedef SocketPolicy<INet6AddressingPolicy, DatagramFramingPolicy,
                         UnconnectedCommunicationPolicy, ReadablePolicy, WriteablePolicy,
                         SocketBufferingPolicy> UDPv6Socket_Policy;

    // The protocol of a UDP over IPv4 socket.
    class UDPv4SocketProtocol
        : public ConcreteSocketProtocol<UDPv4Socket_Policy>,
          public IPv4Protocol,
          public UDPProtocol,
          public DatagramBatchProtocol,
          public BSDSocketProtocol,
          public AddressableBSDSocketProtocol
    {
    public:
        UDPv4SocketProtocol();
        ~UDPv4SocketProtocol() override;

        void init_client() const;                           ///< socket(PF_INET, SOCK_DGRAM, 0)
        void init_client(INet4Address const & address) const;  ///< init_client(), then connect

        std::unique_ptr<SocketProtocol> clone() const override;    ///< a new, unadopted one
    };

    // The protocol of a UDP over IPv6 socket.
    class UDPv6SocketProtocol
        : public ConcreteSocketProtocol<UDPv6Socket_Policy>,
          public IPv6Protocol,
          public UDPProtocol,
          public DatagramBatchProtocol,
          public BSDSocketProtocol,
          public AddressableBSDSocketProtocol
    {
    public:
        UDPv6SocketProtocol();
        ~UDPv6SocketProtocol() override;

        void init_client() const;                           ///< socket(PF_INET6, SOCK_DGRAM, 0)
        void init_client(INet6SocketAddress const & address) const;  ///< init_client(), then connect

        std::unique_ptr<SocketProtocol> clone() const override;    ///< a new, unadopted one
    };

    typedef ProtocolClientSocketHandle<UDPv4SocketProtocol> UDPv4ClientSocketHandle;
    typedef ProtocolClientSocketHandle<UDPv6SocketProtocol> UDPv6ClientSocketHandle;

}

#endif
