/*
 * Forwards bind and connect for both internet families to the shared detail helpers, passing the
 * descriptor that body() gives at the time of the call together with the address object's own
 * structure and length.
 */
#include "Socket/INetProtocol.hpp"
#include "Socket/GenericAddressingPolicy.impl.hpp"

#include "Socket/SocketHandle.hpp"

vorn::IPv4Protocol::~IPv4Protocol()
{}

void vorn::IPv4Protocol::connect(INet4Address const & address) const
{
    detail::connectSocket(body().fd(), address.sockaddr_p(), address.sockaddr_len());
}

void vorn::IPv4Protocol::bind(INet4Address const & address) const
{
    detail::bindSocket(body().fd(), address.sockaddr_p(), address.sockaddr_len());
}

vorn::IPv6Protocol::~IPv6Protocol()
{}

void vorn::IPv6Protocol::connect(INet6SocketAddress const & address) const
{
    // The length is that of a whole sockaddr_in6, so the scope index travels with the address.
    detail::connectSocket(body().fd(), address.sockaddr_p(), address.sockaddr_len());
}

void vorn::IPv6Protocol::bind(INet6SocketAddress const & address) const
{
    detail::bindSocket(body().fd(), address.sockaddr_p(), address.sockaddr_len());
}
