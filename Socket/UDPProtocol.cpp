#include "Socket/UDPProtocol.hpp"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include "Socket/BSDSocketProtocol.impl.hpp"
#include "Socket/SocketHandle.hpp"
#include "Utils/Exception.hpp"

namespace {

    unsigned const maxTTL = 255;

    in_addr hostOf(vorn::INet4Address const & address)
    {
        return reinterpret_cast<sockaddr_in const *>(address.sockaddr_p())->sin_addr;
    }

    void membership(int fd, int request, vorn::INet4Address const & mcAddr, in_addr local)
    {
        ip_mreqn mreq;
        std::memset(&mreq, 0, sizeof(mreq));
        mreq.imr_multiaddr = hostOf(mcAddr);
        mreq.imr_address = local;
        mreq.imr_ifindex = 0;
        if (::setsockopt(fd, IPPROTO_IP, request, &mreq, sizeof(mreq)) < 0)
            throw vorn::SystemException(errno);
    }

    in_addr anyAddress()
    {
        in_addr any;
        any.s_addr = htonl(INADDR_ANY);
        return any;
    }

}

unsigned vorn::UDPProtocol::mcTTL() const
{
    return detail::getIntOption(body().fd(), IPPROTO_IP, IP_MULTICAST_TTL);
}

void vorn::UDPProtocol::mcTTL(unsigned value) const
{
    if (value > maxTTL)
        throw SystemException(EINVAL);
    detail::setIntOption(body().fd(), IPPROTO_IP, IP_MULTICAST_TTL, value);
}

bool vorn::UDPProtocol::mcLoop() const
{
    return detail::getIntOption(body().fd(), IPPROTO_IP, IP_MULTICAST_LOOP) != 0;
}

void vorn::UDPProtocol::mcLoop(bool value) const
{
    detail::setIntOption(body().fd(), IPPROTO_IP, IP_MULTICAST_LOOP, value ? 1 : 0);
}

void vorn::UDPProtocol::mcAddMembership(INet4Address const & mcAddr) const
{
    membership(body().fd(), IP_ADD_MEMBERSHIP, mcAddr, anyAddress());
}

void vorn::UDPProtocol::mcAddMembership(INet4Address const & mcAddr,
                                        INet4Address const & localAddr) const
{
    membership(body().fd(), IP_ADD_MEMBERSHIP, mcAddr, hostOf(localAddr));
}

void vorn::UDPProtocol::mcDropMembership(INet4Address const & mcAddr) const
{
    membership(body().fd(), IP_DROP_MEMBERSHIP, mcAddr, anyAddress());
}

void vorn::UDPProtocol::mcDropMembership(INet4Address const & mcAddr,
                                         INet4Address const & localAddr) const
{
    membership(body().fd(), IP_DROP_MEMBERSHIP, mcAddr, hostOf(localAddr));
}

void vorn::UDPProtocol::mcIface(std::string const & iface) const
{
    ip_mreqn mreq;
    std::memset(&mreq, 0, sizeof(mreq));
    if (!iface.empty()) {
        // A NUL inside would look up a prefix of the name.
        unsigned index = iface.find('\0') == std::string::npos
            ? if_nametoindex(iface.c_str()) : 0;
        if (index == 0)
            throw SystemException(EINVAL);
        mreq.imr_ifindex = index;
    }
    if (::setsockopt(body().fd(), IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof(mreq)) < 0)
        throw SystemException(errno);
}

unsigned vorn::UDPProtocol::available() const
{
    int n = 0;
    if (::ioctl(body().fd(), FIONREAD, &n) < 0)
        throw SystemException(errno);
    return n;
}

bool vorn::UDPProtocol::eof() const
{
    return false;
}

vorn::UDPProtocol::~UDPProtocol()
{}
