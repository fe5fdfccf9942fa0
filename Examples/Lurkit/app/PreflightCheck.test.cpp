/*
 * Tests checkSetup against a made-up machine and SystemView against the running one. FakeSystem
 * starts with one sound interface, eth1, and no routes; a test adds routes or settings, builds a
 * configuration with config and passes both to run, which returns the status along with the text
 * written. That text is compared whole where the order of the lines matters, and searched where a
 * single line does. The last test needs a Linux system with a loopback interface and /proc/sys.
 */
#include "Examples/Lurkit/app/PreflightCheck.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <net/if.h>
#include <sstream>

namespace {

    // A system set up by the test: routes by group, interfaces by name, /proc/sys values.
    class FakeSystem : public lurkit::SystemView
    {
    public:
        std::map<std::string, std::string> routes;
        std::map<std::string, unsigned> interfaces;
        std::map<std::string, std::string> values;

        FakeSystem()
        {
            interfaces["eth1"] = IFF_UP | IFF_MULTICAST;
            // No filter or forced version is set, and rmem_max is twice the 4194304 that config
            // asks for, so the table by itself gives no cause for a problem.
            values = {
                { "net/ipv4/conf/eth1/rp_filter", "0" }, { "net/ipv4/conf/all/rp_filter", "0" },
                { "net/ipv4/conf/eth1/force_igmp_version", "0" },
                { "net/ipv4/conf/all/force_igmp_version", "0" },
                { "net/ipv6/conf/eth1/force_mld_version", "0" },
                { "net/ipv6/conf/all/force_mld_version", "0" },
                { "net/core/rmem_max", "8388608" }, { "net/core/rmem_default", "212992" },
                { "net/ipv4/igmp_max_memberships", "20" },
            };
        }

        std::string routeInterface(std::string const & group) const override
        {
            // The lookups use find because these methods are const, where operator[] is not
            // available. An absent key gives the answer for a missing route, interface or value,
            // so leaving an entry out is how a test takes something away.
            auto i = routes.find(group);
            return i == routes.end() ? "" : i->second;
        }
        std::optional<unsigned> interfaceFlags(std::string const & name) const override
        {
            auto i = interfaces.find(name);
            return i == interfaces.end() ? std::nullopt : std::optional<unsigned>(i->second);
        }
        std::optional<std::string> sysctl(std::string const & path) const override
        {
            auto i = values.find(path);
            return i == values.end() ? std::nullopt : std::optional<std::string>(i->second);
        }
        unsigned cores() const override { return cpus; }
        int bindError(lurkit::GroupConfig const &, bool share) const override
        {
            // checkSetup may ask twice. For shared, the answer is EADDRINUSE without share and 0
            // with it; for held it is EADDRINUSE both times, and that difference picks the
            // message.
            return port == Port::free || (port == Port::shared && share) ? 0 : EADDRINUSE;
        }

        unsigned cpus = 4;
        // Who else holds the groups' port: nobody, a program that shares it, one that does not.
        enum class Port { free, shared, held } port = Port::free;
    };

    lurkit::GroupConfig group(std::string g, std::string source = "")
    {
        // The port is the same for all groups here, which is why 22344 appears in the expected
        // labels.
        return lurkit::test::group(g, 22344, source);
    }

    lurkit::Config config(std::vector<lurkit::GroupConfig> groups, std::string iface = "")
    {
        // Fields not set below keep the defaults of lurkit::Config, the output format among them.
        // An empty iface makes checkSetup go by the fake routes, unless a group names its own.
        lurkit::Config c;
        c.groups = groups;
        c.iface = iface;
        c.rcvbuf = 4194304;
        return c;
    }

    struct Outcome
    {
        int status;
        std::string text;
    };

    Outcome run(lurkit::Config const & c, FakeSystem const & sys)
    {
        std::ostringstream os;
        int const status = lurkit::checkSetup(c, sys, os);
        return { status, os.str() };
    }

}

TEST(checkSetup, aSoundSystem)
{
    FakeSystem sys;
    sys.routes = { { "233.251.240.1", "eth1" }, { "233.251.240.2", "eth1" } };
    Outcome const o = run(config({ group("233.251.240.1"), group("233.251.240.2") }), sys);
    EXPECT_EQ(0, o.status);
    // Comparing the whole text pins the order: the groups as configured, their interface once
    // although both use it, the host-wide lines, and the count last.
    EXPECT_EQ("233.251.240.1:22344: joined on eth1 (the route's)\n"
              "233.251.240.2:22344: joined on eth1 (the route's)\n"
              "eth1: up, multicast, rp_filter 0 (all: 0), force_igmp_version 0 (all: 0)\n"
              "receive buffer asked for: 4194304 bytes; net.core.rmem_max 8388608\n"
              "net.ipv4.igmp_max_memberships 20: a limit per socket; each of the 2 IPv4 "
              "groups is joined on a socket of its own\n"
              "threads: 1 receiving, 3 writing the files (4 cores to run on)\n"
              "no problem found\n", o.text);
}

// Each case starts from a sound system with one group and changes what leads to a single problem.
// The expected line holds the message and its fix together, so a fix cannot drift away from its
// problem unnoticed.
TEST(checkSetup, eachProblemOneLineWithItsFix)
{
    struct Case
    {
        char const * what;
        std::function<void (FakeSystem &, lurkit::Config &)> setUp;
        std::string line;
    };
    Case const cases[] = {
        { "no route", [](FakeSystem & s, lurkit::Config &) { s.routes.clear(); },
          "problem: 233.251.240.1:22344: no route for the group, so joining it fails. Fix: give "
          "the interface with -i IFACE, or add a route: ip route add 224.0.0.0/4 dev IFACE\n" },
        { "strict rp_filter", [](FakeSystem & s, lurkit::Config &) {
              s.values["net/ipv4/conf/eth1/rp_filter"] = "1"; },
          "problem: eth1 filters by reverse path strictly (rp_filter 1): datagrams from a sender "
          "that this host does not route back through eth1 are dropped before any socket sees "
          "them. Fix: sysctl -w net.ipv4.conf.eth1.rp_filter=2\n" },
        { "strict rp_filter for all", [](FakeSystem & s, lurkit::Config &) {
              // "all" alone is enough, since the larger of 0 and 1 is taken. The fix still names
              // eth1, whose value of 2 would outweigh the 1.
              s.values["net/ipv4/conf/all/rp_filter"] = "1"; },
          "problem: eth1 filters by reverse path strictly (rp_filter 1): datagrams from a sender "
          "that this host does not route back through eth1 are dropped before any socket sees "
          "them. Fix: sysctl -w net.ipv4.conf.eth1.rp_filter=2\n" },
        { "IGMPv2 under SSM", [](FakeSystem & s, lurkit::Config & c) {
              // Forced through "all" while eth1 stays at 0, so the fix has to name both keys.
              s.values["net/ipv4/conf/all/force_igmp_version"] = "2";
              // The source makes the forced version count as a problem. The new group also needs a
              // route of its own, or the case would end at the missing route.
              c.groups[0] = group("232.1.1.1", "10.0.0.1"); s.routes["232.1.1.1"] = "eth1"; },
          "problem: eth1 is forced to IGMPv2: routers do not forward a source-specific group to "
          "such joins. Fix: sysctl -w net.ipv4.conf.eth1.force_igmp_version=0 "
          "net.ipv4.conf.all.force_igmp_version=0\n" },
        { "small rmem_max", [](FakeSystem & s, lurkit::Config &) {
              // Below the 4194304 asked for; the granted size in the message is 2 * 212992 =
              // 425984.
              s.values["net/core/rmem_max"] = "212992"; },
          "problem: the receive buffer asked for, 4194304 bytes, is more than net.core.rmem_max, "
          "212992: the kernel grants 425984 (twice the limit, for its bookkeeping). "
          "Fix: sysctl -w net.core.rmem_max=4194304\n" },
        { "interface down", [](FakeSystem & s, lurkit::Config &) {
              // Drops IFF_UP and keeps IFF_MULTICAST, and the next case does the reverse, so each
              // shows one of the two problems alone.
              s.interfaces["eth1"] = IFF_MULTICAST; },
          "problem: eth1 is down. Fix: ip link set eth1 up\n" },
        { "no multicast", [](FakeSystem & s, lurkit::Config &) {
              s.interfaces["eth1"] = IFF_UP; },
          "problem: eth1 does not do multicast. Fix: ip link set eth1 multicast on\n" },
        { "missing interface", [](FakeSystem &, lurkit::Config & c) { c.iface = "eth9"; },
          "problem: there is no interface eth9. Fix: name an existing one with -i\n" },
        { "port held by a program that shares it", [](FakeSystem & s, lurkit::Config &) {
              // The first bind, without sharing, fails and the second, with it, succeeds, which
              // leads to the advice to use --reuse.
              s.port = FakeSystem::Port::shared; },
          "problem: 233.251.240.1:22344: port 22344 is already bound by another program, which "
          "allows sharing. Fix: run lurkit with --reuse\n" },
        { "port held without sharing", [](FakeSystem & s, lurkit::Config &) {
              s.port = FakeSystem::Port::held; },
          "problem: 233.251.240.1:22344: port 22344 is already bound by another program without "
          "sharing it. Fix: stop that program (ss -ulnp 'sport = :22344' names it) or choose "
          "another port\n" },
        { "port held without sharing, --reuse", [](FakeSystem & s, lurkit::Config & c) {
              // With reuse on, the first bind already shares, so its failure leads to this message
              // without a second try, and --reuse is not offered again.
              s.port = FakeSystem::Port::held; c.reuse = true; },
          "problem: 233.251.240.1:22344: port 22344 is already bound by another program without "
          "sharing it. Fix: stop that program (ss -ulnp 'sport = :22344' names it) or choose "
          "another port\n" },
        { "no memberships", [](FakeSystem & s, lurkit::Config &) {
              s.values["net/ipv4/igmp_max_memberships"] = "0"; },
          "problem: net.ipv4.igmp_max_memberships is 0: no socket may join a group. "
          "Fix: sysctl -w net.ipv4.igmp_max_memberships=20\n" },
    };
    for (Case const & c : cases) {
        // The system and the configuration are built anew for each case, so no change carries over
        // to the next.
        FakeSystem sys;
        sys.routes = { { "233.251.240.1", "eth1" } };
        lurkit::Config conf = config({ group("233.251.240.1") });
        // Runs after the configuration is complete, because some cases replace its group, its
        // interface or its reuse setting.
        c.setUp(sys, conf);
        Outcome const o = run(conf, sys);
        EXPECT_EQ(1, o.status) << c.what;
        EXPECT_NE(std::string::npos, o.text.find(c.line)) << c.what << "\n" << o.text;
        // The newline in front ties the match to the start of a line, and the singular wording
        // belongs to a count of 1, so a second problem fails the case.
        EXPECT_NE(std::string::npos, o.text.find("\n1 problem found\n")) << c.what << "\n" << o.text;
    }
}

// --reuse shares the port with a program that allows it: nothing stands in the way.
TEST(checkSetup, aSharedPortWithReuseIsNoProblem)
{
    FakeSystem sys;
    sys.routes = { { "233.251.240.1", "eth1" } };
    sys.port = FakeSystem::Port::shared;
    lurkit::Config conf = config({ group("233.251.240.1") });
    conf.reuse = true;
    Outcome const o = run(conf, sys);
    EXPECT_EQ(0, o.status) << o.text;
    // The other lines of this report do not contain the letters "port", so finding them would mean
    // that a port problem was written.
    EXPECT_EQ(std::string::npos, o.text.find("port")) << o.text;
}

TEST(checkSetup, givenInterfaceAndIPv6)
{
    FakeSystem sys;
    // The dot stays in the /proc/sys paths set here but becomes a slash in the sysctl commands
    // expected below. No force_igmp_version is set for this interface, so it shows as unknown and
    // counts as 0.
    sys.interfaces["eth0.100"] = IFF_UP | IFF_MULTICAST;
    sys.values["net/ipv4/conf/eth0.100/rp_filter"] = "1";
    sys.values["net/ipv6/conf/eth0.100/force_mld_version"] = "1";
    // No routes are set: the interface comes from the configuration, so the lines lack "(the
    // route's)". The second group's source is what makes the forced MLDv1 a problem.
    lurkit::Config c = config({ group("233.251.240.1"), group("ff35::1", "2001:db8::1") },
                              "eth0.100");
    // 0 asks for the kernel's default, so rmem_default is shown and rmem_max is not compared.
    c.rcvbuf = 0;
    Outcome const o = run(c, sys);
    EXPECT_EQ(1, o.status);
    // Both groups share the interface, so one line carries the IPv4 and IPv6 values, and the IPv4
    // problem comes before the IPv6 one. Only one group counts for the IGMP limit, hence "the IPv4
    // group is". The fixes leave out "all", which is 0.
    EXPECT_EQ("233.251.240.1:22344: joined on eth0.100\n"
              "2001:db8::1@[ff35::1]:22344: joined on eth0.100\n"
              "eth0.100: up, multicast, rp_filter 1 (all: 0), force_igmp_version unknown "
              "(all: 0), force_mld_version 1 (all: 0)\n"
              "problem: eth0.100 filters by reverse path strictly (rp_filter 1): datagrams from "
              "a sender that this host does not route back through eth0.100 are dropped before "
              "any socket sees them. Fix: sysctl -w net.ipv4.conf.eth0/100.rp_filter=2\n"
              "problem: eth0.100 is forced to MLDv1: routers do not forward a source-specific "
              "group to such joins. Fix: sysctl -w net.ipv6.conf.eth0/100.force_mld_version=0\n"
              "receive buffer: the kernel's default (net.core.rmem_default 212992)\n"
              "net.ipv4.igmp_max_memberships 20: a limit per socket; the IPv4 group is "
              "joined on a socket of its own\n"
              "threads: 1 receiving, 3 writing the files (4 cores to run on)\n"
              "2 problems found\n", o.text);
}

// Two groups make 2 files as text, 4 with pcap added and 0 with neither. The expected writers fit
// the smaller of the files and the cores less one: 1 core gives 0, 2 cores give 1, and 15 cores
// give 4 for 4 files.
TEST(checkSetup, saysHowManyThreadsWouldRun)
{
    FakeSystem sys;
    sys.routes = { { "233.251.240.1", "eth1" }, { "233.251.240.2", "eth1" } };
    struct Case { unsigned cores; lurkit::Format format; bool pcap; char const * line; };
    for (Case const & c : {
             Case{ 1, lurkit::Format::text, false, "threads: 1 receiving, which writes the files too (1 core to run on)\n" },
             Case{ 2, lurkit::Format::text, true, "threads: 1 receiving, 1 writing the files (2 cores to run on)\n" },
             Case{ 15, lurkit::Format::text, true, "threads: 1 receiving, 4 writing the files (15 cores to run on)\n" },
             Case{ 15, lurkit::Format::none, false, "threads: 1 receiving (15 cores to run on)\n" } }) {
        // Names the case in a failure, as the search below reports only positions.
        SCOPED_TRACE(c.line);
        sys.cpus = c.cores;
        lurkit::Config conf = config({ group("233.251.240.1"), group("233.251.240.2") });
        conf.format = c.format;
        conf.pcap = c.pcap;
        EXPECT_NE(std::string::npos, run(conf, sys).text.find(c.line));
    }
}

TEST(SystemView, readsThisSystem)
{
    lurkit::SystemView const sys;
    std::optional<unsigned> const lo = sys.interfaceFlags("lo");
    ASSERT_TRUE(lo);
    EXPECT_TRUE(*lo & IFF_LOOPBACK);
    // At 11 characters the name passes the length check, so this answer comes from the kernel and
    // not from the early return.
    EXPECT_FALSE(sys.interfaceFlags("no-such-if0"));
    EXPECT_TRUE(sys.sysctl("net/core/rmem_max"));
    EXPECT_FALSE(sys.sysctl("net/no/such/value"));
    // The lookup takes any address, not just a group, so the loopback address gives a result that
    // does not depend on the host's network. The text in the next line fails to parse in both
    // families and comes back empty before a socket is opened.
    EXPECT_EQ("lo", sys.routeInterface("127.0.0.1"));
    EXPECT_EQ("", sys.routeInterface("not an address"));
    EXPECT_LE(1u, sys.cores());
}
