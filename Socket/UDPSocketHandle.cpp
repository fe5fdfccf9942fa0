#include "Socket/UDPSocketHandle.hpp"

#include <cerrno>
#include <sys/socket.h>

#include "Socket/SocketHandle.hpp"
#include "Utils/Assert.hpp"
#include "Utils/Exception.hpp"

namespace {

    void openInto(vorn::SocketBody & body, int domain)
    {
        VORN_ASSERT(body.fd() == -1, "socket body already holds a descriptor");
        int sock = ::socket(domain, SOCK_DGRAM, 0);
        if (sock < 0)
            throw vorn::SystemException(errno);
        body.fd(sock);
    }

}

vorn::UDPv4SocketProtocol::UDPv4SocketProtocol()
{}

vorn::UDPv4SocketProtocol::~UDPv4SocketProtocol()
{}

void vorn::UDPv4SocketProtocol::init_client() const
{
    openInto(body(), PF_INET);
    i_armTimestamp();
}

void vorn::UDPv4SocketProtocol::init_client(INet4Address const & address) const
{
    init_client();
    connect(address);
}

std::unique_ptr<vorn::SocketProtocol> vorn::UDPv4SocketProtocol::clone() const
{
    return std::unique_ptr<SocketProtocol>(new UDPv4SocketProtocol());
}

vorn::UDPv6SocketProtocol::UDPv6SocketProtocol()
{}

vorn::UDPv6SocketProtocol::~UDPv6SocketProtocol()
{}

void vorn::UDPv6SocketProtocol::init_client() const
{
    openInto(body(), PF_INET6);
    i_armTimestamp();
}

void vorn::UDPv6SocketProtocol::init_client(INet6SocketAddress const & address) const
{
    init_client();
    connect(address);
}

std::unique_ptr<vorn::SocketProtocol> vorn::UDPv6SocketProtocol::clone() const
{
    return std::unique_ptr<SocketProtocol>(new UDPv6SocketProtocol());
}
