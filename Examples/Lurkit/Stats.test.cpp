/*
 * Checks how the kernel's drop readings become running totals and how a group's counts end up in
 * its printed line. Readings are cumulative, so the counting tests feed them in order to one
 * object and expect back the rise since the last reading that counted; moving a call changes the
 * numbers after it. The socket test alone needs the real kernel.
 */
#include "Examples/Lurkit/Stats.hpp"

#include "Examples/Lurkit/Stats.test.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

    using lurkit::test::group;

    std::string line(lurkit::GroupStats const & s)
    {
        std::ostringstream os;
        lurkit::writeStatsLine(s, os);
        return os.str();
    }

}

TEST(RunningCount, unwrapsAndIgnoresReadingsBehind)
{
    struct Step { std::uint32_t reading; std::uint64_t rise; std::uint64_t total; };
    // All rows go through one counter, so each depends on those above it: 10 gives a rise of 7
    // because the 2, 0 and 0xfffffffe before it left the base at 3.
    Step const steps[] = {
        { 0, 0, 0 },                    // no drops yet: datagrams carry no count
        { 3, 3, 3 },
        { 3, 0, 3 },
        { 2, 0, 3 },                    // an older reading
        { 0, 0, 3 },                    // a datagram without the count
        { 0xfffffffeu, 0, 3 },          // too far to be ahead: behind
        { 10, 7, 10 },
    };
    lurkit::RunningCount c;
    for (Step const & s : steps) {
        EXPECT_EQ(s.rise, c.advance(s.reading)) << s.reading;
        EXPECT_EQ(s.total, c.total()) << s.reading;
    }

    lurkit::RunningCount w;
    // Two steps, each under half the 32-bit range, because a reading too far ahead is taken as
    // behind. From 0xeffffff0 it is 0x10000010 up to the wrap and 2 more after it.
    w.advance(0x7ffffff0u);
    w.advance(0xeffffff0u);
    EXPECT_EQ(0x10000012u, w.advance(2));      // across the wrap
    EXPECT_EQ(0x100000002ull, w.total());
}

TEST(GroupStats, countsDatagramsRecordsAndDrops)
{
    lurkit::GroupStats s(group("233.251.240.1", 22344));
    EXPECT_EQ("233.251.240.1:22344: 0 datagrams received, 0 recorded, 0 truncated, "
              "0 dropped by kernel\n", line(s));

    EXPECT_EQ(0u, s.datagram(60, 0));
    s.recorded(false);
    EXPECT_EQ("233.251.240.1:22344: 1 datagram received, 1 recorded, 0 truncated, "
              "0 dropped by kernel\n", line(s));

    EXPECT_EQ(4u, s.datagram(13, 4));  // four lost just before this one
    s.recorded(true);
    s.dropsNow(9);                      // five more after it, seen by a reading only
    EXPECT_EQ(9u, s.counts().drops);
    // dropsNow(9) raised the total without charging the drops to a datagram, so this one still
    // reports 9 - 4 = 5.
    EXPECT_EQ(5u, s.datagram(100, 9)); // the gap is before this datagram
    s.recorded(false);
    EXPECT_EQ(0u, s.datagram(0, 9));
    s.recorded(true);

    lurkit::GroupCounts const & c = s.counts();
    EXPECT_EQ(4u, c.datagrams);
    EXPECT_EQ(4u, c.records);
    EXPECT_EQ(2u, c.truncated);
    // 60 + 13 + 100 + 0: the empty datagram adds no bytes but counts as received and recorded.
    EXPECT_EQ(173u, c.bytes);
    EXPECT_EQ(9u, c.drops);
    EXPECT_EQ("233.251.240.1:22344: 4 datagrams received, 4 recorded, 2 truncated, "
              "9 dropped by kernel\n", line(s));
}

TEST(GroupConfigLabel, namesSourceGroupAndPort)
{
    EXPECT_EQ("239.1.2.3:5000", group("239.1.2.3", 5000).label());
    EXPECT_EQ("10.0.0.1@232.1.1.1:5000", group("232.1.1.1", 5000, "10.0.0.1").label());
    EXPECT_EQ("[ff15::1]:5000", group("ff15::1", 5000).label());
    EXPECT_EQ("2001:db8::1@[ff35::1]:7", group("ff35::1", 7, "2001:db8::1").label());
}

TEST(socketDrops, readsAFreshSocketsCounter)
{
    int const fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_LE(0, fd);
    EXPECT_EQ(0u, lurkit::socketDrops(fd));
    close(fd);
    EXPECT_THROW(lurkit::socketDrops(fd), vorn::SystemException);
}
