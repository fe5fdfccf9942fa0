#ifndef VORN_SOCKET_GENERICADDRESSINGPOLICY_HPP
#define VORN_SOCKET_GENERICADDRESSINGPOLICY_HPP

// The operations of an addressing policy, written once over the system's generic socket
// address and typed per address class. An addressing policy derives privately from
// GenericAddressingPolicy<Address> and names the operations its handles use with using
// declarations (see INet4AddressingPolicy in Socket/INetAddressing.hpp).
//
// Each operation is one system call: EINTR is retried, every other failure throws
// SystemException(errno) (ENOTCONN from peer() on a socket without a peer). A connect
// that a signal interrupts is not repeated (the system goes on connecting): it waits for
// the outcome. A connect that the system completes later (EINPROGRESS on a non-blocking
// stream socket) is a failure; on datagram sockets connect completes at once. bind and
// connect are those of Socket/GenericAddressingPolicy.impl.hpp, which the IP protocol
// facets use too.

#include "Socket/FileHandle.hpp"

#include <sys/socket.h>

namespace vorn {

    // Untyped operations: addr points at len bytes of socket address.
    class GenericAddressingPolicy_Base
    {
    protected:
        static void do_local(FileHandle handle, sockaddr * addr, unsigned len);   ///< getsockname(2)
        static void do_peer(FileHandle handle, sockaddr * addr, unsigned len);    ///< getpeername(2)
        static void do_bind(FileHandle handle, sockaddr const * addr, unsigned len);    ///< bind(2)
        static void do_connect(FileHandle handle, sockaddr const * addr, unsigned len); ///< connect(2)
    };

    // The same operations on an Address with sockaddr_p() and sockaddr_len().
    template <class Address_>
    class GenericAddressingPolicy : private GenericAddressingPolicy_Base
    {
    public:
        typedef Address_ Address;

        static void local(FileHandle handle, Address & addr);          ///< the local address
        static void peer(FileHandle handle, Address & addr);           ///< the connected peer
        static void bind(FileHandle handle, Address const & addr);     ///< names the local end
        static void connect(FileHandle handle, Address const & addr);  ///< sets the peer
    };

}

#include "Socket/GenericAddressingPolicy.inl"

#endif
