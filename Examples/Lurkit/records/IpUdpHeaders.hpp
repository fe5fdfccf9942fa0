#ifndef LURKIT_RECORDS_IPUDPHEADERS_HPP
#define LURKIT_RECORDS_IPUDPHEADERS_HPP

// The IPv4 or IPv6 and UDP headers of a received datagram, built again from what the
// socket told of it (sender, group, ports, length), so that a capture of plain payloads
// reads as the packets they came in. The kernel keeps no more of them: the IPv4 header is
// 20 bytes, identification 0, don't-fragment, TTL 64; the IPv6 one has traffic class and
// flow label 0, hop limit 64. Both checksums are computed (the UDP one as RFC 768 asks:
// 0xffff for a sum of 0).

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace lurkit {

    // One end of a datagram.
    struct Endpoint
    {
        bool ipv6 = false;
        unsigned char address[16] = {};     ///< network order; IPv4 in the first 4
        std::uint16_t port = 0;
    };

    // The sender of a datagram as the system gave it; a zero address and port of the family
    // asked for when it gave none, or one of another family.
    Endpoint endpointOf(sockaddr const * addr, socklen_t length, bool ipv6);
    Endpoint endpointOf(std::string const & address, bool ipv6, unsigned port);   ///< "" if not one

    inline constexpr std::size_t ipv4UdpHeaders = 28;
    inline constexpr std::size_t ipv6UdpHeaders = 48;
    inline constexpr std::size_t ipUdpHeadersMax = ipv6UdpHeaders;

    // The 16-bit ones' complement sum of n bytes, folded, as the checksums add them up: a
    // part at an even offset of the whole, an odd last byte as if a zero followed.
    std::uint16_t onesSum(void const * bytes, std::size_t n);

    // The headers of a payload of `length` bytes whose ones' complement sum is payloadSum,
    // from `from` to `to` (of one family), at out. Returns their size: ipv4UdpHeaders or
    // ipv6UdpHeaders. Lengths past what the headers hold are written as their largest.
    std::size_t putIpUdpHeaders(unsigned char * out, Endpoint const & from, Endpoint const & to,
                                std::size_t length, std::uint16_t payloadSum);

}

#endif
