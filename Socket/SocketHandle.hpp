#ifndef VORN_SOCKET_SOCKETHANDLE_HPP
#define VORN_SOCKET_SOCKETHANDLE_HPP

// A socket is a FileBody extended by the protocol object it owns (SocketBody), shared by
// handles whose type names the socket's composition (SocketHandle<SocketPolicy>).
//
// Conversions from a plain FileHandle: a handle of this type accepts a body that is a
// SocketBody whose protocol's composition SocketPolicy accepts (checkBaseOf: each axis of
// the socket's composition is the handle's axis class or derived from it). cast_dynamic
// and assign throw std::bad_cast when the body does not fit, leaving nothing changed;
// cast_static is for a caller that knows the body fits, and a misfit is a broken
// precondition (an assertion). Derived handle types add their own conditions the same way.
//
// The state report types (SocketStateMap, detail::StateMapOrdering,
// detail::ConvertibleString, detail::dumpState) are in Socket/SocketHandle.impl.hpp.

#include "Socket/FileHandle.hpp"
#include "Socket/SocketHandle.impl.hpp"
#include "Socket/SocketPolicy.hpp"
#include "Socket/SocketProtocol.hpp"

#include <boost/scoped_ptr.hpp>
#include <memory>
#include <string>

namespace vorn {

    // The body of a socket: its descriptor, its protocol object and the server flag.
    //
    // Closing shuts the socket down in both directions first. ENOTCONN from that means
    // there is nothing to shut down (a datagram socket that was never connected) and the
    // descriptor is closed all the same; any other refusal throws and keeps the
    // descriptor until terminate() or the last handle releases it.
    class SocketBody : public FileBody
    {
    public:
        // Adopts protocol (which no body may own yet); the descriptor comes later.
        SocketBody(std::unique_ptr<SocketProtocol> protocol, bool isServer);
        // The same with the descriptor given at once.
        SocketBody(std::unique_ptr<SocketProtocol> protocol, bool isServer, int fd);
        ~SocketBody() override;                 ///< the protocol goes first, then a plain close

        SocketProtocol const & protocol() const;    ///< the owned protocol object
        bool isServer();                            ///< a server (listening) socket

        // Sets "file.handle", "file.refcount", "socket.server", "socket.protocol" and
        // "socket.policy", then lets the protocol add its own entries.
        void state(SocketStateMap & map, unsigned lod);

    private:
        void v_close() override;                ///< shutdown(SHUT_RDWR) unless not connected, then close
        void v_terminate() override;            ///< lingering off, shutdown, close, all ignored
        bool v_eof() const override;            ///< the protocol's eof()

        boost::scoped_ptr<SocketProtocol> protocol_;
        bool isServer_;
    };

    // A handle to a socket of composition SocketPolicy; copies share the socket.
    template <class SocketPolicy>
    class SocketHandle : public FileHandle
    {
    public:
        typedef SocketPolicy Policy;

        static SocketHandle cast_static(FileHandle handle);    ///< handle known to fit (asserted)
        static SocketHandle cast_dynamic(FileHandle handle);   ///< std::bad_cast when it does not fit

        void state(SocketStateMap & map, unsigned lod);        ///< the body's report entries
        std::string dumpState(unsigned lod);                   ///< the report as text

    protected:
        // A new socket body around protocol, without a descriptor yet.
        SocketHandle(std::unique_ptr<SocketProtocol> protocol, bool isServer);
        // Shares other's body: asserted to fit when isChecked, else std::bad_cast if not.
        SocketHandle(FileHandle other, bool isChecked);

        SocketBody & body();                        ///< the body, asserted to be a SocketBody
        SocketBody const & body() const;            ///< the body, asserted to be a SocketBody
        SocketProtocol const & protocol() const;    ///< body().protocol()

        void assign(FileHandle other);              ///< shares other's body; std::bad_cast if it does not fit
    };

}

#include "Socket/SocketHandle.inl"

#endif
