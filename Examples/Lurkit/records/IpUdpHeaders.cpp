/*
 * Turns the two ends of a datagram into Endpoints and writes from them the IP and UDP headers that
 * would stand before its payload. Addresses stay in network order throughout, while ports are held
 * in host order and are put back by put16. The checksums rest on onesSum, whose partial results
 * can be added in any order; so the caller passes the payload's sum and the payload itself is not
 * needed here.
 */
#include "Examples/Lurkit/records/IpUdpHeaders.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace {

    void put16(unsigned char * at, unsigned v)
    {
        at[0] = static_cast<unsigned char>(v >> 8);
        at[1] = static_cast<unsigned char>(v);
    }

    // Adds two folded sums with the carry brought back in: 0xffff + 0x0001 is 0x10000, which folds
    // to 0x0001.
    std::uint16_t add(std::uint32_t a, std::uint32_t b)
    {
        std::uint32_t s = a + b;
        s = (s & 0xffff) + (s >> 16);
        return std::uint16_t((s & 0xffff) + (s >> 16));
    }

}

lurkit::Endpoint lurkit::endpointOf(sockaddr const * addr, socklen_t length, bool ipv6)
{
    Endpoint e;
    e.ipv6 = ipv6;
    if (!addr)
        return e;
    // The length is checked before the copy, which would otherwise read past a short address.
    // Copying to a local also avoids any demand on the alignment of addr.
    if (!ipv6 && addr->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in in;
        std::memcpy(&in, addr, sizeof in);
        std::memcpy(e.address, &in.sin_addr, 4);
        e.port = ntohs(in.sin_port);
    } else if (ipv6 && addr->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 in;
        std::memcpy(&in, addr, sizeof in);
        std::memcpy(e.address, &in.sin6_addr, 16);
        e.port = ntohs(in.sin6_port);
    }
    return e;
}

lurkit::Endpoint lurkit::endpointOf(std::string const & address, bool ipv6, unsigned port)
{
    Endpoint e;
    e.ipv6 = ipv6;
    e.port = std::uint16_t(port);
    if (inet_pton(ipv6 ? AF_INET6 : AF_INET, address.c_str(), e.address) != 1)
        std::memset(e.address, 0, sizeof e.address);
    return e;
}

std::uint16_t lurkit::onesSum(void const * bytes, std::size_t n)
{
    auto const * p = static_cast<unsigned char const *>(bytes);
    // 32-bit words in a 64-bit sum: no carry is lost before 2^32 words.
    std::uint64_t s = 0;
    for (; n >= 4; p += 4, n -= 4)
        s += std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    if (n >= 2) {
        s += std::uint32_t(p[0]) << 8 | p[1];
        p += 2;
        n -= 2;
    }
    if (n == 1)
        s += std::uint32_t(p[0]) << 8;
    // 2^16 counts as 1 in this sum, so the high half can be added to the low one: 0x12345678
    // becomes 0x1234 + 0x5678 = 0x68ac.
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return std::uint16_t(s);
}

std::size_t lurkit::putIpUdpHeaders(unsigned char * out, Endpoint const & from, Endpoint const & to,
                                    std::size_t length, std::uint16_t payloadSum)
{
    std::size_t const ip = from.ipv6 ? ipv6UdpHeaders - 8 : ipv4UdpHeaders - 8;
    unsigned const udpLength = unsigned(std::min<std::size_t>(length + 8, 0xffff));
    unsigned char pseudo[40] = {};      // of the UDP checksum: addresses, protocol, length
    std::size_t pseudoSize;
    if (from.ipv6) {
        std::memset(out, 0, ip);
        out[0] = 0x60;
        put16(out + 4, udpLength);
        out[6] = IPPROTO_UDP;
        out[7] = 64;
        std::memcpy(out + 8, from.address, 16);
        std::memcpy(out + 24, to.address, 16);
        std::memcpy(pseudo, out + 8, 32);
        put16(pseudo + 34, udpLength);
        pseudo[39] = IPPROTO_UDP;
        pseudoSize = 40;
    } else {
        out[0] = 0x45;
        out[1] = 0;
        put16(out + 2, unsigned(std::min<std::size_t>(length + ipv4UdpHeaders, 0xffff)));
        put16(out + 4, 0);
        put16(out + 6, 0x4000);
        out[8] = 64;
        out[9] = IPPROTO_UDP;
        // The checksum field counts as zero while the header is summed, and out may hold anything
        // before, so it is cleared first.
        put16(out + 10, 0);
        std::memcpy(out + 12, from.address, 4);
        std::memcpy(out + 16, to.address, 4);
        put16(out + 10, std::uint16_t(~onesSum(out, 20)));
        std::memcpy(pseudo, out + 12, 8);
        pseudo[9] = IPPROTO_UDP;
        put16(pseudo + 10, udpLength);
        pseudoSize = 12;
    }
    unsigned char * const udp = out + ip;
    put16(udp, from.port);
    put16(udp + 2, to.port);
    put16(udp + 4, udpLength);
    put16(udp + 6, 0);
    std::uint16_t const sum = add(add(onesSum(pseudo, pseudoSize), onesSum(udp, 8)), payloadSum);
    std::uint16_t const check = std::uint16_t(~sum);
    put16(udp + 6, check == 0 ? 0xffff : check);
    return ip + 8;
}
