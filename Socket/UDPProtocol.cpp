/*
 * Carries out the multicast control of UDP sockets as socket options on the descriptor of the
 * adopting body, so a protocol object needs its body before these calls. Settings that are one
 * integer go through detail::getIntOption and detail::setIntOption; memberships and the IPv4
 * outgoing interface fill a request structure, mostly in the helpers of the unnamed namespace.
 * Nothing is cached here: the state is in the system's socket, and interface names are looked up
 * again on each call.
 */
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

    // Shared by mcTTL and mcHops: the time-to-live of IPv4 and the hop limit of IPv6 are both one
    // byte in the packet header.
    unsigned const maxTTL = 255;

    // The result stays in network byte order, as the request structures expect it. The cast relies
    // on sockaddr_p() pointing to a sockaddr_in.
    in_addr hostOf(vorn::INet4Address const & address)
    {
        return reinterpret_cast<sockaddr_in const *>(address.sockaddr_p())->sin_addr;
    }

    // Joining and leaving take the same structure, so request alone tells which of the two is
    // done.
    void membership(int fd, int request, vorn::INet4Address const & mcAddr, in_addr local)
    {
        ip_mreqn mreq;
        std::memset(&mreq, 0, sizeof(mreq));
        mreq.imr_multiaddr = hostOf(mcAddr);
        mreq.imr_address = local;
        // A nonzero index would take precedence over imr_address. With 0 the local address selects
        // the interface, and INADDR_ANY leaves the choice to the system.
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

    // The index of the interface named iface, 0 for ""; SystemException(unknownErr) when
    // this namespace has no such interface.
    int ifaceIndex(std::string const & iface, int unknownErr)
    {
        // Has to come before the lookup, which reports failure as 0, the same value that means "no
        // particular interface" in the requests.
        if (iface.empty())
            return 0;
        // A NUL inside would look up a prefix of the name.
        unsigned index = iface.find('\0') == std::string::npos
            ? if_nametoindex(iface.c_str()) : 0;
        // Without this throw an unknown name would pass as index 0 and the request would act on an
        // interface the system picked. The caller's error code is used because errno is not set
        // when the lookup was skipped for an embedded NUL.
        if (index == 0)
            throw vorn::SystemException(unknownErr);
        return int(index);
    }

    // Selects the interface by index where membership() does so by local address. An empty name
    // gives index 0 beside INADDR_ANY, the same request that membership() makes with anyAddress().
    void ifaceMembership(int fd, int request, vorn::INet4Address const & mcAddr,
                         std::string const & iface)
    {
        ip_mreqn mreq;
        std::memset(&mreq, 0, sizeof(mreq));
        mreq.imr_multiaddr = hostOf(mcAddr);
        mreq.imr_address = anyAddress();
        // Throws for an unknown name, so setsockopt is not reached.
        mreq.imr_ifindex = ifaceIndex(iface, ENODEV);
        if (::setsockopt(fd, IPPROTO_IP, request, &mreq, sizeof(mreq)) < 0)
            throw vorn::SystemException(errno);
    }

    // MCAST_JOIN_SOURCE_GROUP and MCAST_LEAVE_SOURCE_GROUP, for either family.
    void sourceMembership(int fd, int level, int request, sockaddr const * group,
                          sockaddr const * source, socklen_t len, std::string const & iface)
    {
        group_source_req req;
        std::memset(&req, 0, sizeof(req));
        req.gsr_interface = ifaceIndex(iface, ENODEV);
        // gsr_group and gsr_source are sockaddr_storage, large enough for either family. Only len
        // bytes are copied, 16 for a sockaddr_in and 28 for a sockaddr_in6; the rest stays zero
        // from the memset.
        std::memcpy(&req.gsr_group, group, len);
        std::memcpy(&req.gsr_source, source, len);
        if (::setsockopt(fd, level, request, &req, sizeof(req)) < 0)
            throw vorn::SystemException(errno);
    }

    sockaddr_in sockaddrOf(vorn::INet4Address const & address)
    {
        sockaddr_in sin;
        std::memset(&sin, 0, sizeof(sin));
        // The system reads the family to know how to interpret the stored address; the port stays
        // 0.
        sin.sin_family = AF_INET;
        sin.sin_addr = hostOf(address);
        return sin;
    }

    sockaddr_in6 sockaddrOf(vorn::INet6Address const & address)
    {
        sockaddr_in6 sin6;
        std::memset(&sin6, 0, sizeof(sin6));
        sin6.sin6_family = AF_INET6;
        // sin6_scope_id stays 0, since the interface travels separately in gsr_interface.
        sin6.sin6_addr = address.addr();
        return sin6;
    }

    // Picks the socket address type by overload of sockaddrOf and passes on to the function above,
    // which takes one argument more. Group and source share one Address type, so sizeof(g) is also
    // the size of s.
    template <class Address>
    void sourceMembership(int fd, int level, int request, Address const & group,
                          Address const & source, std::string const & iface)
    {
        auto g = sockaddrOf(group);
        auto s = sockaddrOf(source);
        sourceMembership(fd, level, request, reinterpret_cast<sockaddr const *>(&g),
                         reinterpret_cast<sockaddr const *>(&s), sizeof(g), iface);
    }

    void ipv6Membership(int fd, int request, vorn::INet6Address const & group,
                        std::string const & iface)
    {
        ipv6_mreq mreq;
        std::memset(&mreq, 0, sizeof(mreq));
        mreq.ipv6mr_multiaddr = group.addr();
        // ipv6_mreq has no local address field, so an IPv6 membership can name its interface only
        // by index.
        mreq.ipv6mr_interface = ifaceIndex(iface, ENODEV);
        if (::setsockopt(fd, IPPROTO_IPV6, request, &mreq, sizeof(mreq)) < 0)
            throw vorn::SystemException(errno);
    }

}

unsigned vorn::UDPProtocol::mcTTL() const
{
    return detail::getIntOption(body().fd(), IPPROTO_IP, IP_MULTICAST_TTL);
}

// The setters are const because they change the system's socket, not a member of this object.
void vorn::UDPProtocol::mcTTL(unsigned value) const
{
    // The parameter is unsigned, so one comparison covers the range: 0 and 255 go through, 256
    // throws.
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
    // Fills the same structure as the join with localAddr; only the request code differs.
    membership(body().fd(), IP_DROP_MEMBERSHIP, mcAddr, hostOf(localAddr));
}

void vorn::UDPProtocol::mcAddMembership(INet4Address const & mcAddr,
                                        std::string const & iface) const
{
    ifaceMembership(body().fd(), IP_ADD_MEMBERSHIP, mcAddr, iface);
}

void vorn::UDPProtocol::mcDropMembership(INet4Address const & mcAddr,
                                         std::string const & iface) const
{
    ifaceMembership(body().fd(), IP_DROP_MEMBERSHIP, mcAddr, iface);
}

void vorn::UDPProtocol::mcAddSourceMembership(INet4Address const & group,
                                              INet4Address const & source,
                                              std::string const & iface) const
{
    // The MCAST_ requests serve both families; the level and the family inside the stored
    // addresses say which one is meant.
    sourceMembership(body().fd(), IPPROTO_IP, MCAST_JOIN_SOURCE_GROUP, group, source, iface);
}

void vorn::UDPProtocol::mcDropSourceMembership(INet4Address const & group,
                                               INet4Address const & source,
                                               std::string const & iface) const
{
    sourceMembership(body().fd(), IPPROTO_IP, MCAST_LEAVE_SOURCE_GROUP, group, source, iface);
}

bool vorn::UDPProtocol::mcAll() const
{
    return detail::getIntOption(body().fd(), IPPROTO_IP, IP_MULTICAST_ALL) != 0;
}

void vorn::UDPProtocol::mcAll(bool value) const
{
    detail::setIntOption(body().fd(), IPPROTO_IP, IP_MULTICAST_ALL, value ? 1 : 0);
}

void vorn::UDPProtocol::mcIface(std::string const & iface) const
{
    ip_mreqn mreq;
    std::memset(&mreq, 0, sizeof(mreq));
    // Group and address stay zero, as only the index matters here. Index 0 with a zero address
    // clears an earlier choice and returns the selection to the system.
    mreq.imr_ifindex = ifaceIndex(iface, EINVAL);
    if (::setsockopt(body().fd(), IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof(mreq)) < 0)
        throw SystemException(errno);
}

unsigned vorn::UDPProtocol::available() const
{
    // FIONREAD on a UDP socket gives the size of the next datagram, not the sum of the queue: with
    // 100 and 50 bytes waiting it answers 100. An empty datagram also gives 0, so 0 alone does not
    // prove that the queue is empty.
    int n = 0;
    if (::ioctl(body().fd(), FIONREAD, &n) < 0)
        throw SystemException(errno);
    return n;
}

bool vorn::UDPProtocol::eof() const
{
    // A read of zero bytes is an empty datagram here, not the end of a stream.
    return false;
}

vorn::UDPProtocol::~UDPProtocol()
{}

vorn::UDPv6MulticastProtocol::~UDPv6MulticastProtocol()
{}

unsigned vorn::UDPv6MulticastProtocol::mcHops() const
{
    return detail::getIntOption(body().fd(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS);
}

void vorn::UDPv6MulticastProtocol::mcHops(unsigned value) const
{
    if (value > maxTTL)
        throw SystemException(EINVAL);
    detail::setIntOption(body().fd(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, value);
}

bool vorn::UDPv6MulticastProtocol::mcLoop6() const
{
    return detail::getIntOption(body().fd(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP) != 0;
}

void vorn::UDPv6MulticastProtocol::mcLoop6(bool value) const
{
    detail::setIntOption(body().fd(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, value ? 1 : 0);
}

void vorn::UDPv6MulticastProtocol::mcIface6(std::string const & iface) const
{
    // IPV6_MULTICAST_IF takes the bare index as an int, so no structure is needed as in mcIface.
    // The name is resolved while the arguments are evaluated, so an unknown one throws before the
    // option is touched.
    detail::setIntOption(body().fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, ifaceIndex(iface, EINVAL));
}

bool vorn::UDPv6MulticastProtocol::mcAll6() const
{
    return detail::getIntOption(body().fd(), IPPROTO_IPV6, IPV6_MULTICAST_ALL) != 0;
}

void vorn::UDPv6MulticastProtocol::mcAll6(bool value) const
{
    detail::setIntOption(body().fd(), IPPROTO_IPV6, IPV6_MULTICAST_ALL, value ? 1 : 0);
}

void vorn::UDPv6MulticastProtocol::mcAddMembership(INet6Address const & group,
                                                   std::string const & iface) const
{
    ipv6Membership(body().fd(), IPV6_JOIN_GROUP, group, iface);
}

void vorn::UDPv6MulticastProtocol::mcDropMembership(INet6Address const & group,
                                                    std::string const & iface) const
{
    ipv6Membership(body().fd(), IPV6_LEAVE_GROUP, group, iface);
}

void vorn::UDPv6MulticastProtocol::mcAddSourceMembership(INet6Address const & group,
                                                         INet6Address const & source,
                                                         std::string const & iface) const
{
    // Address is deduced as INet6Address, so the helper builds sockaddr_in6 records; the level has
    // to match them.
    sourceMembership(body().fd(), IPPROTO_IPV6, MCAST_JOIN_SOURCE_GROUP, group, source, iface);
}

void vorn::UDPv6MulticastProtocol::mcDropSourceMembership(INet6Address const & group,
                                                          INet6Address const & source,
                                                          std::string const & iface) const
{
    sourceMembership(body().fd(), IPPROTO_IPV6, MCAST_LEAVE_SOURCE_GROUP, group, source, iface);
}
