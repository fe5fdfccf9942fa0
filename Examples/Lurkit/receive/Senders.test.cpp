/*
 * These tests pin how a SenderTable hands out entries and how senderLabel() writes them. The
 * helpers build real IPv4 and IPv6 addresses, and the table tests pass them to one table per test,
 * comparing the addresses of the returned entries as well as their contents. Order matters within
 * a test, because fresh(), several() and size() speak of the lookups made so far.
 */
#include "Examples/Lurkit/receive/Senders.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace {

    sockaddr_in v4(char const * address, unsigned port)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        EXPECT_EQ(1, inet_pton(AF_INET, address, &a.sin_addr)) << address;
        return a;
    }

    sockaddr_in6 v6(char const * address, unsigned port)
    {
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(std::uint16_t(port));
        EXPECT_EQ(1, inet_pton(AF_INET6, address, &a.sin6_addr)) << address;
        return a;
    }

    // Passes the size of the address's real type, so that family and length agree as they would
    // from a socket. A temporary may be given for the address, since the returned entry belongs to
    // the table.
    template <class Address>
    lurkit::Sender const & lookup(lurkit::SenderTable & t, Address const & a)
    {
        return t.lookup(reinterpret_cast<sockaddr const *>(&a), sizeof a);
    }

}

TEST(senderLabel, addressAndPortOfEitherFamily)
{
    // The storage has room for either family, so the length is kept beside it: sizeof addr would
    // not tell how much of it is the address.
    struct Case { std::string label; sockaddr_storage addr; socklen_t len; };
    auto v4case = [](char const * a, unsigned p, char const * label) {
        Case c{ label, {}, sizeof(sockaddr_in) };
        sockaddr_in const s = v4(a, p);
        std::memcpy(&c.addr, &s, sizeof s);
        return c;
    };
    auto v6case = [](char const * a, unsigned p, char const * label) {
        Case c{ label, {}, sizeof(sockaddr_in6) };
        sockaddr_in6 const s = v6(a, p);
        std::memcpy(&c.addr, &s, sizeof s);
        return c;
    };
    Case const cases[] = {
        v4case("10.0.0.1", 5000, "10.0.0.1:5000"),
        v4case("255.255.255.255", 65535, "255.255.255.255:65535"),
        v4case("0.0.0.0", 0, "0.0.0.0:0"),
        v6case("2001:db8::1", 5000, "[2001:db8::1]:5000"),
        v6case("fe80::1:2:3:4", 1, "[fe80::1:2:3:4]:1"),
        v6case("::ffff:10.0.0.1", 7, "[::ffff:10.0.0.1]:7"),
    };
    for (Case const & c : cases)
        EXPECT_EQ(c.label, lurkit::senderLabel(reinterpret_cast<sockaddr const *>(&c.addr), c.len));
    // Four bytes reach over the family and the port but stop before the IPv4 address, so the
    // family alone must not be enough to get a label.
    sockaddr_in const short4 = v4("10.0.0.1", 1);
    EXPECT_EQ("unknown", lurkit::senderLabel(reinterpret_cast<sockaddr const *>(&short4), 4));
    EXPECT_EQ("unknown", lurkit::senderLabel(nullptr, 0));
}

TEST(SenderTable, oneEntryPerAddressAndPortInTheOrderSeen)
{
    lurkit::SenderTable t;
    EXPECT_FALSE(t.several());
    lurkit::Sender const & a = lookup(t, v4("10.0.0.1", 5000));
    EXPECT_TRUE(t.fresh());
    EXPECT_EQ("10.0.0.1:5000", a.label);
    EXPECT_EQ(0u, a.index);
    // Comparing pointers proves that the same entry came back, not a second one with an equal
    // label.
    EXPECT_EQ(&a, &lookup(t, v4("10.0.0.1", 5000)));
    EXPECT_FALSE(t.fresh());
    EXPECT_FALSE(t.several());

    lurkit::Sender const & b = lookup(t, v4("10.0.0.1", 5001));     // the port tells apart
    EXPECT_TRUE(t.fresh());
    EXPECT_TRUE(t.several());
    EXPECT_EQ(1u, b.index);
    lurkit::Sender const & c = lookup(t, v6("2001:db8::1", 5000));
    EXPECT_EQ("[2001:db8::1]:5000", c.label);
    EXPECT_EQ(2u, c.index);
    // Back and forth, past the last one seen into the table.
    EXPECT_EQ(&a, &lookup(t, v4("10.0.0.1", 5000)));
    EXPECT_FALSE(t.fresh());
    EXPECT_EQ(&c, &lookup(t, v6("2001:db8::1", 5000)));
    EXPECT_EQ(&b, &lookup(t, v4("10.0.0.1", 5001)));
    EXPECT_EQ(&c, &lookup(t, v6("2001:db8::1", 5000)));
    EXPECT_FALSE(t.fresh());
    EXPECT_EQ(3u, t.size());
    EXPECT_EQ(&b, &t[1]);
    // The same address mapped into IPv6 is another sender.
    lurkit::Sender const & d = lookup(t, v6("::ffff:10.0.0.1", 5000));
    // The label differs too, but the index proves a new entry: 0, 1 and 2 were taken before it.
    EXPECT_EQ(3u, d.index);
    EXPECT_NE(&a, &d);
}

TEST(SenderTable, pastTheLimitEveryoneIsOther)
{
    lurkit::SenderTable t;
    std::vector<lurkit::Sender const *> first;
    // Fills every entry of its own by changing the port only. With the last label ending in 1063,
    // the ports run from 1000 to 1063, which is 64 senders.
    for (unsigned i = 0; i < lurkit::maxSenders; ++i) {
        first.push_back(&lookup(t, v4("10.0.0.1", 1000 + i)));
        EXPECT_TRUE(t.fresh()) << i;
        EXPECT_EQ(i, first.back()->index);
    }
    lurkit::Sender const & other = lookup(t, v4("10.0.0.2", 1));
    EXPECT_TRUE(t.fresh());
    EXPECT_EQ("other", other.label);
    EXPECT_EQ(lurkit::otherSender, other.index);
    EXPECT_EQ(&other, &lookup(t, v4("10.0.0.2", 1)));
    EXPECT_FALSE(t.fresh());
    // An address never seen before is still not fresh here, because the shared entry already
    // exists.
    EXPECT_EQ(&other, &lookup(t, v6("2001:db8::2", 1)));
    EXPECT_FALSE(t.fresh());
    EXPECT_EQ(&other, &lookup(t, v4("10.0.0.3", 1)));
    EXPECT_EQ(lurkit::maxSenders + 1, t.size());
    // The first ones keep their entries, where they were.
    for (unsigned i = 0; i < lurkit::maxSenders; ++i)
        EXPECT_EQ(first[i], &lookup(t, v4("10.0.0.1", 1000 + i))) << i;
    EXPECT_EQ("10.0.0.1:1063", first.back()->label);
}

TEST(SenderTable, anAddressOfNoKnownFamilyIsOneSender)
{
    lurkit::SenderTable t;
    // Zeroed storage has the family AF_UNSPEC. The null address of length 0 below must land in the
    // same entry, so the size stays 1.
    sockaddr_storage none = {};
    lurkit::Sender const & u = t.lookup(reinterpret_cast<sockaddr const *>(&none), sizeof none);
    EXPECT_EQ("unknown", u.label);
    EXPECT_EQ(&u, &t.lookup(nullptr, 0));
    EXPECT_EQ(1u, t.size());
}
