#include "Socket/INetProtocol.hpp"

#include <cerrno>
#include <sys/socket.h>

#include "Socket/SocketHandle.hpp"
#include "Utils/Exception.hpp"

namespace {

    void doConnect(int fd, sockaddr const * addr, unsigned len)
    {
        if (::connect(fd, addr, len) < 0)
            throw vorn::SystemException(errno);
    }

    void doBind(int fd, sockaddr const * addr, unsigned len)
    {
        if (::bind(fd, addr, len) < 0)
            throw vorn::SystemException(errno);
    }

}

vorn::IPv4Protocol::~IPv4Protocol()
{}

void vorn::IPv4Protocol::connect(INet4Address const & address) const
{
    doConnect(body().fd(), address.sockaddr_p(), address.sockaddr_len());
}

void vorn::IPv4Protocol::bind(INet4Address const & address) const
{
    doBind(body().fd(), address.sockaddr_p(), address.sockaddr_len());
}

vorn::IPv6Protocol::~IPv6Protocol()
{}

void vorn::IPv6Protocol::connect(INet6SocketAddress const & address) const
{
    doConnect(body().fd(), address.sockaddr_p(), address.sockaddr_len());
}

void vorn::IPv6Protocol::bind(INet6SocketAddress const & address) const
{
    doBind(body().fd(), address.sockaddr_p(), address.sockaddr_len());
}
