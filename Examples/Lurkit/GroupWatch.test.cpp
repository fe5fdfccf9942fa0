#include "Examples/Lurkit/GroupWatch.hpp"

#include "Examples/Lurkit/Stats.test.hpp"

#include "Socket/UDPSocketHandle.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

    // A receiver and a sender on 127.0.0.1 (unicast: nothing joins or leaves the host).
    struct Loopback
    {
        Loopback()
        {
            rx.bind(vorn::INet4Address("127.0.0.1:0"));
            rx.rcvbuf(4096);            // the system's minimum: a few datagrams fill it
            rx.protocol().rcvDropCount(true);
            rx.protocol().rcvTimestamps(true);
            to = rx.local();
        }

        void send(std::string const & data) { ASSERT_EQ(data.size(), tx.writeto(to, data)); }

        vorn::UDPv4ClientSocketHandle rx;
        vorn::UDPv4ClientSocketHandle tx;
        vorn::INet4Address to;
    };

    using GroupWatchTest = lurkit::test::TempDirTest;

    std::regex const timeLine("Time: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9}Z\n");

}

TEST_F(GroupWatchTest, countsMarksTimesAndFrames)
{
    Loopback net;
    std::string const pcapPath = dir_ + "/g.pcap";
    lurkit::PcapFile pcap(pcapPath, false);
    lurkit::GroupWatch::Options options;
    options.markDrops = true;
    options.timestamps = true;
    lurkit::GroupWatch watch(lurkit::test::group("127.0.0.1", 9), options, &pcap);
    EXPECT_TRUE(watch.wantsTimes());

    vorn::DatagramBatch batch(64, 2000);
    std::ostringstream os;
    auto takeAll = [&] {
        unsigned taken = 0;
        while (unsigned n = net.rx.protocol().readBatch(batch)) {
            for (unsigned i = 0; i < n; ++i) {
                watch.datagram(batch[i], os);
                os << "record\n";
                watch.recorded(batch[i].size() < 14);
            }
            taken += n;
        }
        return taken;
    };

    unsigned const sent = 200;
    for (unsigned i = 0; i < sent; ++i)
        net.send(std::string(1000, char(i)));
    unsigned const kept = takeAll();
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, sent) << "the receive buffer did not overflow";
    // Nothing carried the drops yet: only a reading of the socket sees them.
    EXPECT_EQ(0u, watch.stats().counts().drops);
    watch.dropsNow(net.rx.fd());
    EXPECT_EQ(sent - kept, watch.stats().counts().drops);

    std::string const before = os.str();
    net.send("short");
    ASSERT_EQ(1u, takeAll());
    std::string const after = os.str().substr(before.size());
    std::string const mark = "Dropped: " + std::to_string(sent - kept) + " datagrams\n\n";
    ASSERT_EQ(mark, after.substr(0, mark.size())) << after;
    EXPECT_TRUE(std::regex_match(after.substr(mark.size()), std::regex(
        "Time: [-0-9T:.]{29}Z\nrecord\n"))) << after;

    std::istringstream lines(before);
    unsigned times = 0;
    for (std::string l; std::getline(lines, l);) {
        if (l == "record")
            continue;
        EXPECT_TRUE(std::regex_match(l + "\n", timeLine)) << l;
        ++times;
    }
    EXPECT_EQ(kept, times);

    lurkit::GroupCounts const & c = watch.stats().counts();
    EXPECT_EQ(kept + 1, c.datagrams);
    EXPECT_EQ(kept + 1, c.records);
    EXPECT_EQ(1u, c.truncated);
    EXPECT_EQ(kept * 1000ull + 5, c.bytes);
    EXPECT_EQ(sent - kept, c.drops);

    pcap.close();
    char err[PCAP_ERRBUF_SIZE];
    pcap_t * p = pcap_open_offline(pcapPath.c_str(), err);
    ASSERT_TRUE(p) << err;
    pcap_pkthdr * h;
    u_char const * data;
    unsigned frames = 0;
    while (pcap_next_ex(p, &h, &data) == 1)
        ++frames;
    pcap_close(p);
    EXPECT_EQ(kept + 1, frames);
}

TEST_F(GroupWatchTest, withoutOptionsOnlyCounts)
{
    Loopback net;
    lurkit::GroupWatch watch(lurkit::test::group("127.0.0.1", 9), {}, nullptr);
    EXPECT_FALSE(watch.wantsTimes());
    for (unsigned i = 0; i < 100; ++i)
        net.send(std::string(1000, 'x'));
    net.send("last");
    vorn::DatagramBatch batch(64, 2000);
    std::ostringstream os;
    while (unsigned n = net.rx.protocol().readBatch(batch))
        for (unsigned i = 0; i < n; ++i)
            watch.datagram(batch[i], os);
    EXPECT_EQ("", os.str());
    EXPECT_GT(watch.stats().counts().drops, 0u);
    EXPECT_EQ(0u, watch.stats().counts().records);
}
