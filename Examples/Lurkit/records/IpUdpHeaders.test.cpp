/*
 * Checks the headers that putIpUdpHeaders builds against bytes given as hex text, together with
 * the two helpers that feed it. Endpoints come from endpointOf, either from address text or from a
 * socket address, and payload sums from onesSum, so a wrong helper also shows in the header test.
 * The remaining tests take the helpers alone through carries, odd lengths and addresses of the
 * wrong family, and the header fields through lengths they can't hold.
 */
#include "Examples/Lurkit/records/IpUdpHeaders.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>

namespace {

    // Two lower-case digits a byte, so that a mismatch prints as readable header text.
    std::string hex(unsigned char const * p, std::size_t n)
    {
        static char const digits[] = "0123456789abcdef";
        std::string s;
        for (std::size_t k = 0; k < n; ++k) {
            s += digits[p[k] >> 4];
            s += digits[p[k] & 15];
        }
        return s;
    }

    // The reverse of hex(). Digits are taken in pairs, and a single digit left at the end is
    // ignored.
    std::string bytesOf(std::string const & hexText)
    {
        std::string b;
        for (std::size_t k = 0; k + 1 < hexText.size(); k += 2)
            b += char(std::stoi(hexText.substr(k, 2), nullptr, 16));
        return b;
    }

}

// Expected bytes worked out by hand and with a separate word-by-word sum; the first
// header is the usual textbook one (its checksum b861).
TEST(IpUdpHeaders, headersOfHandWorkedDatagrams)
{
    struct Case
    {
        char const * what;
        bool ipv6;
        char const * from;
        unsigned fromPort;
        char const * to;
        unsigned toPort;
        std::string payload;
        std::size_t compared;           // bytes of the headers checked
        char const * headers;
    };
    // The textbook case compares the 20 bytes of the IPv4 header and leaves the UDP part out; its
    // total length 0x73 is 87 + 28. In the third case the payload word ee66 brings the other
    // parts, 0x1199, to exactly 0xffff, whose complement would be 0.
    Case const cases[] = {
        { "the textbook IPv4 header", false, "192.168.0.1", 0, "192.168.0.199", 0,
          std::string(87, '\0'), 20, "45000073000040004011b861c0a80001c0a800c7" },
        { "IPv4, an even payload", false, "10.0.0.1", 1000, "239.1.1.1", 5000, "ab", 28,
          "4500001e00004000401140cc0a000001ef010101" "03e81388000a8d04" },
        { "IPv4, a sum of zero is sent as ffff", false, "10.0.0.1", 1000, "239.1.1.1", 5000,
          bytesOf("ee66"), 28, "4500001e00004000401140cc0a000001ef010101" "03e81388000affff" },
        { "IPv6, an odd payload", true, "fe80::2", 40000, "ff15::1", 5000, "abc", 48,
          "60000000000b1140fe800000000000000000000000000002ff150000000000000000000000000001"
          "9c401388000b8e13" },
        { "IPv6, an RTP-like payload", true, "2001:db8::1", 5004, "ff3e::8000:1", 5004,
          bytesOf("806000028060000280600002"), 48,
          "600000000014114020010db8000000000000000000000001ff3e0000000000000000000080000001"
          "138c138c0014aa8c" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        lurkit::Endpoint const from = lurkit::endpointOf(c.from, c.ipv6, c.fromPort);
        lurkit::Endpoint const to = lurkit::endpointOf(c.to, c.ipv6, c.toPort);
        // One byte more than the largest headers, all filled with 0xee. A header byte left unset
        // then shows up in the comparison, and the byte at out[n] shows a write past the end, for
        // the shorter IPv4 headers as well.
        unsigned char out[lurkit::ipUdpHeadersMax + 1];
        std::memset(out, 0xee, sizeof out);
        std::size_t const n = lurkit::putIpUdpHeaders(
            out, from, to, c.payload.size(), lurkit::onesSum(c.payload.data(), c.payload.size()));
        EXPECT_EQ(c.ipv6 ? lurkit::ipv6UdpHeaders : lurkit::ipv4UdpHeaders, n);
        EXPECT_EQ(c.headers, hex(out, c.compared));
        EXPECT_EQ(0xee, out[n]) << "written past the headers";
    }
}

TEST(IpUdpHeaders, onesSumFoldsEveryCarry)
{
    struct Case { std::string bytes; unsigned sum; };
    // The bytes ffff0001 add up to 0x10000 and fold to 1. The five-byte case passes through the
    // four-byte loop and the odd tail: 0x1234 + 0x5678 + 0xab00 is 0x113ac, which folds to 0x13ad,
    // the same as taking 0xffff away. The last case needs its carries kept over 2^15 four-byte
    // steps.
    Case const cases[] = {
        { "", 0 },
        { bytesOf("01"), 0x0100 },                      // an odd last byte, a zero after it
        { bytesOf("1234"), 0x1234 },
        { bytesOf("ffff0001"), 0x0001 },                // the carry comes back in
        { bytesOf("12345678ab"), 0x1234 + 0x5678 + 0xab00 - 0xffff },
        { std::string(65536, '\xff'), 0xffff },         // never 0 for bytes that are not all 0
        { std::string(131072, '\x80') + bytesOf("01"), 0x8080 + 0x0100 },   // 2^16 words of 8080
    };
    for (Case const & c : cases)
        EXPECT_EQ(c.sum, lurkit::onesSum(c.bytes.data(), c.bytes.size())) << c.bytes.size() << " bytes";
}

// A sender the socket gave of the other family, or none, is a zero address of the group's.
TEST(IpUdpHeaders, sendersOfTheGroupsFamilyOnly)
{
    // The cases keep pointers to these two addresses, so both have to stay in scope until the loop
    // is done.
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(40000);
    inet_pton(AF_INET, "198.18.0.2", &in.sin_addr);
    sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(5004);
    inet_pton(AF_INET6, "fe80::2", &in6.sin6_addr);
    struct Case
    {
        char const * what;
        sockaddr const * addr;
        socklen_t length;
        bool ipv6;
        std::string address;            // hex, of the family's size
        unsigned port;
    };
    // "cut short" has the right family but is one byte too small, so the length check alone has to
    // turn it down.
    Case const cases[] = {
        { "IPv4", (sockaddr const *)&in, sizeof in, false, "c6120002", 40000 },
        { "IPv6", (sockaddr const *)&in6, sizeof in6, true, "fe800000000000000000000000000002", 5004 },
        { "IPv6 to an IPv4 group", (sockaddr const *)&in6, sizeof in6, false, "00000000", 0 },
        { "IPv4 to an IPv6 group", (sockaddr const *)&in, sizeof in, true,
          "00000000000000000000000000000000", 0 },
        { "cut short", (sockaddr const *)&in, sizeof in - 1, false, "00000000", 0 },
        { "none", nullptr, 0, true, "00000000000000000000000000000000", 0 },
    };
    for (Case const & c : cases) {
        lurkit::Endpoint const e = lurkit::endpointOf(c.addr, c.length, c.ipv6);
        EXPECT_EQ(c.ipv6, e.ipv6) << c.what;
        // Only the bytes of the family are compared: 4 for IPv4, all 16 for IPv6.
        EXPECT_EQ(c.address, hex(e.address, c.ipv6 ? 16 : 4)) << c.what;
        EXPECT_EQ(c.port, e.port) << c.what;
    }
}

// Lengths past the 16-bit fields, which no UDP datagram reaches, are cut, not wrapped.
TEST(IpUdpHeaders, lengthsPastTheFieldsAreTheirLargest)
{
    for (bool ipv6 : { false, true }) {
        lurkit::Endpoint const e = lurkit::endpointOf(ipv6 ? "ff15::1" : "239.1.1.1", ipv6, 5000);
        unsigned char out[lurkit::ipUdpHeadersMax];
        // 70000 + 8 would wrap to 0x1178 in 16 bits, where the largest value is wanted. No payload
        // is built, since the function takes its length and sum alone.
        std::size_t const n = lurkit::putIpUdpHeaders(out, e, e, 70000, 0);
        // The UDP length lies at offset 4 of the 8-byte UDP header, which ends the headers, hence
        // n - 4. The IP length is at offset 2 in IPv4 and 4 in IPv6.
        EXPECT_EQ("ffff", hex(out + n - 4, 2)) << "UDP length, IPv6 " << ipv6;
        EXPECT_EQ("ffff", hex(out + (ipv6 ? 4 : 2), 2)) << "IP length, IPv6 " << ipv6;
    }
}
