#ifndef VORN_SOCKET_INETADDRESSING_HPP
#define VORN_SOCKET_INETADDRESSING_HPP

// Internet socket addresses as plain values over the system's own sockaddr layouts, so
// sockaddr_p()/sockaddr_len() go to bind, connect, recvfrom and getsockname unchanged.
//
// Every address text that is not exactly one address throws
// InvalidINetAddressException. inet_aton would take "1.2.3.4 junk" (glibc stops at a
// blank) and lexical_cast takes "-1" as 65535, so a host part may hold only the
// characters of inet_aton's numeric forms, a port only decimal digits, and no text may
// hold a NUL byte. Ports beyond 65535 are rejected wherever they come from (text or
// number): storing the low 16 bits would silently name another port.
//
// Default constructors give the cleared address (0.0.0.0:0, ::, [::]:0). Text
// constructors from std::string and const char * behave alike. INet4Address == compares
// host and port; the family is always AF_INET for what this class builds, and the system
// may rewrite the structure through sockaddr_p(). INet6SocketAddress(host, port) takes
// two texts: the bare IPv6 host and the decimal port. The setters check first and change
// nothing when they throw. iface() of a scope whose interface has gone is the index in
// decimal; that text does not parse back (no interface has such a name), which tells
// the stale scope apart.

#include <exception>
#include <iosfwd>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vorn {

    // Internet address text that cannot be parsed, or an unknown interface name.
    class InvalidINetAddressException : public std::exception
    {
    public:
        InvalidINetAddressException();
        virtual ~InvalidINetAddressException() noexcept;
        virtual char const * what() const noexcept;   ///< "invalid inet address"
    };

    // IPv4 host and port, text form "host:port".
    class INet4Address
    {
    public:
        INet4Address();                                 ///< 0.0.0.0:0
        explicit INet4Address(char const * address);    ///< "host:port", host as inet_aton reads it
        explicit INet4Address(std::string const & address);    ///< the same for a string
        INet4Address(std::string const & host, unsigned port); ///< host text, port 0..65535

        bool operator==(INet4Address const & other) const;     ///< same host and port
        bool operator!=(INet4Address const & other) const;

        std::string str() const;                        ///< dotted quad, ":", port
        std::string host() const;                       ///< dotted quad
        unsigned port() const;

        void clear();                                   ///< 0.0.0.0:0, family AF_INET

        struct sockaddr * sockaddr_p();                 ///< the sockaddr_in, for the system
        struct sockaddr const * sockaddr_p() const;
        unsigned sockaddr_len() const;                  ///< sizeof(sockaddr_in)

    private:
        void assignString(std::string const & address);

        struct sockaddr_in addr_;
    };

    // Writes a.str().
    std::ostream & operator<<(std::ostream & os, INet4Address const & a);

    // Bare IPv6 host address (16 bytes).
    class INet6Address
    {
    public:
        INet6Address();                                 ///< :: (unspecified)
        explicit INet6Address(std::string const & addr);  ///< inet_pton notation
        explicit INet6Address(char const * addr);       ///< the same for a C string
        explicit INet6Address(struct in6_addr const & addr);

        void clear();                                   ///< all bytes zero
        std::string address() const;                    ///< inet_ntop notation

        bool operator==(INet6Address const & other) const;    ///< all 16 bytes equal
        bool operator!=(INet6Address const & other) const;

        struct in6_addr & addr();
        struct in6_addr const & addr() const;
        struct in6_addr * addr_p();
        struct in6_addr const * addr_p() const;
        unsigned addr_len() const;                      ///< sizeof(in6_addr)

    private:
        struct in6_addr addr_;
    };

    // Writes addr.address().
    std::ostream & operator<<(std::ostream & os, INet6Address const & addr);

    // IPv6 host, port and interface scope, text form "[host@iface]:port" ("@iface" optional).
    class INet6SocketAddress
    {
    public:
        INet6SocketAddress();                           ///< [::]:0
        explicit INet6SocketAddress(std::string const & addr);  ///< socket address text
        explicit INet6SocketAddress(char const * addr);  ///< the same for a C string
        INet6SocketAddress(INet6Address const & host, unsigned port);
        INet6SocketAddress(INet6Address const & host, unsigned port, std::string const & iface);
        INet6SocketAddress(std::string const & host, std::string const & port); ///< "::1", "80"

        bool operator==(INet6SocketAddress const & other) const;  ///< host, port and scope equal
        bool operator!=(INet6SocketAddress const & other) const;

        void clear();                                   ///< [::]:0, family AF_INET6
        std::string address() const;                    ///< socket address text

        INet6Address host() const;
        void host(INet6Address const & addr);
        unsigned port() const;
        void port(unsigned port);                       ///< throws above 65535
        std::string iface() const;                      ///< interface name, "" for no scope
        void iface(std::string const & iface);          ///< "" drops the scope; unknown throws

        struct sockaddr const * sockaddr_p() const;     ///< the sockaddr_in6, for the system
        struct sockaddr * sockaddr_p();
        unsigned sockaddr_len() const;                  ///< sizeof(sockaddr_in6)

    private:
        void assignAddr(std::string const & addr);
        void assignIface(std::string const & iface);

        struct sockaddr_in6 sockaddr_;
    };

    // Writes a.address().
    std::ostream & operator<<(std::ostream & os, INet6SocketAddress const & a);

}

#include "Socket/INetAddressing.inl"

// ==== Addressing policies over the address types above ====================================
// The addressing axis of the socket policy framework (Socket/SocketPolicy.hpp): a handle
// over a composition with one of these names its ends with the policy's Address.

#include "Socket/GenericAddressingPolicy.hpp"
#include "Socket/SocketPolicy.hpp"

namespace vorn {

    // Addressing axis: the socket's ends are INet4Address values.
    class INet4AddressingPolicy
        : public AddressingPolicyBase, private GenericAddressingPolicy<INet4Address>
    {
    public:
        using GenericAddressingPolicy<INet4Address>::Address;
        using GenericAddressingPolicy<INet4Address>::local;     ///< getsockname(2)
        using GenericAddressingPolicy<INet4Address>::peer;      ///< getpeername(2)
        using GenericAddressingPolicy<INet4Address>::bind;      ///< bind(2)
        using GenericAddressingPolicy<INet4Address>::connect;   ///< connect(2)
    };

    // Addressing axis: the socket's ends are INet6SocketAddress values.
    class INet6AddressingPolicy
        : public AddressingPolicyBase, private GenericAddressingPolicy<INet6SocketAddress>
    {
    public:
        using GenericAddressingPolicy<INet6SocketAddress>::Address;
        using GenericAddressingPolicy<INet6SocketAddress>::local;     ///< getsockname(2)
        using GenericAddressingPolicy<INet6SocketAddress>::peer;      ///< getpeername(2)
        using GenericAddressingPolicy<INet6SocketAddress>::bind;      ///< bind(2)
        using GenericAddressingPolicy<INet6SocketAddress>::connect;   ///< connect(2)
    };

}

#endif
