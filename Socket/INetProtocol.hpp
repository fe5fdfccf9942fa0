#ifndef VORN_SOCKET_INETPROTOCOL_HPP
#define VORN_SOCKET_INETPROTOCOL_HPP

// Protocol facets for internet sockets: bind and connect with the family's address type.
// Like every facet they hold nothing and reach the socket through body().fd(). They are
// the addressing policies' bind and connect (Socket/GenericAddressingPolicy.hpp), with
// the same rule: a refused call throws SystemException(errno).

#include "Socket/INetAddressing.hpp"
#include "Socket/SocketProtocol.hpp"

namespace vorn {

    // bind and connect for IPv4 sockets.
    class IPv4Protocol : public virtual SocketProtocol
    {
    public:
        virtual ~IPv4Protocol();

        void connect(INet4Address const & address) const;  ///< sets the peer
        void bind(INet4Address const & address) const;     ///< names the local end
    };

    // bind and connect for IPv6 sockets; the address's scope goes to the system unchanged.
    class IPv6Protocol : public virtual SocketProtocol
    {
    public:
        virtual ~IPv6Protocol();

        void connect(INet6SocketAddress const & address) const;    ///< sets the peer
        void bind(INet6SocketAddress const & address) const;       ///< names the local end
    };

}

#endif
