/*
 * Checks the internet address classes and their exception from text to socket structure and back.
 * Tables of accepted texts pair each spelling with the canonical text the object must print, and
 * for the two classes with a port that text is parsed again and must give an equal object. Tables
 * of refused texts expect the one exception type. Other tests write into the structure behind
 * sockaddr_p() or addr() and read the change through the text accessors, so a stale cached text
 * would show as a mismatch. Scoped cases need an interface named lo on the machine.
 */
#include "Socket/INetAddressing.hpp"

#include <cstddef>
#include <cstring>
#include <sstream>
#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "Socket/LoopbackUDP.test.hpp"

using vorn::INet4Address;
using vorn::INet6Address;
using vorn::INet6SocketAddress;
using vorn::InvalidINetAddressException;

namespace {

    // The explicit length keeps what follows the NUL: 9 characters of host, the NUL, 4 of junk and
    // 3 of port make 17. Without it the string would end at the host and be refused merely for its
    // missing colon.
    std::string const nulInHost("192.0.2.1\0junk:80", 17);
    // Here the NUL sits behind an interface name that exists, so a lookup through c_str() would
    // find lo and accept the text.
    std::string const nulInIface("[::1@lo\0junk]:80", 16);

    // Every text throws, as a string and, where it holds no NUL, as a C string.
    template <class Address, std::size_t N>
    void expectRejected(std::string const (&cases)[N])
    {
        for (std::string const & text : cases) {
            SCOPED_TRACE(::testing::PrintToString(text));
            EXPECT_THROW(Address{text}, InvalidINetAddressException);
            // A C string ends at its first NUL, so such a text would reach the constructor as a
            // different, shorter case.
            if (text.find('\0') == std::string::npos) {
                EXPECT_THROW(Address(text.c_str()), InvalidINetAddressException);
            }
        }
    }

    // Returns 0 when the lookup fails, after recording the failure. EXPECT is used because the
    // ASSERT macros return without a value and cannot stand in a function that returns one.
    unsigned loIndex()
    {
        unsigned index = if_nametoindex("lo");
        EXPECT_NE(index, 0u) << "no loopback interface";
        return index;
    }

}

TEST(InvalidINetAddressException, FixedText)
{
    InvalidINetAddressException e;
    std::exception const & base = e;
    EXPECT_STREQ(base.what(), "invalid inet address");
}

TEST(INet4Address, AcceptedTexts)
{
    struct Case { char const * text; char const * host; unsigned port; char const * str; };
    Case const cases[] = {
        { "192.0.2.1:80", "192.0.2.1", 80, "192.0.2.1:80" },
        { "127.1:80", "127.0.0.1", 80, "127.0.0.1:80" },
        { "0x7f.1:8080", "127.0.0.1", 8080, "127.0.0.1:8080" },
        { "010.0.0.1:1", "8.0.0.1", 1, "8.0.0.1:1" },
        { "4294967295:0", "255.255.255.255", 0, "255.255.255.255:0" },
        { "0.0.0.0:65535", "0.0.0.0", 65535, "0.0.0.0:65535" },
        { "233.251.240.101:22344", "233.251.240.101", 22344, "233.251.240.101:22344" },
        { "192.0.2.1:0080", "192.0.2.1", 80, "192.0.2.1:80" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.text);
        INet4Address fromChars(c.text);
        INet4Address fromString{std::string(c.text)};
        EXPECT_EQ(fromChars.host(), c.host);
        EXPECT_EQ(fromChars.port(), c.port);
        EXPECT_EQ(fromChars.str(), c.str);
        EXPECT_EQ(fromString, fromChars);
        // The printed form must be accepted input that names the same address, even where the
        // original spelling was a short, hex or octal one.
        EXPECT_EQ(INet4Address(fromChars.str()), fromChars);
    }
}

TEST(INet4Address, RejectedTexts)
{
    // Ports must be plain digits from 0 to 65535, with no sign, blank or hex prefix, and hosts
    // must be numeric, since names such as localhost are not resolved.
    std::string const cases[] = {
        "192.0.2.1",            // no colon
        ":80",                  // empty host
        "192.0.2.1:",           // empty port
        "192.0.2.1:80:90",
        "192.0.2.1: 80",
        "192.0.2.1:80 ",
        "192.0.2.1:0x50",
        "192.0.2.1:65536",
        "192.0.2.1:-1",         // lexical_cast alone would give 65535
        "192.0.2.1:+80",
        "192.0.2.1:99999999999999999999",
        "localhost:80",
        "1.2.3.256:80",
        "1.2.3.4.:80",
        " 192.0.2.1:80",
        "192.0.2.1 :80",
        "192.0.2.1 junk:80",    // inet_aton alone stops at the blank and accepts
        "[::1]:80",
        "",
        nulInHost,
    };
    expectRejected<INet4Address>(cases);
}

TEST(INet4Address, HostAndPortNumber)
{
    // With the port given as a number the host text follows the same rules as before the colon,
    // and both ends of the port range, 0 and 65535, are valid.
    INet4Address a(std::string("192.0.2.1"), 80);
    EXPECT_EQ(a.str(), "192.0.2.1:80");
    EXPECT_EQ(INet4Address(std::string("127.1"), 65535).str(), "127.0.0.1:65535");
    EXPECT_EQ(INet4Address(std::string("192.0.2.1"), 0).port(), 0u);

    struct Bad { std::string host; unsigned port; };
    // The port is an unsigned int, so values beyond 16 bits can arrive here; cut to 16 bits, 70000
    // would become 4464. The last entry takes the first 14 characters of nulInHost, which keeps
    // the NUL and the junk but drops the port.
    Bad const bad[] = {
        { "192.0.2.1", 65536 },     // would otherwise name port 0
        { "192.0.2.1", 70000 },
        { "example.org", 80 },
        { "192.0.2.1:80", 80 },
        { "192.0.2.1 x", 80 },
        { "", 80 },
        { nulInHost.substr(0, 14), 80 },
    };
    for (Bad const & b : bad) {
        SCOPED_TRACE(::testing::PrintToString(b.host) + " " + std::to_string(b.port));
        EXPECT_THROW(INet4Address(b.host, b.port), InvalidINetAddressException);
    }
}

TEST(INet4Address, ClearedAndDefault)
{
    INet4Address a("192.0.2.1:80");
    // Clearing zeroes host and port but must leave the family at AF_INET, because the system reads
    // the family to interpret the structure. A default object is in the same state.
    a.clear();
    EXPECT_EQ(a.host(), "0.0.0.0");
    EXPECT_EQ(a.port(), 0u);
    EXPECT_EQ(a.sockaddr_p()->sa_family, AF_INET);
    EXPECT_EQ(a.str(), "0.0.0.0:0");
    EXPECT_EQ(INet4Address(), a);
    EXPECT_EQ(INet4Address().str(), "0.0.0.0:0");
}

TEST(INet4Address, EqualityAndCopies)
{
    INet4Address a("127.1:80");
    EXPECT_TRUE(a == INet4Address("127.0.0.1:80"));
    EXPECT_FALSE(a != INet4Address("127.0.0.1:80"));
    EXPECT_NE(a, INet4Address("127.0.0.1:81"));
    EXPECT_NE(a, INet4Address("127.0.0.2:80"));

    // The copy must own its data: clearing the source afterwards may not show through it.
    INet4Address copy(a);
    a.clear();
    EXPECT_EQ(copy.str(), "127.0.0.1:80");
    copy = a;
    EXPECT_EQ(copy.str(), "0.0.0.0:0");

    std::ostringstream s;
    s << INet4Address("192.0.2.1:80");
    EXPECT_EQ(s.str(), "192.0.2.1:80");
}

TEST(INet4Address, SystemUsesTheStructureDirectly)
{
    INet4Address a("127.0.0.1:0");
    EXPECT_EQ(a.sockaddr_len(), sizeof(sockaddr_in));
    // The structure has to start at the object's own address, so the system reads and fills the
    // object itself with no conversion step.
    EXPECT_EQ(static_cast<void const *>(a.sockaddr_p()), static_cast<void const *>(&a));

    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, a.sockaddr_p(), a.sockaddr_len()), 0) << std::strerror(errno);
    INet4Address local;
    // getsockname takes the length as input and output: it must hold the room available before the
    // call and holds the size written after it. Port 0 in the bind above lets the system choose a
    // free port, hence the check for a nonzero one.
    socklen_t len = local.sockaddr_len();
    ASSERT_EQ(::getsockname(fd, local.sockaddr_p(), &len), 0);
    ::close(fd);
    EXPECT_EQ(len, sizeof(sockaddr_in));
    EXPECT_EQ(local.host(), "127.0.0.1");
    EXPECT_NE(local.port(), 0u);
}

TEST(INet6Address, TextsAndBytes)
{
    struct Case { char const * text; char const * canonical; };
    // The canonical text is lower case, drops leading zeros and shortens a run of zero groups to
    // ::, while an IPv4-mapped address keeps its dotted tail.
    Case const cases[] = {
        { "0:0:0:0:0:0:0:1", "::1" },
        { "::", "::" },
        { "FE80::0001", "fe80::1" },
        { "::ffff:192.0.2.1", "::ffff:192.0.2.1" },
        { "1234:5678:9abc:def0:1234:5678:9abc:def0", "1234:5678:9abc:def0:1234:5678:9abc:def0" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.text);
        INet6Address a(c.text);
        EXPECT_EQ(a.address(), c.canonical);
        EXPECT_EQ(INet6Address(std::string(c.text)), a);
        // Building from the raw in6_addr must give the same value as parsing the text.
        EXPECT_EQ(INet6Address(a.addr()), a);
        std::ostringstream s;
        s << a;
        EXPECT_EQ(s.str(), c.canonical);
    }

    INet6Address a("::1");
    EXPECT_EQ(a.addr_len(), 16u);
    EXPECT_EQ(a.addr_p(), &a.addr());
    // Bytes are in network order, so the 1 of ::1 is the last of the 16.
    EXPECT_EQ(a.addr().s6_addr[15], 1);
    // addr() gives access to the stored bytes, so the write must change the text and equality at
    // once: 0x20 in byte 0 makes the first group 2000.
    a.addr().s6_addr[0] = 0x20;
    EXPECT_EQ(a.address(), "2000::1");
    EXPECT_NE(a, INet6Address("::1"));
    a.clear();
    EXPECT_EQ(a.address(), "::");
    EXPECT_EQ(a, INet6Address());
}

TEST(INet6Address, RejectedTexts)
{
    // This class holds a bare address, so brackets, ports and a % scope are refused, even when the
    // interface named after the % exists.
    std::string const cases[] = {
        "192.0.2.1", "fe80::1%lo", "[::1]", "::1 ", " ::1", "1::2::3", "::g", "", "localhost",
        std::string("::1\0junk", 8),
    };
    for (std::string const & text : cases) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_THROW(INet6Address{text}, InvalidINetAddressException);
    }
    EXPECT_THROW(INet6Address("fe80::1%1"), InvalidINetAddressException);
}

TEST(INet6SocketAddress, AcceptedTexts)
{
    struct Case { char const * text; char const * host; unsigned port; char const * iface;
                  char const * address; };
    // An interface is named after an @ inside the brackets. Where none is given, iface() is empty
    // and address() prints no @.
    Case const cases[] = {
        { "[::1]:80", "::1", 80, "", "[::1]:80" },
        { "[::1@lo]:80", "::1", 80, "lo", "[::1@lo]:80" },
        { "[fe80::1@lo]:5", "fe80::1", 5, "lo", "[fe80::1@lo]:5" },
        { "[::1]:65535", "::1", 65535, "", "[::1]:65535" },
        { "[::]:0", "::", 0, "", "[::]:0" },
        { "[0:0:0:0:0:0:0:1]:0080", "::1", 80, "", "[::1]:80" },
        { "[::ffff:192.0.2.1]:1", "::ffff:192.0.2.1", 1, "", "[::ffff:192.0.2.1]:1" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.text);
        INet6SocketAddress a(c.text);
        EXPECT_EQ(a.host(), INet6Address(c.host));
        EXPECT_EQ(a.port(), c.port);
        EXPECT_EQ(a.iface(), c.iface);
        EXPECT_EQ(a.address(), c.address);
        EXPECT_EQ(a.sockaddr_p()->sa_family, AF_INET6);
        EXPECT_EQ(INet6SocketAddress(std::string(c.text)), a);
        EXPECT_EQ(INet6SocketAddress(a.address()), a);
    }
    INet6SocketAddress scoped("[::1@lo]:80");
    // The raw structure shows what the system will see: the name lo stored as its interface index,
    // and the port in network byte order.
    sockaddr_in6 const * raw = reinterpret_cast<sockaddr_in6 const *>(scoped.sockaddr_p());
    EXPECT_EQ(raw->sin6_scope_id, loIndex());
    EXPECT_EQ(raw->sin6_port, htons(80));
}

TEST(INet6SocketAddress, RejectedTexts)
{
    // Brackets, colon and port must each appear once and in order. The large ports catch wrapping:
    // 65616 is 65536 + 80 and would pass as 80 in 16 bits, and 4294967296 is 2 to the 32nd and
    // would pass as 0 in 32 bits.
    std::string const cases[] = {
        "::1",
        "[::1]",
        "[::1]80",
        "[::1]:",
        "[::1]:80:90",
        "[::1]:80]",
        "[::1]:80@",
        "[::1]:80[",
        "[::1]: 80",
        "[::1] :80",
        "[::1]:80 ",
        " [::1]:80",
        "x[::1]:80",
        "[::1@]:80",
        "[::1@no-such-interface]:80",
        "[::1@lo@lo]:80",
        "[::1@lo",
        "[fe80::1%lo]:80",
        "[::1]:65536",          // would otherwise name port 0
        "[::1]:65616",
        "[::1]:4294967296",
        "[::1]:-1",
        "[::1]:+80",
        "[::1]:0x50",
        "[192.0.2.1]:80",
        "[]:80",
        "[[::1]]:80",
        "[localhost]:80",
        "",
        nulInIface,
    };
    expectRejected<INet6SocketAddress>(cases);
}

TEST(INet6SocketAddress, Constructors)
{
    INet6Address const loopback("::1");
    EXPECT_EQ(INet6SocketAddress().address(), "[::]:0");
    EXPECT_EQ(INet6SocketAddress(loopback, 80).address(), "[::1]:80");
    EXPECT_EQ(INet6SocketAddress(loopback, 80, "lo").address(), "[::1@lo]:80");
    // An empty interface argument means no scope, unlike an @ with nothing after it in a text,
    // which is refused.
    EXPECT_EQ(INet6SocketAddress(loopback, 80, "").address(), "[::1]:80");
    EXPECT_EQ(INet6SocketAddress(std::string("::1"), std::string("80")).address(), "[::1]:80");
    EXPECT_EQ(INet6SocketAddress(std::string("fe80::1"), std::string("65535")),
              INet6SocketAddress("[fe80::1]:65535"));

    EXPECT_THROW(INet6SocketAddress(loopback, 65536), InvalidINetAddressException);
    EXPECT_THROW(INet6SocketAddress(loopback, 80, "no-such-interface"),
                 InvalidINetAddressException);
    struct Texts { char const * host; char const * port; };
    // The two-text form takes a bare host and a bare port: brackets and @ belong to the
    // single-text form and are refused here.
    Texts const bad[] = {
        { "[::1]", "80" }, { "::1", "" }, { "::1", " 80" }, { "::1", "65536" },
        { "::1", "-1" }, { "192.0.2.1", "80" }, { "::1@lo", "80" },
    };
    for (Texts const & t : bad) {
        SCOPED_TRACE(std::string(t.host) + " / " + t.port);
        EXPECT_THROW(INet6SocketAddress(std::string(t.host), std::string(t.port)),
                     InvalidINetAddressException);
    }
}

TEST(INet6SocketAddress, Setters)
{
    INet6SocketAddress a;
    a.host(INet6Address("fe80::2"));
    a.port(4242);
    a.iface("lo");
    EXPECT_EQ(a.address(), "[fe80::2@lo]:4242");

    EXPECT_THROW(a.port(65536), InvalidINetAddressException);
    EXPECT_THROW(a.iface("no-such-interface"), InvalidINetAddressException);
    // Passed on as a C string this name would shrink to lo, which exists, so the setter has to
    // look at the full length.
    EXPECT_THROW(a.iface(std::string("lo\0x", 4)), InvalidINetAddressException);
    EXPECT_EQ(a.address(), "[fe80::2@lo]:4242");      // a refused setter changes nothing

    // Setting an empty name removes the scope and leaves host and port alone.
    a.iface("");
    EXPECT_EQ(a.iface(), "");
    EXPECT_EQ(a.address(), "[fe80::2]:4242");
    a.clear();
    EXPECT_EQ(a.address(), "[::]:0");
    EXPECT_EQ(a.sockaddr_p()->sa_family, AF_INET6);
    EXPECT_EQ(a.sockaddr_len(), sizeof(sockaddr_in6));
}

TEST(INet6SocketAddress, EqualityIgnoresFamilyAndFlowInfo)
{
    INet6SocketAddress a("[::1]:80");
    INet6SocketAddress b(a);
    sockaddr_in6 * raw = reinterpret_cast<sockaddr_in6 *>(b.sockaddr_p());
    // These raw writes change fields that equality leaves out; host, port and scope do count, as
    // the three comparisons further down show.
    raw->sin6_flowinfo = htonl(0x12345);
    raw->sin6_family = AF_UNSPEC;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    EXPECT_NE(a, INet6SocketAddress("[::1@lo]:80"));
    EXPECT_NE(a, INet6SocketAddress("[::1]:81"));
    EXPECT_NE(a, INet6SocketAddress("[::2]:80"));

    std::ostringstream s;
    s << INet6SocketAddress("[::1@lo]:80");
    EXPECT_EQ(s.str(), "[::1@lo]:80");
}

// A scope index may outlive its interface. iface() then falls back to the index in decimal, so
// with index 7 the text is [fe80::1@7]:80. That text is for display: parsing looks the part after
// @ up as an interface name and throws when there is none.
TEST(INet6SocketAddress, ScopeOfAVanishedInterface)
{
    unsigned const index = loopback::unusedIfIndex();
    INet6SocketAddress a("[fe80::1]:80");
    // The index is written into the structure directly, since the constructors and iface() refuse
    // a scope that names no interface.
    reinterpret_cast<sockaddr_in6 *>(a.sockaddr_p())->sin6_scope_id = index;
    EXPECT_EQ(a.iface(), std::to_string(index));
    EXPECT_EQ(a.address(), "[fe80::1@" + std::to_string(index) + "]:80");
    EXPECT_THROW(INet6SocketAddress(a.address()), InvalidINetAddressException);
}
