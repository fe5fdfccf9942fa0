#ifndef VORN_SOCKET_CLIENTSOCKETHANDLE_HPP
#define VORN_SOCKET_CLIENTSOCKETHANDLE_HPP

// The handle of a socket that exchanges data. Each operation calls the static operation
// of its composition's axis class (read and write policies, addressing, buffering),
// chosen at compile time, so an operation the composition lacks does not compile.
//
// The string reads are sized by the protocol's available(): on a datagram socket one
// whole datagram (cut to limit, when not 0). In blocking mode they wait for the next
// datagram; in non-blocking mode they return the empty string at once when none is
// queued. An empty datagram is returned as the empty string and taken off the queue:
// when nothing is pending yet the socket is readable, one more available() decides
// between a datagram that has just arrived and an empty one at the head, and the empty one
// is consumed by a one-byte read that returns 0. A pending socket error surfaces from
// that read as SystemException instead of as an endless run of empty strings.
//
// Conversions as in Socket/SocketHandle.hpp; a client handle also refuses a server socket.

#include "Socket/SocketHandle.hpp"

#include <memory>
#include <string>
#include <utility>

namespace vorn {

    // A socket of composition SocketPolicy that reads, writes and names its ends.
    template <class SocketPolicy>
    class ClientSocketHandle : public SocketHandle<SocketPolicy>
    {
    public:
        // The address type of the composition's addressing policy.
        typedef typename SocketPolicy::AddressingPolicy::Address Address;

        std::string read(unsigned limit = 0);                   ///< the next datagram, at most limit bytes (0: all)
        void read(std::string & buffer, unsigned limit = 0);    ///< the same into buffer, replacing its contents
        unsigned read(char * buffer, unsigned size);            ///< one read(2) into buffer; bytes read

        std::pair<std::string, Address> readfrom();             ///< the next datagram and its sender
        void readfrom(std::string & buffer, Address & from);    ///< the same into buffer and from
        unsigned readfrom(char * buffer, unsigned size, Address & from);   ///< one recvfrom(2); bytes read

        unsigned write(std::string const & data);               ///< one write(2) to the peer; bytes written
        unsigned write(char const * buffer, unsigned size);     ///< one write(2) to the peer; bytes written
        unsigned writeto(Address const & addr, std::string const & data);   ///< one sendto(2); bytes sent
        unsigned writeto(Address const & addr, char const * buffer, unsigned size); ///< one sendto(2); bytes sent

        void connect(Address const & addr);                     ///< sets the peer
        void bind(Address const & addr);                        ///< names the local end
        Address peer();                                         ///< the peer; ENOTCONN without one
        void peer(Address & addr);                              ///< the peer into addr
        Address local();                                        ///< the local address
        void local(Address & addr);                             ///< the local address into addr

        unsigned rcvbuf();                                      ///< receive buffer size
        void rcvbuf(unsigned size);                             ///< asks for a receive buffer size
        unsigned sndbuf();                                      ///< send buffer size
        void sndbuf(unsigned size);                             ///< asks for a send buffer size

        static ClientSocketHandle cast_static(FileHandle handle);  ///< handle known to fit (asserted)
        static ClientSocketHandle cast_dynamic(FileHandle handle); ///< std::bad_cast when it does not fit

    protected:
        // A new client socket around protocol, holding descriptor fd (-1: none yet).
        ClientSocketHandle(std::unique_ptr<SocketProtocol> protocol, int fd);
        // Shares other's body: asserted to fit when isChecked, else std::bad_cast if not.
        ClientSocketHandle(FileHandle other, bool isChecked);

        void assign(FileHandle other);          ///< shares other's body; std::bad_cast if it does not fit

    private:
        unsigned available();                   ///< pending bytes; waits once when blocking and none
        unsigned i_readSize(unsigned limit);    ///< the size of the next string read
    };

}

#include "Socket/ClientSocketHandle.inl"

#endif
