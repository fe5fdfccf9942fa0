/*
 * Checks the metrics text and the metrics file from the outside. The text tests describe a run
 * with runOf(), feed fixed counts to metricsText() and parse the result back, so they compare
 * series and values and not the layout. The file tests take a MetricsFile through check(), open(),
 * write() and finish() on real paths, then judge it by the file's content, the names left in the
 * directory and the lines passed to its hook. Changes of user or mount namespace happen in a
 * forked child, because the test process could not undo them; the working directory and the file
 * size limit are set back in place.
 */
#include "Examples/Lurkit/Metrics.hpp"

#include "Examples/Lurkit/GroupSpec.hpp"
#include "Examples/Lurkit/Metrics.test.hpp"
#include "Examples/Lurkit/OutputFile.hpp"
#include "Examples/Lurkit/Stats.test.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <pwd.h>
#include <sstream>
#include <grp.h>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

    using lurkit::test::parse;

    using MetricsTest = lurkit::test::TempDirTest;

    // A file that cannot be opened gives an empty string, just as an empty file does. Where the
    // difference matters, entries() tells whether the file is there.
    std::string slurp(std::string const & path)
    {
        std::ifstream in(path);
        std::ostringstream os;
        os << in.rdbuf();
        return os.str();
    }

    void spill(std::string const & path, std::string const & text)
    {
        // The temporary stream is destroyed at the end of the statement, so the text has been
        // flushed and the file closed before the caller goes on. An existing file is truncated
        // first.
        std::ofstream(path) << text;
    }

    // The names in a directory, but . and ..
    std::vector<std::string> entries(std::string const & dir)
    {
        std::vector<std::string> names;
        if (DIR * d = opendir(dir.c_str())) {
            while (dirent * e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        // readdir() promises no order, so the names are sorted to let tests compare them with a
        // literal list. A directory that cannot be opened gives an empty list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // lstat() looks at the name itself and does not follow a link. 0 stands for a path that could
    // not be examined.
    ino_t inode(std::string const & path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // What SystemException::what() says for err on path.
    std::string failure(std::string const & path, int err)
    {
        return vorn::SystemException(path.c_str(), err).what();
    }

    // Gives the exception's message, so that a test can compare it with failure(). When f returns
    // normally the result is a text that no expected message equals, and so a missing exception
    // fails the comparison too.
    template <class F>
    std::string thrown(F f)
    {
        try {
            f();
        } catch (std::exception const & e) {
            return e.what();
        }
        return "nothing thrown";
    }

    // The lines a file or server reported.
    struct Lines
    {
        // The hook holds a pointer to this object, so the Lines must outlive the MetricsFile it is
        // given to and must not be moved meanwhile.
        lurkit::ReportLine hook()
        {
            return [this](std::string const & l) { lines.push_back(l); };
        }
        std::vector<std::string> lines;
    };

    timespec at(double seconds)
    {
        timespec t;
        t.tv_sec = time_t(seconds);
        // Adding 0.5 rounds to the nearest nanosecond instead of cutting off. at(1700000050.25)
        // gives 1700000050 s and 250000000 ns.
        t.tv_nsec = long((seconds - double(t.tv_sec)) * 1e9 + 0.5);
        return t;
    }

    // Two groups with everything counted, one with two senders.
    struct TwoGroups
    {
        // The two senders add up to their group: 3 + 2 datagrams, 180 + 120 bytes, and sequence
        // counts 1+2, 0+1, 2+0, 0+1 and 0+4, which are the group's 3, 1, 2, 1 and 4. Keep the sums
        // in step when changing a number, as the expected values of everySeriesOfEveryGroup are
        // written out by hand.
        TwoGroups()
        {
            a.datagrams = 5, a.records = 5, a.truncated = 1, a.bytes = 300, a.drops = 2;
            // In order: missing, duplicate, out of order, restarts, too short. The senders' lists
            // below use the same order.
            a.seq = { 3, 1, 2, 1, 4 };
            a.lastArrival = at(1700000050.25);
            a.interarrival.buckets[0] = 1;          // le 1e-5
            a.interarrival.buckets[3] = 2;          // le 1e-2
            a.interarrival.buckets[7] = 1;          // above 10 s
            a.interarrival.count = 4;
            a.interarrival.sum = 12.5;
            aSenders = { { "10.0.0.1:4000", 3, 180, { 1, 0, 2, 0, 0 } },
                         { "10.0.0.2:4000", 2, 120, { 2, 1, 0, 1, 4 } } };
            b.datagrams = 0;
            // Drops without a single datagram, so that a series taken from the wrong group or the
            // wrong field shows up.
            b.drops = 7;
        }

        // The entries are made from addresses of this object's members, so the TwoGroups has to
        // stay alive for as long as the result is used.
        std::vector<lurkit::MetricsGroup> parts() const
        {
            return { { &ga, &a, &aSenders }, { &gb, &b, &bSenders } };
        }

        lurkit::GroupConfig ga = lurkit::test::group("233.251.240.1", 22344);
        lurkit::GroupConfig gb = lurkit::test::group("232.1.1.1", 5000, "10.0.0.1");
        lurkit::GroupCounts a, b;
        std::vector<lurkit::SenderCounts> aSenders, bSenders;
    };

    // The start time and the 10 s of silence are fixed here, and the times in the tests are chosen
    // against them. An empty metrics path also means that the series get no monitor label.
    lurkit::MetricsRun runOf(std::string const & metrics, bool seq = false)
    {
        lurkit::Config c;
        c.metrics = metrics;
        c.seq.on = seq;
        c.silence = 10;
        return lurkit::metricsRun(c, at(1700000000));
    }

}

TEST_F(MetricsTest, everySeriesOfEveryGroup)
{
    TwoGroups t;
    std::string const text = lurkit::metricsText(runOf("/var/lib/node/lurkit.prom", true), t.parts(), at(1700000055), true);
    lurkit::test::Exposition const e = parse(text);
    EXPECT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors) << text;

    // The tail shared by all label sets here; it includes the closing brace, so nothing can be
    // appended after it. That is why the bucket names below, where le follows monitor, are spelled
    // out in full.
    std::string const m = ",monitor=\"lurkit\"}";
    std::string const ga = "{group=\"233.251.240.1\",port=\"22344\"" + m;
    std::string const gb = "{group=\"232.1.1.1\",port=\"5000\",source=\"10.0.0.1\"" + m;
    std::string const s1 = "{group=\"233.251.240.1\",port=\"22344\",sender=\"10.0.0.1:4000\"" + m;
    std::string const s2 = "{group=\"233.251.240.1\",port=\"22344\",sender=\"10.0.0.2:4000\"" + m;
    auto bucket = [&](std::string const & le) {
        return "lurkit_interarrival_seconds_bucket{group=\"233.251.240.1\",port=\"22344\",monitor=\"lurkit\",le=\"" + le + "\"}";
    };
    auto bucketB = [&](std::string const & le) {
        return "lurkit_interarrival_seconds_bucket{group=\"232.1.1.1\",port=\"5000\",source=\"10.0.0.1\",monitor=\"lurkit\",le=\"" + le + "\"}";
    };
    // Bucket samples are cumulative while the fixture's buckets are not: its 1, 2 and 1 become 1
    // up to 0.001, 3 from 0.01 to 10, and 4 at +Inf, the same as the count. The maps are compared
    // whole, so a superfluous series fails as well as a missing one. This is how the absence of a
    // last-datagram timestamp for the second group is checked.
    std::map<std::string, double> const expected = {
        { "lurkit_datagrams_total" + ga, 5 }, { "lurkit_datagrams_total" + gb, 0 },
        { "lurkit_records_total" + ga, 5 }, { "lurkit_records_total" + gb, 0 },
        { "lurkit_truncated_total" + ga, 1 }, { "lurkit_truncated_total" + gb, 0 },
        { "lurkit_kernel_drops_total" + ga, 2 }, { "lurkit_kernel_drops_total" + gb, 7 },
        { "lurkit_bytes_total" + ga, 300 }, { "lurkit_bytes_total" + gb, 0 },
        // a: 4.75 s since its last datagram; b: none in the 55 s since the start.
        { "lurkit_silent" + ga, 0 }, { "lurkit_silent" + gb, 1 },
        { "lurkit_last_datagram_timestamp_seconds" + ga, 1700000050.25 },
        { bucket("1e-05"), 1 }, { bucket("0.0001"), 1 }, { bucket("0.001"), 1 },
        { bucket("0.01"), 3 }, { bucket("0.1"), 3 }, { bucket("1"), 3 }, { bucket("10"), 3 },
        { bucket("+Inf"), 4 },
        { "lurkit_interarrival_seconds_sum" + ga, 12.5 },
        { "lurkit_interarrival_seconds_count" + ga, 4 },
        { bucketB("1e-05"), 0 }, { bucketB("0.0001"), 0 }, { bucketB("0.001"), 0 },
        { bucketB("0.01"), 0 }, { bucketB("0.1"), 0 }, { bucketB("1"), 0 }, { bucketB("10"), 0 },
        { bucketB("+Inf"), 0 },
        { "lurkit_interarrival_seconds_sum" + gb, 0 },
        { "lurkit_interarrival_seconds_count" + gb, 0 },
        { "lurkit_seq_missing_total" + ga, 3 }, { "lurkit_seq_missing_total" + gb, 0 },
        { "lurkit_seq_duplicate_total" + ga, 1 }, { "lurkit_seq_duplicate_total" + gb, 0 },
        { "lurkit_seq_out_of_order_total" + ga, 2 }, { "lurkit_seq_out_of_order_total" + gb, 0 },
        { "lurkit_seq_restarts_total" + ga, 1 }, { "lurkit_seq_restarts_total" + gb, 0 },
        { "lurkit_seq_too_short_total" + ga, 4 }, { "lurkit_seq_too_short_total" + gb, 0 },
        { "lurkit_sender_datagrams_total" + s1, 3 }, { "lurkit_sender_datagrams_total" + s2, 2 },
        { "lurkit_sender_bytes_total" + s1, 180 }, { "lurkit_sender_bytes_total" + s2, 120 },
        { "lurkit_sender_seq_missing_total" + s1, 1 }, { "lurkit_sender_seq_missing_total" + s2, 2 },
        { "lurkit_sender_seq_duplicate_total" + s1, 0 }, { "lurkit_sender_seq_duplicate_total" + s2, 1 },
        { "lurkit_sender_seq_out_of_order_total" + s1, 2 }, { "lurkit_sender_seq_out_of_order_total" + s2, 0 },
        { "lurkit_sender_seq_restarts_total" + s1, 0 }, { "lurkit_sender_seq_restarts_total" + s2, 1 },
        { "lurkit_sender_seq_too_short_total" + s1, 0 }, { "lurkit_sender_seq_too_short_total" + s2, 4 },
        { "lurkit_start_time_seconds{monitor=\"lurkit\"}", 1700000000 },
        { "lurkit_up{monitor=\"lurkit\"}", 1 },
    };
    // The build info carries a version that changes between releases, so it is checked on its own
    // and then taken out of this copy before the rest is compared.
    std::map<std::string, double> samples = e.samples;
    auto const info = std::find_if(samples.begin(), samples.end(), [](auto const & s) {
        return s.first.compare(0, 18, "lurkit_build_info{") == 0;
    });
    ASSERT_NE(samples.end(), info) << text;
    EXPECT_EQ(1, info->second);
    // The version is copied from the sample itself, so this line only proves that monitor and
    // version are the sole labels. The form of the version is checked by the next expectation.
    EXPECT_EQ((std::map<std::string, std::string>{ { "monitor", "lurkit" }, { "version", e.labels.at(info->first).at("version") } }),
              e.labels.at(info->first));
    EXPECT_TRUE(std::regex_match(e.labels.at(info->first).at("version"), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    samples.erase(info);
    EXPECT_EQ(expected, samples) << text;
    for (auto const & f : e.types) {
        EXPECT_FALSE(e.help.at(f.first).empty()) << f.first;
        // The size test comes first because the subtraction would wrap around for a name shorter
        // than the suffix.
        bool const total = f.first.size() > 6 && f.first.compare(f.first.size() - 6, 6, "_total") == 0;
        EXPECT_EQ(total ? "counter" : f.first == "lurkit_interarrival_seconds" ? "histogram" : "gauge",
                  f.second) << f.first;
    }
    spill(dir_ + "/all.prom", text);
    EXPECT_EQ("", lurkit::test::promtoolComplaint(dir_ + "/all.prom", dir_ + "/lint"));
}

// Without --seq there are no sequence series; without senders no sender series; stopped,
// lurkit_up is 0.
TEST_F(MetricsTest, onlyWhatTheRunCounts)
{
    // The first group keeps its nonzero sequence counts, so it is the run's setting and not the
    // numbers that must suppress those series.
    TwoGroups t;
    t.aSenders.clear();
    auto const e = parse(lurkit::metricsText(runOf(""), t.parts(), at(1700000001), false));
    EXPECT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors);
    for (auto const & s : e.samples) {
        // The search covers the whole series, name and labels, so a stray sender label is found
        // just like a sender metric.
        EXPECT_EQ(std::string::npos, s.first.find("seq")) << s.first;
        EXPECT_EQ(std::string::npos, s.first.find("sender")) << s.first;
        EXPECT_EQ(std::string::npos, s.first.find("monitor")) << s.first;
    }
    EXPECT_EQ(0, e.samples.at("lurkit_up"));
    // The family must be gone altogether: a TYPE line without samples would fail here.
    EXPECT_EQ(0u, e.types.count("lurkit_seq_missing_total"));
}

// The limit is inclusive: 9.9 s after the start is not yet silent, 10 s is. Before the first
// datagram the time runs from the start of the run, afterwards from the last arrival. A clock set
// back gives a negative age, which counts as not silent.
TEST_F(MetricsTest, silentBySilenceSecondsWithoutADatagram)
{
    struct Case
    {
        double last;                    // 0: no datagram yet
        double now;
        double expected;
    };
    // The run starts at 1700000000; silence is 10 s.
    Case const cases[] = {
        { 0, 1700000009.9, 0 },         // none yet, but not for long
        { 0, 1700000010, 1 },
        { 1700000100, 1700000109.5, 0 },
        { 1700000100, 1700000110, 1 },
        { 1700000100, 1700000050, 0 },  // the clock went back
    };
    for (Case const & c : cases) {
        TwoGroups t;
        t.a.lastArrival = at(c.last);
        auto const e = parse(lurkit::metricsText(runOf(""), t.parts(), at(c.now), true));
        EXPECT_EQ(c.expected, e.samples.at("lurkit_silent{group=\"233.251.240.1\",port=\"22344\"}"))
            << c.last << " " << c.now;
        // A group that has received nothing must have no timestamp series, rather than one with
        // the value 0, which a reader would take for a date in 1970.
        EXPECT_EQ(c.last != 0, e.samples.count("lurkit_last_datagram_timestamp_seconds{group=\"233.251.240.1\",port=\"22344\"}") == 1);
    }
}

// The default monitor label is the file's name without .prom, or the whole name when nothing would
// be left, as for "/d/.prom". A given monitor replaces the default, an empty one removes the
// label, and of two values for one key the later wins. The labels are compared as a vector, so
// their order counts too.
TEST_F(MetricsTest, theRunLabelsEverySeries)
{
    using Labels = std::vector<std::pair<std::string, std::string>>;
    struct Case
    {
        std::string metrics;
        Labels given;
        Labels expected;
    };
    Case const cases[] = {
        { "", {}, {} },
        { "/var/lib/node/lurkit.prom", {}, { { "monitor", "lurkit" } } },
        { "a.prom", {}, { { "monitor", "a" } } },
        { "/d/feed-2", {}, { { "monitor", "feed-2" } } },
        { "/d/.prom", {}, { { "monitor", ".prom" } } },
        { "/d/a.prom", { { "site", "x" }, { "rack", "1" } },
          { { "monitor", "a" }, { "site", "x" }, { "rack", "1" } } },
        { "/d/a.prom", { { "monitor", "north" }, { "site", "x" } },
          { { "monitor", "north" }, { "site", "x" } } },
        { "/d/a.prom", { { "site", "x" }, { "site", "y" } }, { { "monitor", "a" }, { "site", "y" } } },
        { "/d/a.prom", { { "monitor", "" } }, {} },
        { "", { { "site", "q\"b\\s\nn" } }, { { "site", "q\"b\\s\nn" } } },
    };
    for (Case const & c : cases) {
        lurkit::Config config;
        config.metrics = c.metrics;
        config.metricsLabels = c.given;
        lurkit::MetricsRun const run = lurkit::metricsRun(config, at(1));
        EXPECT_EQ(c.expected, run.labels) << c.metrics;
        TwoGroups t;
        auto const e = parse(lurkit::metricsText(run, t.parts(), at(2), true));
        EXPECT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors);
        for (auto const & s : e.labels)
            for (auto const & l : c.expected)
                EXPECT_EQ(l.second, s.second.count(l.first) ? s.second.at(l.first) : "<none>")
                    << s.first;
    }
}

TEST_F(MetricsTest, aGroupOnItsOwnInterfaceIsASeriesOfItsOwn)
{
    // One group and port on two interfaces and without one of its own (-i only).
    auto on = [](std::string const & iface, bool own) {
        lurkit::GroupConfig g = lurkit::test::group("239.1.1.1", 5000);
        g.iface = iface;
        g.ownIface = own;
        return g;
    };
    // The third group has an interface name as well, but not as its own, so its series must carry
    // no iface label.
    lurkit::GroupConfig const groups[] = { on("eth1", true), on("eth2", true), on("eth0", false) };
    lurkit::GroupCounts counts[3];
    std::vector<lurkit::SenderCounts> const none;
    std::vector<lurkit::MetricsGroup> parts;
    for (unsigned k = 0; k < 3; ++k) {
        // The counts 1, 2 and 3 differ so that each sample can be traced to its interface.
        counts[k].datagrams = k + 1;
        parts.push_back({ &groups[k], &counts[k], &none });
    }
    auto const e = parse(lurkit::metricsText(runOf(""), parts, at(1700000001), true));
    EXPECT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors);
    std::string const series = "lurkit_datagrams_total{group=\"239.1.1.1\",port=\"5000\"";
    EXPECT_EQ(1, e.samples.at(series + ",iface=\"eth1\"}"));
    EXPECT_EQ(2, e.samples.at(series + ",iface=\"eth2\"}"));
    EXPECT_EQ(3, e.samples.at(series + "}"));
}

// The first '=' separates name and value, so "_a1=x=y" has the value "x=y". An empty value is
// accepted, since that is how the default monitor label is switched off.
TEST(MetricsLabel, parsed)
{
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(Pair("site", "Zürich"), lurkit::parseMetricsLabel("site=Zürich"));
    EXPECT_EQ(Pair("_a1", "x=y"), lurkit::parseMetricsLabel("_a1=x=y"));
    EXPECT_EQ(Pair("monitor", ""), lurkit::parseMetricsLabel("monitor="));
    struct Case
    {
        char const * text;
        char const * why;
    };
    // The refused names are partly malformed and partly ones the exposition uses itself, where a
    // second label of the same name would make the series invalid. The last four values are byte
    // sequences that UTF-8 forbids, each for a different reason.
    Case const refused[] = {
        { "site", "not KEY=VALUE" },
        { "=x", "a label name is letters, digits and '_', not starting with a digit" },
        { "1a=x", "a label name is letters, digits and '_', not starting with a digit" },
        { "a-b=x", "a label name is letters, digits and '_', not starting with a digit" },
        { "__name__=x", "names starting \"__\" are Prometheus' own" },
        { "group=x", "the monitor labels its series group itself" },
        { "le=x", "the monitor labels its series le itself" },
        { "sender=x", "the monitor labels its series sender itself" },
        { "version=x", "the monitor labels its series version itself" },
        { "iface=x", "the monitor labels its series iface itself" },
        { "a=\xff", "the value is not UTF-8" },
        { "a=\xc0\xaf", "the value is not UTF-8" },         // overlong '/'
        { "a=\xed\xa0\x80", "the value is not UTF-8" },     // a surrogate
        { "a=\xe2\x82", "the value is not UTF-8" },         // cut short
    };
    for (Case const & c : refused)
        EXPECT_EQ(std::string("--metrics-label '") + c.text + "': " + c.why,
                  thrown([&] { lurkit::parseMetricsLabel(c.text); }));
    // thrown() accepts any standard exception and compares only the message, so the type is
    // checked separately here. If nothing is thrown, control reaches the failure below.
    try {
        lurkit::parseMetricsLabel("x");
    } catch (lurkit::BadArgument const &) {
        return;
    }
    ADD_FAILURE() << "not a BadArgument";
}

// Two monitors writing into one textfile directory, with no option between them: no
// series in both files. Checked against node_exporter's textfile collector when it is
// installed, which refuses a series that two files give.
TEST_F(MetricsTest, twoMonitorsNeverShareASeries)
{
    TwoGroups t;
    // Counts, start and time are identical, so the path is the only thing that can make the two
    // texts differ.
    std::string const text[2] = {
        lurkit::metricsText(runOf(dir_ + "/a.prom", true), t.parts(), at(2), true),
        lurkit::metricsText(runOf(dir_ + "/b.prom", true), t.parts(), at(2), true),
    };
    auto const a = parse(text[0]), b = parse(text[1]);
    std::vector<std::string> both;
    // set_intersection() needs both ranges sorted by the same order.
    std::set_intersection(a.series.begin(), a.series.end(), b.series.begin(), b.series.end(),
                          std::back_inserter(both));
    EXPECT_TRUE(both.empty()) << testing::PrintToString(both);
    // Two empty sets would share nothing either, so this keeps the check above from passing
    // without having compared anything.
    EXPECT_FALSE(a.series.empty());

    if (std::system("command -v prometheus-node-exporter >/dev/null 2>&1") != 0)
        LURKIT_CANNOT_HERE("prometheus-node-exporter is not installed");
    std::string const netnsRun = LURKIT_SOURCE_DIR "/tools/netns-run";
    // The collector on loopback in a network namespace of its own, scraped once it
    // answers, then stopped; its log tells what it refused.
    std::string const port = std::to_string(20000 + getpid() % 20000);
    // The arguments are the textfile directory, the log and the page, in this order. The loop
    // makes at most 100 attempts with 0.1 s between them, about 10 s of waiting, which stays below
    // the 30 s limit that scrape() sets. The final wait lets the collector end, so that its log is
    // complete when it is read.
    spill(dir_ + "/collect.sh",
          "prometheus-node-exporter --collector.disable-defaults --collector.textfile \\\n"
          "  --collector.textfile.directory=\"$1\" --web.listen-address=127.0.0.1:" + port + " 2>\"$2\" &\n"
          "pid=$!\n"
          "for i in $(seq 100); do\n"
          "  curl -s -o \"$3\" http://127.0.0.1:" + port + "/metrics && break\n"
          "  sleep 0.1\n"
          "done\n"
          "kill $pid\n"
          "wait $pid\n");
    auto scrape = [&](std::string const & name) {
        std::string const cmd = "timeout 30 '" + netnsRun + "' sh '" + dir_ + "/collect.sh' '" + dir_
                                + "/textfiles' '" + dir_ + "/" + name + ".log' '" + dir_ + "/" + name
                                + ".page' 2>/dev/null";
        // Only a command that could not be started is caught here. A collector that never answered
        // shows later, as samples missing from the page.
        EXPECT_NE(-1, std::system(cmd.c_str())) << cmd;
        return std::make_pair(slurp(dir_ + "/" + name + ".page"), slurp(dir_ + "/" + name + ".log"));
    };

    ASSERT_EQ(0, mkdir((dir_ + "/textfiles").c_str(), 0755));
    for (char const * name : { "a", "b" }) {
        lurkit::MetricsFile f(dir_ + "/textfiles/" + name + ".prom");
        f.open();
        EXPECT_TRUE(f.write(text[name[0] == 'a' ? 0 : 1]));
    }
    auto const [page, exporterLog] = scrape("distinct");
    auto const e = parse(page);
    EXPECT_EQ(1, e.samples.count("lurkit_up{monitor=\"a\"}")) << page;
    EXPECT_EQ(1, e.samples.count("lurkit_up{monitor=\"b\"}")) << page;
    // at() throws when the sample is absent, so an empty page fails here and does not pass for an
    // error count of 0.
    EXPECT_EQ(0, e.samples.at("node_textfile_scrape_error")) << page;
    EXPECT_EQ(std::string::npos, (page + exporterLog).find("collected before")) << exporterLog;

    // The same text in both files is what the collector refuses: the check can fail.
    spill(dir_ + "/textfiles/b.prom", text[0]);
    auto const [page2, exporterLog2] = scrape("same");
    EXPECT_NE(std::string::npos, (page2 + exporterLog2).find("collected before")) << page2 << exporterLog2;
}

TEST_F(MetricsTest, fileIsReplacedWholeAndNothingElseIsLeft)
{
    std::string const path = dir_ + "/lurkit.prom";
    lurkit::GroupStats a(lurkit::test::group("233.251.240.1", 22344));
    Lines lines;
    lurkit::MetricsFile file(path, lines.hook());
    file.check();
    file.open();
    // open() has already created the file, still empty, before the first write.
    EXPECT_EQ(std::vector<std::string>{ "lurkit.prom" }, entries(dir_));
    EXPECT_EQ("", slurp(path));
    lurkit::MetricsRun const run = runOf(path);
    std::string const first = lurkit::metricsText(run, std::vector<lurkit::GroupStats const *>{ &a }, at(1), true);
    EXPECT_TRUE(file.write(first));
    ino_t const before = inode(path);
    lurkit::test::datagram(a, 60, 0);
    lurkit::test::recorded(a, false);
    std::string const second = lurkit::metricsText(run, std::vector<lurkit::GroupStats const *>{ &a }, at(2), true);
    EXPECT_TRUE(file.write(second));
    EXPECT_EQ(second, slurp(path));
    // A different inode number shows that the second write put another file at the path instead of
    // rewriting the old one in place. A reader that has the old file open keeps its complete text.
    EXPECT_NE(before, inode(path));
    EXPECT_EQ(std::vector<std::string>{ "lurkit.prom" }, entries(dir_));
    // The lint output goes beside the temporary directory and not into it, with the process id in
    // its name to keep concurrent runs apart. It is removed by hand for the same reason.
    EXPECT_EQ("", lurkit::test::promtoolComplaint(path, dir_ + "/../lint-" + std::to_string(getpid())));
    std::remove((dir_ + "/../lint-" + std::to_string(getpid())).c_str());
    file.finish(lurkit::metricsText(run, std::vector<lurkit::GroupStats const *>{ &a }, at(3), false));
    EXPECT_EQ(0, parse(slurp(path)).samples.at("lurkit_up{monitor=\"lurkit\"}"));
    EXPECT_TRUE(lines.lines.empty()) << testing::PrintToString(lines.lines);

    // A relative path: the new files are made in the working directory.
    ASSERT_EQ(0, chdir(dir_.c_str()));
    lurkit::MetricsFile here("rel.prom");
    here.open();
    EXPECT_TRUE(here.write("x 1\n"));
    EXPECT_EQ("x 1\n", slurp(dir_ + "/rel.prom"));
    // The working directory belongs to the whole process, so it is moved out of the temporary
    // directory before other tests run.
    ASSERT_EQ(0, chdir("/"));
}

// What may stand at the metrics file's path or beside it: refused at check() and at
// open() as a record file's path is, touched never; what stands at the name the old
// writer used for its temporary file is simply left alone.
TEST_F(MetricsTest, aPathThatIsNoRegularFileIsRefusedAndLeftAsItIs)
{
    // This file is the witness: were any link followed or any hard link written through, its
    // content would change.
    std::string const secret = dir_ + "/secret";
    spill(secret, "root only\n");
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    std::string const path = dir_ + "/l.prom";
    struct Case
    {
        char const * what;
        std::function<bool()> plant;    // false: cannot here
        int refusal;                    // 0: the writes go on
    };
    // Each kind has its own error: ELOOP for a symbolic link, even a dangling one, ENXIO for a
    // FIFO or a device, EISDIR for a directory. A hard link is a regular file and can be told only
    // by its link count, hence EMLINK. The last two cases plant something beside the path, which
    // must not disturb the writes.
    Case const cases[] = {
        { "a link to another file",
          [&] { return symlink(secret.c_str(), path.c_str()) == 0; }, ELOOP },
        { "a link to nothing", [&] { return symlink((dir_ + "/none").c_str(), path.c_str()) == 0; }, ELOOP },
        { "a FIFO", [&] { return mkfifo(path.c_str(), 0666) == 0; }, ENXIO },
        { "a device", [&] { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, ENXIO },
        { "a directory", [&] { return mkdir(path.c_str(), 0755) == 0; }, EISDIR },
        { "a hard link to another file", [&] { return link(secret.c_str(), path.c_str()) == 0; }, EMLINK },
        { "a link at FILE.tmp",
          [&] { return symlink(secret.c_str(), (path + ".tmp").c_str()) == 0; }, 0 },
        { "a FIFO at FILE.tmp", [&] { return mkfifo((path + ".tmp").c_str(), 0666) == 0; }, 0 },
    };
    for (Case const & c : cases) {
        // A planted object may be a directory, so plain unlinking would not do. Both names are
        // cleared to start each case from nothing.
        ASSERT_EQ(0, std::system(("rm -rf '" + path + "' '" + path + ".tmp'").c_str()));
        // Making a device node, for instance, takes a privilege that the test may not have; such a
        // case is passed over with a note.
        if (!c.plant()) {
            std::cout << "not here: " << c.what << "\n";
            continue;
        }
        lurkit::MetricsFile file(path);
        if (c.refusal) {
            EXPECT_EQ(failure(path, c.refusal), thrown([&] { file.check(); })) << c.what;
            // open() has to refuse by itself, because something may be put at the path after
            // check() has passed.
            EXPECT_EQ(failure(path, c.refusal), thrown([&] { file.open(); })) << c.what;
        } else {
            file.check();
            file.open();
            EXPECT_TRUE(file.write("x 1\n")) << c.what;
            EXPECT_EQ("x 1\n", slurp(path)) << c.what;
        }
        EXPECT_EQ("root only\n", slurp(secret)) << c.what;
    }
}

// Something put at the path during the run is never written through nor replaced: the
// write fails with one line, and works again once the path is free.
TEST_F(MetricsTest, aPathTakenDuringTheRunIsNotReplaced)
{
    std::string const secret = dir_ + "/secret";
    spill(secret, "root only\n");
    std::string const path = dir_ + "/l.prom";
    Lines lines;
    lurkit::MetricsFile file(path, lines.hook());
    file.open();
    ASSERT_TRUE(file.write("x 1\n"));
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, symlink(secret.c_str(), path.c_str()));
    EXPECT_FALSE(file.write("x 2\n"));
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
    // Nobody reads from this FIFO, so a plain blocking open for writing would hang the test here
    // instead of failing.
    EXPECT_FALSE(file.write("x 3\n"));
    EXPECT_EQ("root only\n", slurp(secret));
    struct stat st;
    // lstat() shows that the FIFO itself is still there and was not replaced by a regular file.
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(0, unlink(path.c_str()));
    EXPECT_TRUE(file.write("x 4\n"));
    EXPECT_EQ("x 4\n", slurp(path));
    // Two writes failed, for different reasons, yet only the first is reported; the second line
    // comes with the first success after them.
    EXPECT_EQ((std::vector<std::string>{ "lurkit: " + failure(path, ELOOP), "lurkit: " + path + ": written again" }),
              lines.lines);
    EXPECT_EQ((std::vector<std::string>{ "l.prom", "secret" }), entries(dir_));
}

// A second monitor on the same metrics file, or a file of the run taken for it, is
// refused at start, however often the first has replaced the file meanwhile.
TEST_F(MetricsTest, aSecondWriterIsRefused)
{
    std::string const path = dir_ + "/l.prom";
    lurkit::MetricsFile first(path), second(path);
    first.open();
    // Both objects live in one process and still conflict, so the lock has to belong to the open
    // file. A POSIX record lock belongs to the process and would not stop the second open.
    EXPECT_EQ(failure(path, EWOULDBLOCK), thrown([&] { second.open(); }));
    ASSERT_TRUE(first.write("x 1\n"));
    ASSERT_TRUE(first.write("x 2\n"));
    // check() passes although the file is in use: only open() contends for the lock. By now the
    // path names a newer file than the one first opened, so the lock must have moved along with
    // each replacement.
    second.check();
    EXPECT_EQ(failure(path, EWOULDBLOCK), thrown([&] { second.open(); }));
    // finish() gives up the lock, and a successor can take over the path although the first object
    // still exists.
    first.finish("x 3\n");
    second.open();
    EXPECT_TRUE(second.write("y 1\n"));
    EXPECT_EQ("y 1\n", slurp(path));

    std::string const records = dir_ + "/233.251.240.1.txt";
    vorn::FileBody recordFile(lurkit::openLockedFile(records));
    lurkit::MetricsFile onRecords(records);
    // Record files and metrics files exclude each other by the same lock, so a path used for both
    // is refused with the same error.
    EXPECT_EQ(failure(records, EWOULDBLOCK), thrown([&] { onRecords.open(); }));
}

// The directory taken away mid-run: one line, the writes go on failing quietly, and a
// line again once the directory is back.
TEST_F(MetricsTest, aFailureMidRunIsOneLineAndTheRecoveryAnother)
{
    std::string const sub = dir_ + "/sub";
    std::string const path = sub + "/l.prom";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    Lines lines;
    lurkit::MetricsFile file(path, lines.hook());
    file.check();
    file.open();
    ASSERT_TRUE(file.write("x 1\n"));
    ASSERT_EQ(0, std::system(("rm -rf '" + sub + "'").c_str()));
    EXPECT_FALSE(file.write("x 2\n"));
    EXPECT_FALSE(file.write("x 3\n"));
    EXPECT_EQ(std::vector<std::string>{ "lurkit: " + failure(path, ENOENT) }, lines.lines);
    ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
    EXPECT_TRUE(file.write("x 4\n"));
    // A second success in a row adds no further line: only a change between failing and working is
    // reported.
    EXPECT_TRUE(file.write("x 5\n"));
    EXPECT_EQ("x 5\n", slurp(path));
    EXPECT_EQ((std::vector<std::string>{ "lurkit: " + failure(path, ENOENT),
                                         "lurkit: " + path + ": written again" }),
              lines.lines);
    // Still locked: the new file is held as the old one was.
    lurkit::MetricsFile second(path);
    EXPECT_EQ(failure(path, EWOULDBLOCK), thrown([&] { second.open(); }));
}

// When the last write fails, the file that says the monitor runs is not left behind, and
// neither is any new file.
TEST_F(MetricsTest, aFailedLastWriteLeavesNoFileThatLies)
{
    std::string const path = dir_ + "/l.prom";
    Lines lines;
    lurkit::MetricsFile file(path, lines.hook());
    file.open();
    ASSERT_TRUE(file.write("lurkit_up 1\n"));
    // A file size limit makes the last, longer text fail (EFBIG, SIGXFSZ ignored).
    rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    // By default SIGXFSZ would kill the process. Ignored, it lets the write return EFBIG instead.
    auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so that it can be raised again without privilege. The first
    // text has 12 bytes and fits; the last has 100 + 13 = 113 and does not fit into 64.
    small.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    file.finish(std::string(100, '#') + "\nlurkit_up 0\n");
    // Both settings apply to the whole process, so they are put back before the expectations,
    // which may themselves write to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(entries(dir_).empty()) << testing::PrintToString(entries(dir_));
    EXPECT_EQ(std::vector<std::string>{ "lurkit: " + failure(path, EFBIG) }, lines.lines);
}

namespace {

    // Runs f in a child process; its exit status (f's return value), or -1.
    int inChild(std::function<int()> const & f)
    {
        pid_t const pid = fork();
        // _exit() ends the child at once: it neither returns into the test runner nor flushes
        // output buffers copied from the parent. Expectations that fail in the child would be
        // unknown to the parent, so f has to report through its return value, of which only the
        // low eight bits arrive.
        if (pid == 0)
            _exit(f());
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit status and gives -1, which no f can return through
        // the eight bits.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The same as user nobody; 100 when it cannot become nobody.
    int asNobody(std::function<int()> const & f)
    {
        passwd const * const nobody = getpwnam("nobody");
        if (!nobody)
            return 100;
        uid_t const uid = nobody->pw_uid;
        gid_t const gid = nobody->pw_gid;
        return inChild([&] {
            // The order matters: once the user id is given up, the process may no longer change
            // its groups. Setting the real, effective and saved ids together leaves no way back,
            // which is why this runs in a child.
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                return 100;
            return f();
        });
    }

}

// Where no O_TMPFILE file can be linked into place (no /proc here, in a mount namespace
// of a child's own), the new file is made under a random name beside FILE instead: the
// same file in the end, and nothing else left.
TEST_F(MetricsTest, withoutProcTheNewFileHasARandomNameAtFirst)
{
    if (geteuid() != 0)
        LURKIT_CANNOT_HERE("needs root, for a mount namespace");
    std::string const path = dir_ + "/l.prom";
    int const status = inChild([&] {
        // The mounts are made private before /proc is unmounted, otherwise the unmount could
        // spread to the namespace outside. MNT_DETACH takes /proc away even while it is in use.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || umount2("/proc", MNT_DETACH) != 0)
            return 77;
        // Something still mounted at /proc would let the test pass without exercising the
        // fallback, so this gets a status of its own, which fails the test and is not taken for a
        // missing feature.
        if (access("/proc/self/fd", F_OK) == 0)
            return 78;
        lurkit::MetricsFile f(path, [](std::string const &) {});
        f.open();
        // The second write has to replace a file that the same object put there, so both ways to
        // the path are taken.
        return f.write("x 1\n") && f.write("x 2\n") ? 0 : 1;
    });
    if (status == 77)
        LURKIT_CANNOT_HERE("no mount namespace here");
    EXPECT_EQ(0, status);
    EXPECT_EQ("x 2\n", slurp(path));
    EXPECT_EQ(std::vector<std::string>{ "l.prom" }, entries(dir_));
}

// What another user may plant in a world-writable sticky directory (/tmp's kind) is
// refused by root's monitor and stays as it was, and so does what it points to.
TEST_F(MetricsTest, whatAnotherUserPlantsIsRefused)
{
    if (geteuid() != 0)
        LURKIT_CANNOT_HERE("needs root, to be another user");
    std::string const sticky = dir_ + "/sticky";
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0755));
    // mkdir() applies the umask to its mode, so the exact permissions are set separately. The
    // sticky bit then lets users remove only their own entries. The directory above is opened as
    // well, since nobody has to pass through it.
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    std::string const secret = dir_ + "/shadow";
    spill(secret, "root only\n");
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    std::string const path = sticky + "/l.prom";

    // The links are made as nobody so that they belong to another user than the monitor, and both
    // point to a file that only root can read.
    ASSERT_EQ(0, asNobody([&] { return symlink(secret.c_str(), (path + ".tmp").c_str()) == 0 ? 0 : 1; }));
    ASSERT_EQ(0, asNobody([&] { return symlink(secret.c_str(), path.c_str()) == 0 ? 0 : 1; }));
    lurkit::MetricsFile file(path);
    EXPECT_EQ(failure(path, ELOOP), thrown([&] { file.check(); }));
    EXPECT_EQ(failure(path, ELOOP), thrown([&] { file.open(); }));
    EXPECT_EQ("root only\n", slurp(secret));

    // Once the link is gone root writes, and the link at FILE.tmp stays what it was.
    ASSERT_EQ(0, asNobody([&] { return unlink(path.c_str()); }));
    // The same object is used again: a refused open() must leave it able to open the path later.
    file.open();
    EXPECT_TRUE(file.write("x 1\n"));
    EXPECT_EQ("x 1\n", slurp(path));
    EXPECT_EQ("root only\n", slurp(secret));
    char target[256] = {};
    // readlink() does not terminate its result. Leaving the last byte of the zeroed buffer unused
    // does that.
    EXPECT_LT(0, readlink((path + ".tmp").c_str(), target, sizeof target - 1));
    EXPECT_EQ(secret, std::string(target));
    file.finish("x 2\n");

    // A monitor that may neither make a file in the directory nor remove one, at its
    // last write: the file it holds is emptied rather than left saying it runs.
    std::string const closed = dir_ + "/closed";
    // The directory stays root's with mode 0755 while the file in it is handed to nobody. So
    // nobody can write to the file, but can neither add a new one beside it nor remove it.
    ASSERT_EQ(0, mkdir(closed.c_str(), 0755));
    std::string const held = closed + "/l.prom";
    passwd const * const nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    spill(held, "lurkit_up 1\n");
    ASSERT_EQ(0, chown(held.c_str(), nobody->pw_uid, nobody->pw_gid));
    EXPECT_EQ(0, asNobody([&] {
        lurkit::MetricsFile f(held, [](std::string const &) {});
        f.open();
        // Here the replacement cannot be made and the removal is not permitted, so truncating the
        // open file is what remains.
        f.finish("lurkit_up 0\n");
        return 0;
    }));
    EXPECT_EQ("", slurp(held));
}
