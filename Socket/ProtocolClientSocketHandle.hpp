#ifndef VORN_SOCKET_PROTOCOLCLIENTSOCKETHANDLE_HPP
#define VORN_SOCKET_PROTOCOLCLIENTSOCKETHANDLE_HPP

// A client handle bound to one concrete protocol class: constructing one creates the
// protocol object, the body and the socket (the protocol's init_client()), and protocol()
// gives typed access to the protocol's facet operations. If init_client throws, the body
// and a descriptor it already holds are released and the exception reaches the creator.
//
// Conversions as in Socket/ClientSocketHandle.hpp; this type also refuses a socket whose
// protocol object is not a SocketProtocol (the parameter) or derived from it.

#include "Socket/ClientSocketHandle.hpp"

namespace vorn {

    // A client socket whose protocol object is of class SocketProtocol.
    template <class SocketProtocol>
    class ProtocolClientSocketHandle
        : public ClientSocketHandle<typename SocketProtocol::Policy>
    {
    public:
        typedef SocketProtocol Protocol;
        typedef typename ClientSocketHandle<typename SocketProtocol::Policy>::Address Address;

        ProtocolClientSocketHandle();                           ///< a new socket: init_client()
        explicit ProtocolClientSocketHandle(Address const & address);  ///< init_client(address)

        Protocol const & protocol();                            ///< the protocol object, typed

        static ProtocolClientSocketHandle cast_static(FileHandle handle);  ///< handle known to fit (asserted)
        static ProtocolClientSocketHandle cast_dynamic(FileHandle handle); ///< std::bad_cast when it does not fit

    protected:
        // Shares other's body: asserted to fit when isChecked, else std::bad_cast if not.
        ProtocolClientSocketHandle(FileHandle other, bool isChecked);

        void assign(FileHandle other);          ///< shares other's body; std::bad_cast if it does not fit
    };

}

#include "Socket/ProtocolClientSocketHandle.inl"

#endif
