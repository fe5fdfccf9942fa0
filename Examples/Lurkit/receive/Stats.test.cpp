#include "Examples/Lurkit/receive/Stats.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

    timespec at(time_t sec, long nsec)
    {
        timespec t;
        t.tv_sec = sec;
        t.tv_nsec = nsec;
        return t;
    }

    lurkit::Datagram datagram(std::string const & bytes, lurkit::Sender const * sender = nullptr,
                              timespec arrival = {})
    {
        lurkit::Datagram d;
        d.bytes = bytes;
        d.sender = sender;
        d.arrival = arrival;
        return d;
    }

    lurkit::SeqField seqAt(unsigned offset, unsigned width)
    {
        lurkit::SeqField f;
        f.on = true;
        f.offset = offset;
        f.width = width;
        return f;
    }

    // A frame of four bytes: its sequence number, big-endian, in the last two.
    std::string numbered(unsigned n)
    {
        return std::string("ab") + char(n >> 8) + char(n & 0xff);
    }

}

TEST(RunningCount, unwrapsAndIgnoresReadingsBehind)
{
    struct Step { std::uint32_t reading; std::uint64_t rise; std::uint64_t total; };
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
    w.advance(0x7ffffff0u);
    w.advance(0xeffffff0u);
    EXPECT_EQ(0x10000012u, w.advance(2));      // across the wrap
    EXPECT_EQ(0x100000002ull, w.total());
}

// A group that takes a new socket goes on counting from that socket's counter, at 0.
TEST(GroupStats, dropsGoOnFromANewSocketsCounter)
{
    lurkit::GroupStats s(group("233.251.240.1", 22344));
    EXPECT_EQ(4u, lurkit::test::datagram(s, 10, 4));
    s.dropsNow(9);
    s.newCounter();
    EXPECT_EQ(9u, s.counts().drops);
    EXPECT_EQ(2u, lurkit::test::datagram(s, 10, 2));   // the new socket's first two
    s.dropsNow(3);
    EXPECT_EQ(12u, s.counts().drops);
}

TEST(GroupStats, countsDatagramsRecordsAndDrops)
{
    lurkit::GroupStats s(group("233.251.240.1", 22344));
    EXPECT_EQ("233.251.240.1:22344: 0 datagrams received, 0 recorded, 0 truncated, "
              "0 dropped by kernel\n", line(s));

    EXPECT_EQ(0u, lurkit::test::datagram(s, 60, 0));
    lurkit::test::recorded(s, false);
    EXPECT_EQ("233.251.240.1:22344: 1 datagram received, 1 recorded, 0 truncated, "
              "0 dropped by kernel\n", line(s));

    EXPECT_EQ(4u, lurkit::test::datagram(s, 13, 4));  // four lost just before this one
    lurkit::test::recorded(s, true);
    s.dropsNow(9);                      // five more after it, seen by a reading only
    EXPECT_EQ(9u, s.counts().drops);
    EXPECT_EQ(5u, lurkit::test::datagram(s, 100, 9)); // the gap is before this datagram
    lurkit::test::recorded(s, false);
    EXPECT_EQ(0u, lurkit::test::datagram(s, 0, 9));
    lurkit::test::recorded(s, true);

    lurkit::GroupCounts const & c = s.counts();
    EXPECT_EQ(4u, c.datagrams);
    EXPECT_EQ(4u, c.records);
    EXPECT_EQ(2u, c.truncated);
    EXPECT_EQ(173u, c.bytes);
    EXPECT_EQ(9u, c.drops);
    EXPECT_EQ("233.251.240.1:22344: 4 datagrams received, 4 recorded, 2 truncated, "
              "9 dropped by kernel\n", line(s));

    // What a stop found queued shows only once there was some.
    s.unreadAtStop(0);
    EXPECT_EQ("233.251.240.1:22344: 4 datagrams received, 4 recorded, 2 truncated, "
              "9 dropped by kernel\n", line(s));
    s.unreadAtStop(7);
    EXPECT_EQ(7u, s.counts().unread);
    EXPECT_EQ("233.251.240.1:22344: 4 datagrams received, 4 recorded, 2 truncated, "
              "9 dropped by kernel, 7 unread at stop\n", line(s));
}

TEST(GroupStats, interArrivalTimesIntoTheirBuckets)
{
    lurkit::GroupStats s(group("233.251.240.1"));
    struct Step { timespec arrival; double gap; std::size_t bucket; };
    Step const steps[] = {
        { at(1000, 0), -1, 0 },                 // the first: no gap
        { at(1000, 10000), 10e-6, 0 },          // on a bound: in its bucket
        { at(1000, 10001), 1e-9, 0 },
        { at(1000, 60001), 50e-6, 1 },
        { at(1000, 500060001), 0.5, 5 },
        { at(1002, 500060001), 2, 6 },
        { at(1020, 60001), 17.5, 7 },           // past the last bound
        { at(1019, 0), 0, 0 },                  // the clock set back
    };
    std::uint64_t buckets[lurkit::interarrivalBuckets] = {};
    double sum = 0;
    double largest = 0;
    for (Step const & step : steps) {
        std::string const frame(60, 'x');
        s.datagram(datagram(frame, nullptr, step.arrival));
        if (step.gap >= 0) {
            ++buckets[step.bucket];
            sum += step.gap;
            largest = std::max(largest, step.gap);
        }
        EXPECT_EQ(step.arrival.tv_sec, s.counts().lastArrival.tv_sec);
        EXPECT_EQ(step.arrival.tv_nsec, s.counts().lastArrival.tv_nsec);
    }
    lurkit::Interarrival const & h = s.counts().interarrival;
    for (std::size_t b = 0; b < lurkit::interarrivalBuckets; ++b)
        EXPECT_EQ(buckets[b], h.buckets[b]) << b;
    EXPECT_EQ(7u, h.count);
    EXPECT_NEAR(sum, h.sum, 1e-9);
    EXPECT_NEAR(largest, s.takeLargestGap(), 1e-9);
    EXPECT_EQ(0, s.takeLargestGap());           // since the last call
    s.datagram(datagram("x", nullptr, at(1019, 3000)));
    EXPECT_NEAR(3e-6, s.takeLargestGap(), 1e-12);
    // Without an arrival time nothing of the timing moves.
    s.datagram(datagram("x"));
    EXPECT_EQ(8u, h.count);
    EXPECT_EQ(1019, s.counts().lastArrival.tv_sec);
    EXPECT_EQ(10u, s.counts().datagrams);
    EXPECT_EQ(8u * 60 + 2, s.counts().bytes);
}

TEST(GroupStats, perSenderCountsAndLinesOnceThereAreSeveral)
{
    lurkit::GroupStats s(group("233.251.240.1"));
    lurkit::Sender const a{ "10.0.0.1:5000", 0 };
    lurkit::Sender const b{ "[2001:db8::1]:5000", 1 };
    s.datagram(datagram("abc", &a));
    lurkit::test::recorded(s, false);
    s.datagram(datagram("abcd", &a));
    lurkit::test::recorded(s, false);
    EXPECT_EQ("233.251.240.1:22344: 2 datagrams received, 2 recorded, 0 truncated, "
              "0 dropped by kernel\n", line(s));
    s.datagram(datagram("ab", &b));
    lurkit::test::recorded(s, true);
    EXPECT_EQ("233.251.240.1:22344: 3 datagrams received, 3 recorded, 1 truncated, "
              "0 dropped by kernel\n"
              "  from 10.0.0.1:5000: 2 datagrams received\n"
              "  from [2001:db8::1]:5000: 1 datagram received\n", line(s));
    ASSERT_EQ(2u, s.senders().size());
    EXPECT_EQ("10.0.0.1:5000", s.senders()[0].label);
    EXPECT_EQ(7u, s.senders()[0].bytes);
    EXPECT_EQ(1u, s.senders()[1].datagrams);
    EXPECT_EQ(2u, s.senders()[1].bytes);
}

TEST(GroupStats, sequenceNumbersPerSenderAddUpForTheGroup)
{
    lurkit::GroupStats s(group("233.251.240.1"), seqAt(2, 2));
    lurkit::Sender const a{ "10.0.0.1:5000", 0 };
    lurkit::Sender const b{ "10.0.0.2:5000", 1 };
    struct Step { std::string frame; lurkit::Sender const * sender; std::uint64_t missing; };
    Step const steps[] = {
        { numbered(1), &a, 0 },
        { numbered(100), &b, 0 },       // a sender of its own: no gap
        { numbered(4), &a, 2 },
        { numbered(101), &b, 0 },
        { numbered(3), &a, 0 },         // late: fills one of a's
        { numbered(101), &b, 0 },       // duplicate
        { "abc", &a, 0 },               // too short
        { numbered(104), &b, 2 },
    };
    for (Step const & step : steps) {
        lurkit::Datagram d = datagram(step.frame, step.sender);
        d.gap = s.sequence(d.bytes, d.sender);
        EXPECT_EQ(step.missing, d.gap.missing) << step.frame.size() << " " << step.sender->label;
        s.datagram(d);
        lurkit::test::recorded(s, false);
    }
    lurkit::SeqCounts const & g = s.counts().seq;
    EXPECT_EQ(3u, g.missing);
    EXPECT_EQ(1u, g.duplicate);
    EXPECT_EQ(1u, g.outOfOrder);
    EXPECT_EQ(0u, g.restarts);
    EXPECT_EQ(1u, g.tooShort);
    ASSERT_EQ(2u, s.senders().size());
    EXPECT_EQ(1u, s.senders()[0].seq.missing);
    EXPECT_EQ(1u, s.senders()[0].seq.tooShort);
    EXPECT_EQ(2u, s.senders()[1].seq.missing);
    EXPECT_EQ("233.251.240.1:22344: 8 datagrams received, 8 recorded, 0 truncated, "
              "0 dropped by kernel, 3 missing, 1 duplicate, 1 out of order\n"
              "  from 10.0.0.1:5000: 4 datagrams received, 1 missing, 0 duplicate, 1 out of order\n"
              "  from 10.0.0.2:5000: 4 datagrams received, 2 missing, 1 duplicate, 0 out of order\n",
              line(s));
}

TEST(GroupStats, theOtherSendersAreCountedButTheirNumbersNotTracked)
{
    lurkit::GroupStats s(group("233.251.240.1"), seqAt(2, 2));
    std::vector<lurkit::Sender> senders;
    for (std::size_t i = 0; i < lurkit::maxSenders; ++i)
        senders.push_back(lurkit::Sender{ "10.0.0.1:" + std::to_string(1000 + i), i });
    senders.push_back(lurkit::Sender{ "other", lurkit::maxSenders });
    for (lurkit::Sender const & sender : senders)
        for (std::string const & frame : { numbered(10), numbered(20), std::string("a") }) {
            lurkit::Datagram d = datagram(frame, &sender);
            d.gap = s.sequence(d.bytes, d.sender);
            s.datagram(d);
        }
    // Each of the 64 misses 11..19; "other", a mix of senders, misses nothing.
    EXPECT_EQ(64u * 9, s.counts().seq.missing);
    EXPECT_EQ(65u, s.counts().seq.tooShort);
    ASSERT_EQ(65u, s.senders().size());
    lurkit::SenderCounts const & other = s.senders().back();
    EXPECT_EQ("other", other.label);
    EXPECT_EQ(3u, other.datagrams);
    EXPECT_EQ(0u, other.seq.missing);
    EXPECT_EQ(1u, other.seq.tooShort);
    std::string const l = line(s);
    EXPECT_NE(std::string::npos, l.find("\n  from 10.0.0.1:1063: 3 datagrams received, 9 missing, "
                                        "0 duplicate, 0 out of order\n"
                                        "  from other: 3 datagrams received, 0 missing, "
                                        "0 duplicate, 0 out of order\n")) << l;
    EXPECT_EQ(66, std::count(l.begin(), l.end(), '\n'));
}

TEST(GroupStats, oneSenderWithSequenceNumbersAndNoneWithout)
{
    lurkit::GroupStats s(group("233.251.240.1"), seqAt(2, 2));
    for (unsigned n : { 7u, 9u, 9u })
        s.sequence(numbered(n), nullptr);
    s.sequence("", nullptr);
    EXPECT_EQ(1u, s.counts().seq.missing);
    EXPECT_EQ(1u, s.counts().seq.duplicate);
    EXPECT_EQ(1u, s.counts().seq.tooShort);
    EXPECT_TRUE(s.senders().empty());

    lurkit::GroupStats off(group("233.251.240.1"));
    EXPECT_EQ(0u, off.sequence(numbered(7), nullptr).missing);
    EXPECT_EQ(0u, off.sequence(numbered(9), nullptr).missing);
    EXPECT_EQ(0u, off.sequence("", nullptr).missing);
    EXPECT_EQ(0u, off.counts().seq.missing);
    EXPECT_EQ(0u, off.counts().seq.tooShort);
    EXPECT_TRUE(off.senders().empty());
}

// Each datagram goes into the counters by one call, which also gives what its record's
// marks need; a report's readings come in by another.
TEST(GroupStats, aDatagramIsCountedByOneCallAndAReportSettlesTheRest)
{
    lurkit::GroupStats s(group("233.251.240.1"), seqAt(2, 2));
    lurkit::Sender const a{ "10.0.0.1:5000", 0 };
    lurkit::Sender const b{ "10.0.0.2:5000", 1 };
    struct Step
    {
        std::string frame;
        std::uint32_t dropCounter;
        lurkit::Sender const * sender;
        bool cut;
        timespec arrival;
        std::uint64_t dropsBefore;      // what the call gives back
        std::uint64_t missing;
    };
    Step const steps[] = {
        { numbered(1), 0, &a, false, at(10, 0), 0, 0 },
        { numbered(3), 2, &a, true, at(10, 500000), 2, 1 },     // two dropped, one number skipped
        { "ab", 2, &a, false, {}, 0, 0 },                       // too short for its number; no time
        { numbered(40), 5, &b, false, {}, 3, 0 },               // another sender's first
        { numbered(4), 1, &a, false, {}, 0, 0 },                // an older reading changes nothing
    };
    for (Step const & step : steps) {
        lurkit::Datagram d = datagram(step.frame, step.sender, step.arrival);
        d.dropCounter = step.dropCounter;
        d.cut = step.cut;
        s.count(d);
        EXPECT_EQ(step.dropsBefore, d.dropsBefore) << step.frame.size() << " " << step.dropCounter;
        EXPECT_EQ(step.missing, d.gap.missing) << step.frame.size() << " " << step.dropCounter;
    }
    s.settle(9, 4);                     // four more dropped after the last, four records written
    s.settle(9, std::nullopt);          // no record file: the records stay as they were
    lurkit::GroupCounts const & c = s.counts();
    EXPECT_EQ(5u, c.datagrams);
    EXPECT_EQ(18u, c.bytes);
    EXPECT_EQ(1u, c.truncated);
    EXPECT_EQ(9u, c.drops);
    EXPECT_EQ(4u, c.records);
    EXPECT_EQ(1u, c.seq.missing);
    EXPECT_EQ(1u, c.seq.tooShort);
    EXPECT_EQ(1u, c.interarrival.count);
    EXPECT_EQ(1u, c.interarrival.buckets[2]);
    EXPECT_DOUBLE_EQ(0.0005, s.takeLargestGap());
    ASSERT_EQ(2u, s.senders().size());
    EXPECT_EQ(4u, s.senders()[0].datagrams);
    EXPECT_EQ(14u, s.senders()[0].bytes);
    EXPECT_EQ(1u, s.senders()[1].datagrams);
    EXPECT_EQ("233.251.240.1:22344: 5 datagrams received, 4 recorded, 1 truncated, "
              "9 dropped by kernel, 1 missing, 0 duplicate, 0 out of order\n"
              "  from 10.0.0.1:5000: 4 datagrams received, 1 missing, 0 duplicate, 0 out of order\n"
              "  from 10.0.0.2:5000: 1 datagram received, 0 missing, 0 duplicate, 0 out of order\n",
              line(s));
}

// The arrival times only where something reads the inter-arrival figures, the senders
// only where something counts them apart.
TEST(countsNeed, followsWhatReadsTheCounters)
{
    struct Case { double status; std::string metrics; std::string listen; bool seq; bool times; bool senders; };
    Case const cases[] = {
        { 0, "", "", false, false, false },
        { 1, "", "", false, true, false },
        { 0, "m.prom", "", false, true, true },
        { 0, "", "127.0.0.1:9100", false, true, true },
        { 0, "", "", true, false, true },
    };
    for (Case const & c : cases) {
        lurkit::Config config;
        config.status = c.status;
        config.metrics = c.metrics;
        config.metricsListen = c.listen;
        config.seq.on = c.seq;
        lurkit::CountsNeed const need = lurkit::countsNeed(config);
        EXPECT_EQ(c.times, need.times) << c.status << " " << c.metrics << " " << c.listen << " " << c.seq;
        EXPECT_EQ(c.senders, need.senders) << c.status << " " << c.metrics << " " << c.listen << " " << c.seq;
    }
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
