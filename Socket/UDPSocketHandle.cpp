/*
 * Opens UDP descriptors into a socket body and optionally connects them, with one template serving
 * both IPv4 and IPv6.
 */
#include "Socket/UDPSocketHandle.hpp"

#include <cerrno>
#include <sys/socket.h>

#include "Socket/SocketHandle.hpp"
#include "Utils/Assert.hpp"
#include "Utils/Exception.hpp"

template <class Self, class Policy_, class IPFacet, int Domain>
void vorn::detail::UDPSocketProtocol<Self, Policy_, IPFacet, Domain>::init_client() const
{
    VORN_ASSERT(this->body().fd() == -1, "socket body already holds a descriptor");
    int sock = ::socket(Domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        throw SystemException(errno);
    // Stored before anything else can fail, so the body is in charge of closing it.
    this->body().fd(sock);
}

template <class Self, class Policy_, class IPFacet, int Domain>
void vorn::detail::UDPSocketProtocol<Self, Policy_, IPFacet, Domain>::init_client(
    Address const & address) const
{
    // connect() works on the body's descriptor, so it has to be opened first.
    init_client();
    this->connect(address);
}

template <class Self, class Policy_, class IPFacet, int Domain>
std::unique_ptr<vorn::SocketProtocol>
vorn::detail::UDPSocketProtocol<Self, Policy_, IPFacet, Domain>::clone() const
{
    // Carries over the class alone: no descriptor, settings or body.
    return std::unique_ptr<SocketProtocol>(new Self());
}

// The member templates are defined in this file, so these instantiations provide them to code that
// sees only the header.
template class vorn::detail::UDPSocketProtocol<vorn::UDPv4SocketProtocol, vorn::UDPv4Socket_Policy,
                                               vorn::IPv4Protocol, PF_INET>;
template class vorn::detail::UDPSocketProtocol<vorn::UDPv6SocketProtocol, vorn::UDPv6Socket_Policy,
                                               vorn::IPv6Protocol, PF_INET6>;

vorn::UDPv4SocketProtocol::UDPv4SocketProtocol()
{}

vorn::UDPv4SocketProtocol::~UDPv4SocketProtocol()
{}

vorn::UDPv6SocketProtocol::UDPv6SocketProtocol()
{}

vorn::UDPv6SocketProtocol::~UDPv6SocketProtocol()
{}
