#include "Examples/Lurkit/receive/Group.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Examples/Lurkit/testing/Reference.hpp"
#include "Examples/Lurkit/testing/RecordSinks.hpp"

#include "Socket/UDPSocketHandle.hpp"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

    // A group bound to 127.0.0.1 (unicast: nothing joins or leaves the host), never joined,
    // and a sender to it.
    struct Loopback
    {
        explicit Loopback(lurkit::Config const & config)
            : group(lurkit::test::group("127.0.0.1", 0), config, intake)
        {
            sockaddr_in a = {};
            socklen_t len = sizeof a;
            getsockname(group.handle().fd(), reinterpret_cast<sockaddr *>(&a), &len);
            to = vorn::INet4Address("127.0.0.1", ntohs(a.sin_port));
        }

        void send(std::string const & data) { ASSERT_EQ(data.size(), tx.writeto(to, data)); }

        lurkit::Intake intake{ vorn::Scheduler::instance() };
        lurkit::Group group;
        vorn::UDPv4ClientSocketHandle tx;
        vorn::INet4Address to;
    };

    // Outlives every file: a flush it has scheduled may come after a test's end.
    lurkit::FlushTimer & timer()
    {
        // Never destroyed: the scheduler it cancels through may be gone by then.
        static auto * t = new lurkit::FlushTimer;
        return *t;
    }

    std::string contents(std::string const & path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    using GroupTest = lurkit::test::TempDirTest;

}

TEST_F(GroupTest, countsMarksTimesAndFrames)
{
    lurkit::Config config;
    config.rcvbuf = 4096;               // the system's minimum: a few datagrams fill it
    config.markDrops = true;
    config.timestamps = true;
    Loopback net(config);
    lurkit::FileSet files(timer());
    lurkit::OutputFile & text = files.file(dir_ + "/g.txt");
    std::string const pcapPath = dir_ + "/g.pcap";
    net.group.add(lurkit::test::recordSink("text", net.group.config(), config, text));
    lurkit::Config pcap = config;
    pcap.snaplen = 65535;
    net.group.add(lurkit::test::recordSink("pcap", net.group.config(), pcap, files.file(pcapPath)));
    files.check();
    files.open();
    files.prepare(false);

    unsigned const sent = 200;
    for (unsigned i = 0; i < sent; ++i)
        net.send(std::string(1000, char(i)));
    unsigned const kept = net.group.takeQueued();
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, sent) << "the receive buffer did not overflow";
    // Nothing carried the drops yet: only a reading of the socket sees them.
    EXPECT_EQ(0u, net.group.stats().counts().drops);
    net.group.readDrops();
    EXPECT_EQ(sent - kept, net.group.stats().counts().drops);
    files.flush();
    std::string const before = contents(dir_ + "/g.txt");

    net.send("short");
    ASSERT_EQ(1u, net.group.takeQueued());
    files.close();
    std::string const after = contents(dir_ + "/g.txt").substr(before.size());
    std::string const mark = "Dropped: " + std::to_string(sent - kept) + " datagrams\n\n";
    ASSERT_EQ(mark, after.substr(0, mark.size())) << after;
    EXPECT_TRUE(std::regex_match(after.substr(mark.size()), std::regex(
        "Time: [-0-9T:.]{29}Z\nTruncated packet:\n  size          : 5\n.*\n\n\n"))) << after;

    // Every record of the first datagrams is headed by its time, none by a mark.
    std::regex const timeLine("Time: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{9}Z");
    std::istringstream lines(before);
    unsigned times = 0;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_NE(0u, l.find("Dropped")) << l;
        times += std::regex_match(l, timeLine);
    }
    EXPECT_EQ(kept, times);

    net.group.stats().recordsWritten(text.written());
    lurkit::GroupCounts const & c = net.group.stats().counts();
    EXPECT_EQ(kept + 1, c.datagrams);
    EXPECT_EQ(kept + 1, c.records);
    EXPECT_EQ(1u, c.truncated);
    EXPECT_EQ(kept * 1000ull + 5, c.bytes);
    EXPECT_EQ(sent - kept, c.drops);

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

TEST_F(GroupTest, withoutOptionsOnlyCounts)
{
    lurkit::Config config;
    config.rcvbuf = 4096;
    Loopback net(config);
    for (unsigned i = 0; i < 100; ++i)
        net.send(std::string(1000, 'x'));
    net.send("last");
    net.group.takeQueued();
    net.group.readDrops();
    EXPECT_GT(net.group.stats().counts().drops, 0u);
    EXPECT_EQ(0u, net.group.stats().counts().records);
}

TEST_F(GroupTest, oneBatchServesEveryGroup)
{
    // Both groups read into the run's one intake: each takes its own datagrams whole.
    lurkit::Config config;
    lurkit::Intake intake{ vorn::Scheduler::instance() };
    lurkit::Group a(lurkit::test::group("127.0.0.1", 0), config, intake);
    lurkit::Group b(lurkit::test::group("127.0.0.1", 0), config, intake);
    vorn::UDPv4ClientSocketHandle tx;
    for (lurkit::Group * g : { &a, &b }) {
        sockaddr_in s = {};
        socklen_t len = sizeof s;
        getsockname(g->handle().fd(), reinterpret_cast<sockaddr *>(&s), &len);
        vorn::INet4Address const to("127.0.0.1", ntohs(s.sin_port));
        for (unsigned i = 0; i < 3; ++i)
            tx.writeto(to, std::string(g == &a ? 100 : 65000, 'x'));
    }
    EXPECT_EQ(3u, b.takeQueued());
    EXPECT_EQ(3u, a.takeQueued());
    EXPECT_EQ(300u, a.stats().counts().bytes);
    EXPECT_EQ(195000u, b.stats().counts().bytes);
}

// The work a datagram costs its group's turn: its bytes, and a header layer's worth for
// the Ethernet header and each tag; a plain payload (--raw) has no layers to pay for.
TEST_F(GroupTest, aDatagramsWorkIsItsBytesAndItsHeaderLayers)
{
    std::string const tag("\x81\x00\x00\x05", 4);
    std::string const frame = lurkit::reference::frame(tag + tag + tag + std::string("\x08\x00xyz", 5));
    struct Case { bool raw; std::uint64_t work; };
    Case const cases[] = {
        { false, frame.size() + 4 * lurkit::Group::HeaderWork },
        { true, frame.size() },
    };
    for (Case const & c : cases) {
        lurkit::Config config;
        config.raw = c.raw;
        Loopback net(config);
        net.send(frame);
        EXPECT_EQ(1u, net.group.takeQueued()) << c.raw;
        EXPECT_EQ(c.work, net.intake.work) << c.raw;
    }
}
