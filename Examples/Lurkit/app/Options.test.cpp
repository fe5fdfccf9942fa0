/*
 * Runs argument lists through parseCommandLine() and compares the result, or the exception, with
 * expectations written as plain text. parse() builds the argv, while describe() and settings()
 * turn the resulting Config into short strings, so a case reads almost like the command line it
 * tests and a failure prints legibly. Parsing does not look interfaces up, so names such as eth1
 * need not exist on the machine. What the system has to confirm is tested apart, by calling
 * checkConfig() on a Config that has already been parsed.
 */
#include "Examples/Lurkit/app/Options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <net/if.h>
#include <sstream>

namespace {

    // Takes the arguments by value because it puts the program name in front of them. They are
    // destroyed when this returns, and the tests read the Invocation afterwards, so the Invocation
    // has to own its text and not point into argv.
    lurkit::Invocation parse(std::vector<std::string> args)
    {
        // argv[0] is the program's name, so the arguments proper start at index 1. The insertion
        // has to come before the pointers are collected: it moves the strings, which would leave
        // earlier c_str() results dangling.
        args.insert(args.begin(), "lurkit");
        // Holds exactly argc pointers, without the null pointer that ends the argv of main(). The
        // parser therefore has to go by argc here.
        std::vector<char const *> argv;
        // By reference, since c_str() of a loop copy would dangle as soon as the iteration ended.
        for (auto const & a : args)
            argv.push_back(a.c_str());
        return lurkit::parseCommandLine(int(argv.size()), argv.data());
    }

    // A group as the test states it: "[source@]group:port file [shared]".
    std::string describe(lurkit::GroupConfig const & g)
    {
        // An IPv6 address is written without brackets, so ff15::1 on port 22344 reads
        // "ff15::1:22344". The ".txt" is added here and does not come from the Config: under test
        // is g.name, the file's name without its suffix. The interface is the one the group ends
        // up with, be it from its own "%" or from --iface.
        return (g.source.empty() ? "" : g.source + "@") + g.group + ":" + std::to_string(g.port)
             + " " + g.name + ".txt" + (g.shared ? " shared" : "") + (g.iface.empty() ? "" : " on " + g.iface);
    }

    TEST(Options, groupsPortsFilesAndSharing)
    {
        // Asked for instead of written out, so that the cases do not depend on which addresses the
        // defaults are.
        std::string const d1 = lurkit::defaultGroup(1), d2 = lurkit::defaultGroup(2);
        struct Case
        {
            std::vector<std::string> args;
            // One describe() string per group, in the order of the command line.
            std::vector<std::string> groups;
        };
        Case const cases[] = {
            { {}, { d1 + ":22344 " + d1 + ".txt", d2 + ":22344 " + d2 + ".txt" } },
            { { "-p", "5000" }, { d1 + ":5000 " + d1 + ".txt", d2 + ":5000 " + d2 + ".txt" } },
            { { "-ilo" }, { d1 + ":22344 " + d1 + ".txt on lo", d2 + ":22344 " + d2 + ".txt on lo" } },
            { { "233.252.0.1", "--port=6000", "233.252.0.1:22344" },
              { "233.252.0.1:6000 233.252.0.1_6000.txt", "233.252.0.1:22344 233.252.0.1_22344.txt" } },
            { { "232.1.1.1:5000", "10.0.0.1@232.1.1.1:5000", "10.0.0.2@232.1.1.1:5001" },
              { "232.1.1.1:5000 232.1.1.1_5000.txt shared",
                "10.0.0.1@232.1.1.1:5000 10.0.0.1@232.1.1.1_5000.txt shared",
                "10.0.0.2@232.1.1.1:5001 10.0.0.2@232.1.1.1_5001.txt" } },
            { { "-i", "vorn0", "[fe80::2]@[ff32::1]:5000", "--", "ff15::1" },
              { "fe80::2@ff32::1:5000 ff32--1.txt on vorn0", "ff15::1:22344 ff15--1.txt on vorn0" } },
            // One group and port on several interfaces: a file and a socket each.
            { { "-i", "eth0", "239.1.1.1:5000%eth1", "239.1.1.1:5000", "[ff15::1]:5000%eth1",
                "ff15::1%eth2", "232.1.1.1%eth1" },
              { "239.1.1.1:5000 239.1.1.1_5000%eth1.txt shared on eth1",
                "239.1.1.1:5000 239.1.1.1_5000.txt shared on eth0",
                "ff15::1:5000 ff15--1_5000%eth1.txt on eth1",
                "ff15::1:22344 ff15--1_22344%eth2.txt on eth2",
                "232.1.1.1:22344 232.1.1.1%eth1.txt on eth1" } },
            // A value for --status comes only after '=': the word after it is a group.
            { { "--status", "233.252.0.1", "-p5000" }, { "233.252.0.1:5000 233.252.0.1.txt" } },
            { { "fe80::2@ff32::1%vorn0", "[2001:db8::1]@[ff3e::1]" },
              { "fe80::2@ff32::1:22344 ff32--1%vorn0.txt on vorn0",
                "2001:db8::1@ff3e::1:22344 ff3e--1.txt" } },
        };
        for (Case const & c : cases) {
            lurkit::Invocation const run = parse(c.args);
            // An empty print means that the arguments ask for a run and not for help or version.
            EXPECT_EQ("", run.print);
            std::vector<std::string> groups;
            for (auto const & g : run.config.groups)
                groups.push_back(describe(g));
            // Comparing whole vectors makes a missing, extra or reordered group fail as well as a
            // wrong one.
            EXPECT_EQ(c.groups, groups);
        }
    }

    TEST(Options, optionsAfterGroupsAlsoWhenPosixlyCorrect)
    {
        // getopt_long would stop at the first group for POSIXLY_CORRECT.
        setenv("POSIXLY_CORRECT", "1", 1);
        // The first group stands before -p and the second after its value. A parser that stopped
        // at the first group would take "-p" and "5000" for groups too.
        lurkit::Config const c = parse({ "233.252.0.1", "-p", "5000", "233.252.0.2" }).config;
        // Unset before the first ASSERT, which leaves the function when it fails; the variable
        // would then stay set for the tests that run later in this process.
        unsetenv("POSIXLY_CORRECT");
        // ASSERT and not EXPECT, because the next line indexes the second group.
        ASSERT_EQ(2u, c.groups.size());
        EXPECT_EQ(5000u, c.groups[1].port);
    }

    TEST(Options, groupsKnowWhichOfThemHaveTheirOwnInterface)
    {
        lurkit::Config const c = parse({ "-i", "eth0", "239.1.1.1%eth1", "239.1.1.2" }).config;
        EXPECT_TRUE(c.groups[0].ownIface);
        EXPECT_FALSE(c.groups[1].ownIface);
        EXPECT_EQ("239.1.1.1:22344%eth1", c.groups[0].label());
        EXPECT_EQ("239.1.1.2:22344", c.groups[1].label());
        // A group's own interface leaves the run's common one as it was.
        EXPECT_EQ("eth0", c.iface);
    }

    // Beside their text, groups hold parsed addresses, in group4 and source4 for IPv4 and in
    // group6 and source6 for IPv6. They have to agree with the port that was finally chosen, hence
    // the cases with -p before the groups and with --port and no groups.
    TEST(Options, groupsCarryTheirAddressesTyped)
    {
        lurkit::Config const c = parse({ "-p", "5000", "10.0.0.1@232.1.1.1",
                                         "[2001:db8::1]@[ff3e::1]:6000", "ff15::1" }).config;
        EXPECT_EQ("232.1.1.1:5000", c.groups[0].group4.str());
        EXPECT_EQ("10.0.0.1", c.groups[0].source4.host());
        EXPECT_EQ("ff3e::1", c.groups[1].group6.address());
        EXPECT_EQ("2001:db8::1", c.groups[1].source6.address());
        // Without a source the typed address is the unspecified one, "::".
        EXPECT_EQ("::", c.groups[2].source6.address());
        // The loop runs over a member of the temporary that parse() returns, which the language
        // keeps alive for the whole loop. Going through a function that returned a reference would
        // not have that effect before C++23.
        for (lurkit::GroupConfig const & g : parse({ "--port=7000" }).config.groups)
            EXPECT_EQ(g.group + ":7000", g.group4.str());
        // Nothing is parsed here, so defaultConfig() has to deliver the typed addresses itself.
        for (lurkit::GroupConfig const & g : lurkit::defaultConfig().groups)
            EXPECT_EQ(g.group + ":22344", g.group4.str());
    }

    // The settings beside the groups that differ from those without arguments.
    std::string settings(lurkit::Config const & c)
    {
        // Comparing with the defaults keeps the expectations short and gives a default that is
        // typed out no trace: --silence=10 yields an empty string. Pieces appear in the order of
        // the lines below, not of the arguments, so "--raw -w --seq=2:2" reads "seq=2:2:be pcap
        // raw". A new option needs a line here, or the cases cannot see it.
        lurkit::Config const d = lurkit::defaultConfig();
        std::ostringstream o;
        // Prints the bare name when the flag differs from its default, whichever way round that
        // is.
        auto flag = [&](bool v, bool dv, char const * name) { if (v != dv) o << name << " "; };
        // Generic, because the settings passed to it include both strings and numbers. The value
        // is streamed as it is, so ".1" given for --status comes out as 0.1.
        auto value = [&](auto v, auto dv, char const * name) {
            if (v != dv)
                o << name << "=" << v << " ";
        };
        value(c.iface, d.iface, "iface");
        value(c.dir, d.dir, "dir");
        flag(c.append, d.append, "append");
        value(c.rcvbuf, d.rcvbuf, "rcvbuf");
        flag(c.reuse, d.reuse, "reuse");
        // The cast makes the enumerator printable, so its number is part of the expectations: json
        // is 1 and none is 2. Reordering the enumerators would break those cases.
        value(int(c.format), int(d.format), "format");
        flag(c.toStdout, d.toStdout, "stdout");
        flag(c.lineBuffered, d.lineBuffered, "line-buffered");
        value(c.snaplen, d.snaplen, "snaplen");
        flag(c.timestamps, d.timestamps, "timestamps");
        flag(c.showSource, d.showSource, "show-source");
        flag(c.markDrops, d.markDrops, "mark-drops");
        flag(c.markGaps, d.markGaps, "mark-gaps");
        // Not compared with the default but printed in full once it is on, so that parts left out
        // of the option show up too: --seq=0 reads "seq=0:4:be", with four bytes, big-endian,
        // filled in.
        if (c.seq.on)
            o << "seq=" << c.seq.offset << ":" << c.seq.width << ":"
              << (c.seq.bigEndian ? "be" : "le") << " ";
        flag(c.pcap, d.pcap, "pcap");
        flag(c.raw, d.raw, "raw");
        value(c.count, d.count, "count");
        value(c.duration, d.duration, "duration");
        flag(c.stats, d.stats, "stats");
        value(c.status, d.status, "status");
        value(c.silence, d.silence, "silence");
        flag(c.alerts, d.alerts, "alerts");
        value(c.metrics, d.metrics, "metrics");
        value(c.metricsInterval, d.metricsInterval, "metrics-interval");
        // Every label is printed, since the option adds up instead of replacing.
        for (auto const & [k, v] : c.metricsLabels)
            o << "label:" << k << "=" << v << " ";
        value(c.metricsListen, d.metricsListen, "metrics-listen");
        flag(c.check, d.check, "check");
        // Each piece ends in a space; the last one is cut off so that the expectations need not
        // end in one.
        std::string s = o.str();
        return s.empty() ? s : s.substr(0, s.size() - 1);
    }

    // Covers what is accepted and what it becomes, including values at the very edge of their
    // range. For instance, --seq=65527:8:le is the last offset at which eight bytes still fit, as
    // 65527 + 8 = 65535, the largest frame.
    TEST(Options, everyOptionIntoTheConfig)
    {
        struct Case
        {
            std::vector<std::string> args;
            // What settings() must return; empty when the arguments leave the defaults as they
            // are.
            std::string settings;
        };
        Case const cases[] = {
            { { "--" }, "" },
            { { "-i", "lo", "-d", "out", "-a", "-B", "65536" },
              "iface=lo dir=out append rcvbuf=65536" },
            { { "--reuse" }, "reuse" },
            { { "--format", "json" }, "format=1" },
            { { "--format=none" }, "format=2" },
            { { "--format=json", "--format=text" }, "" },
            { { "--stdout", "-l" }, "stdout line-buffered" },
            { { "--line-buffered" }, "line-buffered" },
            { { "--snaplen=0" }, "" },
            { { "--snaplen", "65535" }, "snaplen=65535" },
            { { "-t", "-S", "--mark-drops", "-w" }, "timestamps show-source mark-drops pcap" },
            { { "--timestamp", "--show-source", "--pcap" }, "timestamps show-source pcap" },
            { { "--raw", "-w", "--seq=2:2" }, "seq=2:2:be pcap raw" },
            { { "--seq=0" }, "seq=0:4:be" },
            { { "--seq", "14:2", "--mark-gaps" }, "mark-gaps seq=14:2:be" },
            { { "--seq=65527:8:le" }, "seq=65527:8:le" },
            { { "--seq=65534:1:be" }, "seq=65534:1:be" },
            { { "-c", "1" }, "count=1" },
            { { "--count=9223372036854775808" }, "count=9223372036854775808" },
            { { "-c5", "--duration", "0.5" }, "count=5 duration=0.5" },
            { { "--duration=86400" }, "duration=86400" },
            { { "-s", "--status" }, "stats status=1" },
            { { "--stats", "--status=30", "--alerts" }, "stats status=30 alerts" },
            { { "--status=30", "--status" }, "status=1" },
            { { "--status=0.5" }, "status=0.5" },
            { { "--status=.1" }, "status=0.1" },
            { { "--status=86400" }, "status=86400" },
            { { "--silence", "0.01" }, "silence=0.01" },
            { { "--silence=86400" }, "silence=86400" },
            { { "--silence=.5" }, "silence=0.5" },
            { { "--silence=10" }, "" },
            { { "--metrics", "m.prom", "--metrics-interval", "60" },
              "metrics=m.prom metrics-interval=60" },
            { { "--metrics=m.prom", "--metrics-label", "site=lab 2", "--metrics-label=rack=",
                "--metrics-label", "_x=ünï=ok" },
              "metrics=m.prom label:site=lab 2 label:rack= label:_x=ünï=ok" },
            { { "--metrics-listen", "9100" }, "metrics-listen=127.0.0.1:9100" },
            { { "--metrics-listen=0.0.0.0:9100" }, "metrics-listen=0.0.0.0:9100" },
            { { "--metrics-listen", "[::]:9100", "--metrics-label", "a=b" },
              "label:a=b metrics-listen=[::]:9100" },
            { { "--metrics-listen", "[0:0::1]:09100" }, "metrics-listen=[::1]:9100" },
            { { "--metrics-listen", ":9100" }, "metrics-listen=0.0.0.0:9100" },
            { { "--metrics-listen=localhost:9100" }, "metrics-listen=127.0.0.1:9100" },
            { { "--check" }, "check" },
            // GNU habits: bundles, attached values, the last one counts, unique prefixes.
            { { "-aswtSl" }, "append line-buffered timestamps show-source pcap stats" },
            { { "-ad", "out" }, "dir=out append" },
            { { "-B0", "-Bx", "-B", "1" }, "rcvbuf=1" },
            { { "--buffer=7", "--app", "--re", "--form=json", "--stdo", "--line", "--sn=9" },
              "append rcvbuf=7 reuse format=1 stdout line-buffered snaplen=9" },
            { { "--stats", "--statu=2", "--sh", "--mark-d", "--tim", "--pc" },
              "timestamps show-source mark-drops pcap stats status=2" },
            { { "--se=1", "--mark-g", "--sil=1", "--al", "--co=2", "--du=3", "--ch" },
              "mark-gaps seq=1:4:be count=2 duration=3 silence=1 alerts check" },
            { { "--metrics", "m", "--metrics-i=5", "--metrics-la", "k=v", "--metrics-li=1" },
              "metrics=m metrics-interval=5 label:k=v metrics-listen=127.0.0.1:1" },
        };
        for (Case const & c : cases) {
            std::string trace;
            for (auto const & a : c.args)
                trace += a + " ";
            // Names the arguments in any failure of this iteration, including one inside parse().
            SCOPED_TRACE(trace);
            lurkit::Invocation const run = parse(c.args);
            EXPECT_EQ("", run.print);
            EXPECT_EQ(c.settings, settings(run.config));
        }
    }

    // The messages are compared whole, so their wording is part of what is tested: rewording one
    // in the parser means changing it here as well.
    TEST(Options, refusesWithTheReason)
    {
        struct Case
        {
            std::vector<std::string> args;
            std::string reason;
        };
        // The default group's address, which is also the stem of its record file's name when no
        // groups are given.
        std::string const pathOf1 = lurkit::defaultGroup(1);
        Case const cases[] = {
            // Options getopt_long cannot take, in the GNU tools' words.
            { { "--bogus" }, "unrecognized option '--bogus'" },
            { { "--bogus=1" }, "unrecognized option '--bogus=1'" },
            { { "--=1" }, "unrecognized option '--=1'" },
            { { "-x" }, "invalid option -- 'x'" },
            { { "-ax" }, "invalid option -- 'x'" },
            { { "-s=1" }, "invalid option -- '='" },
            { { "--stat" }, "option '--stat' is ambiguous; possibilities: '--stats' '--status'" },
            { { "--st" },
              "option '--st' is ambiguous; possibilities: '--stdout' '--stats' '--status'" },
            { { "--metrics-=x" }, "option '--metrics-' is ambiguous; possibilities:"
                                  " '--metrics-interval' '--metrics-label' '--metrics-listen'" },
            { { "--p" }, "option '--p' is ambiguous; possibilities: '--port' '--pcap'" },
            { { "--stats=no" }, "option '--stats' doesn't allow an argument" },
            { { "--pcap=false" }, "option '--pcap' doesn't allow an argument" },
            { { "--pc=false" }, "option '--pcap' doesn't allow an argument" },
            { { "--raw=yes" }, "option '--raw' doesn't allow an argument" },
            { { "--check=0" }, "option '--check' doesn't allow an argument" },
            { { "--reuse=1" }, "option '--reuse' doesn't allow an argument" },
            { { "--help=1" }, "option '--help' doesn't allow an argument" },
            { { "-p" }, "option '--port' requires an argument" },
            { { "233.252.0.1", "--po" }, "option '--port' requires an argument" },
            { { "--metrics" }, "option '--metrics' requires an argument" },
            { { "-c" }, "option '--count' requires an argument" },
            // Empty values are no values.
            { { "-p", "" }, "port '' is not a number from 1 to 65535" },
            { { "-B", "" }, "buffer size '' is not a number from 0 to 2147483647" },
            { { "-i", "" }, "--iface: the interface name is empty" },
            { { "--iface=" }, "--iface: the interface name is empty" },
            { { "-d", "" }, "--dir: the directory name is empty" },
            { { "--metrics", "" }, "--metrics: the file name is empty" },
            { { "--status=" },
              "status interval '' is not a number of seconds from 0.1 to 86400" },
            { { "--status=0" },
              "status interval '0' is not a number of seconds from 0.1 to 86400" },
            { { "--status=0.05" },
              "status interval '0.05' is not a number of seconds from 0.1 to 86400" },
            { { "--status=86401" },
              "status interval '86401' is not a number of seconds from 0.1 to 86400" },
            { { "--format=" }, "format '' is not text, json or none" },
            { { "--seq=" }, "sequence offset '' is not a number from 0 to 65534" },
            { { "-i", "a/b" }, "--iface 'a/b' is not an interface name" },
            { { "-i", "sixteen-chars-xx" }, "--iface 'sixteen-chars-xx' is not an interface name" },
            // Values out of their range.
            { { "--format", "JSON" }, "format 'JSON' is not text, json or none" },
            { { "--snaplen=65536" }, "snaplen '65536' is not a number from 0 to 65535" },
            { { "--seq=65535" }, "sequence offset '65535' is not a number from 0 to 65534" },
            { { "--seq=-1" }, "sequence offset '-1' is not a number from 0 to 65534" },
            { { "--seq=0:3" }, "sequence width '3' is not 1, 2, 4 or 8" },
            { { "--seq=0:" }, "sequence width '' is not 1, 2, 4 or 8" },
            { { "--seq=0:4:BE" }, "sequence order 'BE' is not be or le" },
            { { "--seq=0:4:be:1" }, "--seq '0:4:be:1' is not OFFSET[:WIDTH[:ORDER]]" },
            { { "--seq=65532:4" },
              "--seq '65532:4': a 4-byte number at 65532 ends past the largest frame, "
              "65535 bytes" },
            { { "-c", "0" }, "count '0' is not a number from 1 to 9223372036854775808" },
            { { "-c", "9223372036854775809" },
              "count '9223372036854775809' is not a number from 1 to 9223372036854775808" },
            { { "--duration=0" },
              "duration '0' is not a number of seconds from 0.001 to 31536000" },
            { { "--duration=-1" },
              "duration '-1' is not a number of seconds from 0.001 to 31536000" },
            { { "--silence=0.001" },
              "silence '0.001' is not a number of seconds from 0.01 to 86400" },
            { { "--silence=86401" },
              "silence '86401' is not a number of seconds from 0.01 to 86400" },
            { { "--silence=1e3" }, "silence '1e3' is not a number of seconds from 0.01 to 86400" },
            { { "--silence=inf" }, "silence 'inf' is not a number of seconds from 0.01 to 86400" },
            // Options that need another, or exclude one.
            { { "--mark-gaps" }, "--mark-gaps without --seq" },
            { { "--format=none", "--stdout" },
              "--stdout with --format=none: there are no records to write" },
            { { "--metrics-interval", "5" }, "--metrics-interval without --metrics" },
            { { "--metrics-listen=9100", "--metrics-interval=5" },
              "--metrics-interval without --metrics" },
            { { "--metrics-label", "a=b" },
              "--metrics-label without --metrics or --metrics-listen" },
            // Metrics labels and the listening address.
            { { "--metrics=m", "--metrics-label", "ab" }, "--metrics-label 'ab': not KEY=VALUE" },
            { { "--metrics=m", "--metrics-label", "=v" }, "--metrics-label '=v': a label name is letters, digits and '_', not starting with a digit" },
            { { "--metrics=m", "--metrics-label", "a-b=v" }, "--metrics-label 'a-b=v': a label name is letters, digits and '_', not starting with a digit" },
            { { "--metrics=m", "--metrics-label", "1a=v" }, "--metrics-label '1a=v': a label name is letters, digits and '_', not starting with a digit" },
            { { "--metrics=m", "--metrics-label", "__name__=v" },
              "--metrics-label '__name__=v': names starting \"__\" are Prometheus' own" },
            { { "--metrics=m", "--metrics-label", "le=1" },
              "--metrics-label 'le=1': the monitor labels its series le itself" },
            { { "--metrics=m", "--metrics-label", "site=\xff" },
              "--metrics-label 'site=\xff': the value is not UTF-8" },
            { { "--metrics=m", "--metrics-label", "site=\xed\xa0\x80" },
              "--metrics-label 'site=\xed\xa0\x80': the value is not UTF-8" },
            { { "--metrics=m", "--metrics-label", "a=1", "--metrics-label", "a=2" },
              "--metrics-label 'a=2': label 'a' given twice" },
            { { "--metrics-listen", "" },
              "--metrics-listen '': port '' is not a number from 1 to 65535" },
            { { "--metrics-listen", "0" },
              "--metrics-listen '0': port '0' is not a number from 1 to 65535" },
            { { "--metrics-listen", "localhost6:9100" },
              "--metrics-listen 'localhost6:9100': 'localhost6' is not an IPv4 address nor a bracketed IPv6 one" },
            { { "--metrics-listen", "::1:9100" },
              "--metrics-listen '::1:9100': '::1' is not an IPv4 address nor a bracketed IPv6 one" },
            { { "--metrics-listen", "[::1]9100" },
              "--metrics-listen '[::1]9100': port '[::1]9100' is not a number from 1 to 65535" },
            { { "--metrics-listen", "[127.0.0.1]:9100" },
              "--metrics-listen '[127.0.0.1]:9100': '[127.0.0.1]' is not an IPv4 address nor a bracketed IPv6 one" },
            { { "--metrics-listen", "239.1.1.1:9100" },
              "--metrics-listen '239.1.1.1:9100': 239.1.1.1 is a multicast address" },
            { { "--metrics-listen", "[fe80::1]:9100" },
              "--metrics-listen '[fe80::1]:9100': fe80::1 is a link-local address" },
            // The metrics file is none of the run's others.
            { { "--metrics", "d/" }, "--metrics d/: names a directory, not a file" },
            { { "--metrics", pathOf1 + ".txt" },
              "--metrics " + pathOf1 + ".txt is the record file of " + pathOf1 + ":22344" },
            { { "-d", "out/", "--metrics", "./out//" + pathOf1 + ".txt" },
              "--metrics ./out//" + pathOf1 + ".txt is the record file of " + pathOf1 + ":22344" },
            { { "-w", "--metrics", "x/../239.1.1.1.pcap", "239.1.1.1" },
              "--metrics x/../239.1.1.1.pcap is the pcap file of 239.1.1.1:22344" },
            { { "--raw", "-w", "--metrics", "239.1.1.1.pcap", "239.1.1.1" },
              "--metrics 239.1.1.1.pcap is the raw pcap file of 239.1.1.1:22344" },
            { { "--format=json", "--metrics", "239.1.1.1_5%eth1.jsonl", "239.1.1.1:5%eth1",
                "239.1.1.1:5" },
              "--metrics 239.1.1.1_5%eth1.jsonl is the record file of 239.1.1.1:5%eth1" },
            // Groups: the parser's own syntax never reaches them.
            { { "[239.1.1.1,239.1.1.2]" }, "group '[239.1.1.1,239.1.1.2]': '239.1.1.1,239.1.1.2'"
              " is not an IPv4 or IPv6 address" },
            { { "[]" }, "group '[]': no group address" },
            { { "[[]]" }, "group '[[]]': unexpected ']' after ']'" },
            { { "[239.1.1.1]" }, "group '[239.1.1.1]': brackets are for IPv6 addresses" },
            { { "239.1.1.1:5%eth1", "239.1.1.1:5%eth1" }, "group '239.1.1.1:5%eth1': given twice" },
            { { "-i", "eth1", "239.1.1.1:5", "239.1.1.1:5%eth1" },
              "group '239.1.1.1:5%eth1': given twice" },
            { { "ff02::1" }, "group 'ff02::1': a link-local group needs --iface" },
            { { "fe80::2@ff3e::1" }, "group 'fe80::2@ff3e::1': a link-local source needs --iface" },
            { { "[fe80::2]@[ff3e::1]:5" },
              "group '[fe80::2]@[ff3e::1]:5': a link-local source needs --iface" },
        };
        for (Case const & c : cases) {
            std::string trace;
            for (auto const & a : c.args)
                trace += a + " ";
            SCOPED_TRACE(trace);
            // Only BadArgument counts as the expected refusal. Another type of exception leaves
            // the test body, and the test fails.
            try {
                parse(c.args);
                // Records the failure without returning, so the remaining cases still run.
                ADD_FAILURE() << "accepted";
            } catch (lurkit::BadArgument const & e) {
                // reason is a std::string, so this compares the characters and not two pointers.
                EXPECT_EQ(c.reason, e.what());
            }
        }
    }

    // Needs a loopback interface called "lo", as Linux has it. One group gets it from -i and the
    // other names it itself; checkConfig() has to fill in the index for both.
    TEST(Options, checkConfigNamesEachInterface)
    {
        lurkit::Config c = parse({ "-i", "lo", "239.1.1.1", "239.1.1.2%lo" }).config;
        lurkit::checkConfig(c);
        for (lurkit::GroupConfig const & g : c.groups)
            EXPECT_EQ(if_nametoindex("lo"), g.ifindex);
        // With no interface named anywhere the index stays 0, a value if_nametoindex() does not
        // give to an interface that exists.
        lurkit::Config none = parse({ "239.1.1.1" }).config;
        lurkit::checkConfig(none);
        EXPECT_EQ(0u, none.groups[0].ifindex);

        struct Case
        {
            std::vector<std::string> args;
            std::string reason;
        };
        // These all pass the parser and fail only when the system is asked. "nonexist0" is well
        // formed as an interface name, unlike the 16 characters refused earlier. The message
        // blames the place where the name was written, --iface or the group. The path "." has no
        // trailing slash to give it away, so that it is a directory shows only here.
        Case const cases[] = {
            { { "-i", "nonexist0" }, "--iface nonexist0: no such interface" },
            { { "-i", "lo", "239.1.1.1%nonexist0" },
              "group '239.1.1.1:22344%nonexist0': no such interface nonexist0" },
            { { "--metrics", "." }, "--metrics .: Is a directory" },
        };
        for (Case const & k : cases) {
            SCOPED_TRACE(k.reason);
            // Outside the try block, so that an error in parsing is not mistaken for the refusal
            // under test.
            lurkit::Config config = parse(k.args).config;
            try {
                lurkit::checkConfig(config);
                ADD_FAILURE() << "accepted";
            } catch (lurkit::Refused const & e) {
                EXPECT_EQ(k.reason, e.what());
            }
        }
    }

    TEST(Options, theRunsSettings)
    {
        // Empty strings stand for "not given", both for the directory and for the interface.
        lurkit::Config const defaults = parse({}).config;
        EXPECT_FALSE(defaults.append);
        EXPECT_EQ("", defaults.dir);
        EXPECT_EQ("", defaults.iface);
        EXPECT_EQ(lurkit::defaultConfig().rcvbuf, defaults.rcvbuf);

        // In the bundle "-ad" the a takes no value, so d follows it and gets the next argument.
        lurkit::Config const c = parse({ "-ad", "/tmp", "-B", "0", "--iface", "lo" }).config;
        EXPECT_TRUE(c.append);
        EXPECT_EQ("/tmp", c.dir);
        EXPECT_EQ("lo", c.iface);
        // Zero is a valid buffer size and has to arrive as 0, not be replaced by the default.
        EXPECT_EQ(0u, c.rcvbuf);
        EXPECT_EQ(65536u, parse({ "--buffer-size=65536", "-B", "65536" }).config.rcvbuf);
    }

    // Both options write the same two settings, so the later one decides. A step of 0 is what
    // --no-writeback amounts to.
    TEST(Options, writebackStepAndDistance)
    {
        struct Case
        {
            std::vector<std::string> args;
            // In bytes, like behind.
            std::uint64_t step;
            std::uint64_t behind;
        };
        std::uint64_t const M = 1 << 20;
        // A value without a second part keeps the default distance: "16M" gives 16 MiB and 512
        // MiB. --no-writeback clears only the step, and it also discards an earlier --writeback. A
        // distance of 0 is accepted and differs from leaving it out.
        Case const cases[] = {
            { {}, 8 * M, 512 * M },
            { { "-s" }, 8 * M, 512 * M },
            { { "--writeback=4M,1G" }, 4 * M, 1024 * M },
            { { "--writeback", "16M", "233.252.0.1" }, 16 * M, 512 * M },
            { { "--no-writeback" }, 0, 512 * M },
            { { "--writeback=4M", "--no-writeback" }, 0, 512 * M },
            { { "--no-writeback", "--writeback=4M,0" }, 4 * M, 0 },
        };
        for (Case const & c : cases) {
            lurkit::Invocation const run = parse(c.args);
            // The arguments are appended by hand because this loop sets no scoped trace.
            EXPECT_EQ(c.step, run.writeback.step) << testing::PrintToString(c.args);
            EXPECT_EQ(c.behind, run.writeback.behind) << testing::PrintToString(c.args);
        }
        for (std::string const bad : { "--writeback=8X", "--writeback=4K", "--writeback=8M,1M,2M" }) {
            try {
                parse({ bad });
                ADD_FAILURE() << bad << " was taken";
            } catch (lurkit::BadArgument const & e) {
                // Position 0 means that the message starts with this text: the option's name, then
                // the complaint about its value. The rest of the wording is left open.
                EXPECT_EQ(0u, std::string(e.what()).find("--writeback: writeback ")) << e.what();
            }
        }
        // The two options are opposites in their arguments as well: one must not have a value, the
        // other cannot do without.
        EXPECT_THROW(parse({ "--no-writeback=1" }), lurkit::BadArgument);
        EXPECT_THROW(parse({ "--writeback" }), lurkit::BadArgument);
    }

    TEST(Options, helpAndVersionAreTextsToPrint)
    {
        EXPECT_EQ(0u, parse({ "--help" }).print.find("usage: lurkit [OPTION]... [GROUP]...\n"));
        // Help wins although an option stands before it and an address that is not multicast after
        // it.
        EXPECT_EQ(0u, parse({ "-p", "1", "-h", "10.0.0.1" }).print.find("usage: lurkit"));
        std::string const version = parse({ "-V" }).print;
        EXPECT_EQ(0u, version.find("lurkit ")) << version;
        // Exactly one newline, so the version is a single line.
        EXPECT_EQ(1, std::count(version.begin(), version.end(), '\n')) << version;
        EXPECT_EQ(version, parse({ "--version" }).print);
        EXPECT_EQ(version, parse({ "--vers" }).print);
        EXPECT_EQ(0u, parse({ "--he" }).print.find("usage: lurkit"));
        // As getopt_long reads them: in order, the first of help, version or an error.
        EXPECT_EQ(0u, parse({ "--help", "--bogus" }).print.find("usage: lurkit"));
        // The order decides: here the unknown option is met first and throws, whereas after --help
        // it is not reached.
        EXPECT_THROW(parse({ "--bogus", "--help" }), lurkit::BadArgument);
        EXPECT_EQ(version, parse({ "-V", "-h" }).print);
    }

}

namespace {

    TEST(Options, groupsFilesComeAfterTheCommandLinesGroups)
    {
        // A writable array and not a string literal, because mkdtemp() replaces the X's in place.
        // From then on dir is the real path.
        char dir[] = "/tmp/lurkit-options.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        std::string const one = std::string(dir) + "/one.m3u", two = std::string(dir) + "/two";
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before parse() opens it. It mixes "#" lines that name no group, a URL with an
        // empty source and an entry with a trailing comment.
        std::ofstream(one) << "#EXTM3U\n#EXTINF:-1,A\nudp://@239.1.1.1:5000\n239.1.1.2 # b\n";
        std::ofstream(two) << "rtp://10.0.0.1@232.1.1.1\n";
        std::vector<std::string> groups;
        for (auto const & g : parse({ "--groups-file", one, "-p", "6000", "239.1.1.3",
                                      "--groups-f=" + two }).config.groups)
            groups.push_back(describe(g));
        // The extra parentheses are needed because the preprocessor would split the macro's
        // argument at the commas inside the braces.
        EXPECT_EQ((std::vector<std::string>{ "239.1.1.3:6000 239.1.1.3.txt",
                                             "239.1.1.1:5000 239.1.1.1.txt",
                                             "239.1.1.2:6000 239.1.1.2.txt",
                                             "10.0.0.1@232.1.1.1:6000 232.1.1.1.txt" }),
                  groups);
        // What the file system says is a refusal of the system, not bad usage.
        for (std::string const & path : { std::string(dir) + "/none", std::string(dir) }) {
            try {
                parse({ "--groups-file", path });
                ADD_FAILURE() << "accepted " << path;
            } catch (lurkit::Refused const & e) {
                // path is a std::string, so comparing it with the array dir compares the text.
                EXPECT_EQ("--groups-file " + path + ": "
                          + (path == dir ? "Is a directory" : "No such file or directory"),
                          e.what());
            }
        }
        // An empty name can be judged without the file system, so it counts as bad usage and not
        // as a refusal.
        EXPECT_THROW(parse({ "--groups-file", "" }), lurkit::BadArgument);
        EXPECT_EQ(0, std::system(("rm -rf '" + std::string(dir) + "'").c_str()));
    }

}
