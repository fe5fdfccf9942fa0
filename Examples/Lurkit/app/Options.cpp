/*
 * Turns the command line into the Config a run is given, in two passes. The option table's
 * handlers first file each option's raw text in Arguments; build() then reads that text as
 * numbers, names and groups and refuses combinations that make no sense, so the order of the
 * options on the line does not matter there. parseCommandLine() drives both passes and cuts the
 * second one short for --help and --version. checkConfig() comes afterwards, on the finished
 * Config: it asks the system about interfaces and directories and fills in the interface indexes.
 * Text that cannot be right is thrown as BadArgument, a system that does not go along as Refused.
 */
#include "Examples/Lurkit/app/Options.hpp"

#include "Examples/Lurkit/report/Metrics.hpp"
#include "Examples/Lurkit/report/MetricsServer.hpp"
#include "Examples/Lurkit/records/RecordFormat.hpp"
#include "Examples/Lurkit/config/GroupsFile.hpp"
#include "Examples/Lurkit/config/OptionTable.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iostream>
#include <net/if.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#ifndef LURKIT_VERSION
// Has to be a string literal: --version joins it to its neighbours at compile time.
#define LURKIT_VERSION "unknown"
#endif
#ifndef LURKIT_RCVBUF
// In bytes, 4 MiB here. In the code below it only goes into the text of --help; a run without -B
// keeps the rcvbuf that defaultConfig() set.
#define LURKIT_RCVBUF 4194304
#endif

namespace {

    using lurkit::BadArgument;

    // Declared ahead because the two need each other: the --help handler in options() calls
    // usage(), and usage() builds the table to print it. That does not recurse, as usage() asks
    // the table for its help and never has it parse.
    std::string usage();

    // The command line as text, before it is read as numbers and addresses: a value is
    // read once the last one of its option is known.
    struct Arguments
    {
        using Text = std::optional<std::string>;
        // No value means the option was not given, which is different from one given as an empty
        // string: build() can thus refuse --metrics '' and still accept a line without --metrics.
        // A repeated option overwrites the earlier text, so with -p 5000 -p 6000 only "6000" is
        // ever read as a port.
        Text port, iface, dir, bufferSize, status, format, snaplen, seq, silence, count,
            duration, metrics, metricsInterval, metricsListen;
        // Both writeback options share this one slot, so the later of them wins. Three states
        // count: no value leaves the Invocation's default, "" switches writeback off, anything
        // else is parsed as STEP[,BEHIND].
        Text writeback;                 // "" after --no-writeback
        bool append = false, reuse = false, toStdout = false, lineBuffered = false,
            stats = false, markDrops = false, markGaps = false, alerts = false,
            timestamps = false, showSource = false, pcap = false, raw = false, check = false;
        // Unlike the single texts above, these lists collect every occurrence in the order given.
        std::vector<std::string> metricsLabels;
        std::vector<std::string> groupsFiles;
        std::vector<std::string> groups;
    };

    // Every option of the command line in the order of --help: its names, its help and
    // where its text goes. print gets what --help and --version print.
    lurkit::OptionTable options(Arguments & a, std::optional<std::string> & print)
    {
        using lurkit::Option;
        using Value = std::optional<std::string>;
        // The three makers below return handlers that hold references into the Arguments passed
        // in, so the table must not be parsed with once those (or print) are gone.
        auto flag = [](bool & f) { return [&f](Value const &) { f = true; }; };
        auto text = [](Arguments::Text & t) { return [&t](Value const & v) { t = v; }; };
        auto list = [](std::vector<std::string> & l) {
            // Takes the value without testing for one, so list() fits only options declared as
            // required.
            return [&l](Value const & v) { l.push_back(*v); };
        };
        // Made from the constant build() falls back on, so that the help cannot drift from the
        // port really used.
        std::string const port = std::to_string(lurkit::defaultPort);
        // --status is the one optional value: only --status=SECONDS gives one, so that a
        // group after it stays a group.
        return lurkit::OptionTable({
            { "port", 'p', Option::required, "PORT",
              "port of the groups that name none (default: " + port + ")",
              text(a.port) },
            { "iface", 'i', Option::required, "NAME",
              "join on interface NAME (default: the interface the\n"
              "routing table picks for each group)",
              text(a.iface) },
            { "groups-file", 0, Option::required, "FILE",
              "also the groups of FILE ('-': standard input), one\n"
              "a line as GROUP above or udp://[SOURCE]@GROUP (or\n"
              "rtp://) as in an M3U playlist; blank lines and\n"
              "lines starting '#' are skipped; give it once for\n"
              "each file",
              list(a.groupsFiles) },
            { "dir", 'd', Option::required, "DIR",
              "write the record files into DIR, which must exist\n"
              "(default: the working directory)",
              text(a.dir) },
            { "append", 'a', Option::none, "",
              "add to the record files instead of emptying them",
              flag(a.append) },
            { "buffer-size", 'B', Option::required, "BYTES",
              "receive buffer to ask for on each socket; 0 keeps\n"
              "the system's (default: " + std::to_string(LURKIT_RCVBUF) + ")",
              text(a.bufferSize) },
            { "reuse", 0, Option::none, "",
              "share the groups' addresses and ports with other\n"
              "programs (SO_REUSEADDR and SO_REUSEPORT); the\n"
              "other program must allow sharing too",
              flag(a.reuse) },
            { "format", 0, Option::required, "FORMAT",
              "records as text (the default), json (one object a\n"
              "line, in <file>.jsonl) or none (no record files)",
              text(a.format) },
            { "stdout", 0, Option::none, "",
              "write the records to standard output, not to files",
              flag(a.toStdout) },
            { "line-buffered", 'l', Option::none, "",
              "write each record at once, not in batches",
              flag(a.lineBuffered) },
            { "snaplen", 0, Option::required, "N",
              "dump at most the first N bytes of each frame; 0\n"
              "dumps it whole (default: 0)",
              text(a.snaplen) },
            { "stats", 's', Option::none, "",
              "write the counters to stderr at exit (SIGUSR1: at\n"
              "any time), one line per group, and one per sender\n"
              "under it once a group has had several",
              flag(a.stats) },
            { "mark-drops", 0, Option::none, "",
              "write 'Dropped: N datagrams' into the record file\n"
              "where the kernel dropped datagrams",
              flag(a.markDrops) },
            { "seq", 0, Option::required, "OFFSET[:WIDTH[:ORDER]]",
              "each frame holds a sequence number of WIDTH bytes\n"
              "(1, 2, 4 or 8; default: 4) at byte OFFSET, in ORDER\n"
              "be (big-endian, the default) or le",
              text(a.seq) },
            { "mark-gaps", 0, Option::none, "",
              "write a line into the record file where sequence\n"
              "numbers are missing (needs --seq)",
              flag(a.markGaps) },
            { "status", 0, Option::optional, "SECONDS",
              "show records, datagrams/s and drops per group on\n"
              "stderr every SECONDS (default: 1; from 0.1 to\n"
              "86400); datagrams with --format=none, and the\n"
              "missing numbers with --seq",
              [&a](auto const & v) { a.status = v.value_or("1"); } },
            { "silence", 0, Option::required, "SECONDS",
              "a group without a datagram for SECONDS is silent\n"
              "(default: 10; from 0.01 to 86400)",
              text(a.silence) },
            { "alerts", 0, Option::none, "",
              "write a line to stderr when a group goes silent,\n"
              "comes back, gets a new sender, misses sequence\n"
              "numbers (at most once a second), or is joined\n"
              "again after its interface came back",
              flag(a.alerts) },
            { "timestamp", 't', Option::none, "",
              "head each record with its arrival time, UTC",
              flag(a.timestamps) },
            { "show-source", 'S', Option::none, "",
              "head each record with its sender's address and port",
              flag(a.showSource) },
            { "pcap", 'w', Option::none, "",
              "also write the frames to <file>.pcap beside each\n"
              "record file",
              flag(a.pcap) },
            { "raw", 0, Option::none, "",
              "read each datagram as a plain UDP payload, not as\n"
              "an Ethernet frame",
              flag(a.raw) },
            { "writeback", 0, Option::required, "STEP[,BEHIND]",
              "start writing each record file out every STEP\n"
              "bytes and drop from memory what lies BEHIND bytes\n"
              "behind its end (sizes take K, M, G; default:\n"
              "8M,512M)",
              text(a.writeback) },
            { "no-writeback", 0, Option::none, "",
              "leave the record files to the system's writeback",
              [&a](Value const &) { a.writeback = ""; } },
            { "count", 'c', Option::required, "N",
              "stop after N datagrams in all",
              text(a.count) },
            { "duration", 0, Option::required, "SECONDS",
              "stop after SECONDS (fractions allowed)",
              text(a.duration) },
            { "metrics", 0, Option::required, "FILE",
              "write the counters to FILE for Prometheus",
              text(a.metrics) },
            { "metrics-interval", 0, Option::required, "SECONDS",
              "how often to write FILE (default: 10)",
              text(a.metricsInterval) },
            { "metrics-label", 0, Option::required, "KEY=VALUE",
              "add the label KEY=\"VALUE\" to every series; give it\n"
              "once for each label",
              list(a.metricsLabels) },
            { "metrics-listen", 0, Option::required, "[ADDRESS:]PORT",
              "serve the counters for Prometheus over HTTP at\n"
              "/metrics on ADDRESS (default: 127.0.0.1) and PORT;\n"
              "ADDRESS is IPv4, [IPv6], localhost, or empty for\n"
              "every IPv4 address (:9100)",
              text(a.metricsListen) },
            { "check", 0, Option::none, "",
              "report what would keep datagrams away (interface,\n"
              "rp_filter, IGMP version, buffer limit) and join\n"
              "nothing; exit 0 when nothing looks wrong, else 1",
              flag(a.check) },
            { "help", 'h', Option::none, "",
              "print this text and exit",
              [&print](auto const &) { print = usage(); }, true },
            { "version", 'V', Option::none, "",
              "print the version and exit",
              [&print](auto const &) { print = "lurkit " LURKIT_VERSION "\n"; }, true },
        });
    }

    std::string usage()
    {
        // These two only give the table's handlers something to refer to; no handler runs while
        // the help is put together.
        Arguments unused;
        std::optional<std::string> none;
        return
            "usage: lurkit [OPTION]... [GROUP]...\n"
            "Joins multicast groups and appends a record of every datagram, read as one\n"
            "Ethernet frame, to a text file per group.\n"
            "\n"
            "GROUP is [SOURCE@]ADDRESS[:PORT][%IFACE]: an IPv4 or IPv6 multicast address;\n"
            "SOURCE makes it a source-specific join, IFACE joins it on that interface\n"
            "instead of the one of -i. An IPv6 address takes brackets when a port follows:\n"
            "[ff15::1]:5000, [2001:db8::1]@[ff3e::1]:5000, [ff15::1]:5000%eth1. As many\n"
            "groups as the descriptor limit allows; without any, " + lurkit::defaultGroup(1) + "\n"
            "and " + lurkit::defaultGroup(2) + ".\n"
            "\n"
            + options(unused, none).help(27)
            + "\n"
            "Record files: <group>.txt; for an address given more than once (on other\n"
            "ports, or with and without a source) [<source>@]<group>_<port>.txt; a group\n"
            "with its own interface adds %<iface>, as in 239.1.1.1%eth1.txt. IPv6\n"
            "addresses are written with '-' for ':', as in ff15--1.txt.\n"
            "Linux grants twice the buffer asked for, at most twice net.core.rmem_max;\n"
            "'ss -uam' shows the granted size as rb.\n"
            "SIGHUP closes and reopens every file (for log rotation).\n"
            "Exit status: 0 after SIGINT or SIGTERM, -c, --duration or a reader of --stdout\n"
            "gone, 1 on an error, 2 on bad usage, 3 when --duration ended the run before a\n"
            "single datagram came (with -c N: before N came).\n";
    }

    // What the first pass leaves: the raw texts, or in print the text of --help or --version,
    // which then takes the place of a run.
    struct Scan
    {
        Arguments arguments;
        std::optional<std::string> print;
    };

    Scan scan(int argc, char const * const * argv)
    {
        // Made before the table, whose handlers write straight into it. The table itself is a
        // temporary that ends with the parse statement, so no reference into result is left when
        // it is returned.
        Scan result;
        options(result.arguments, result.print)
            .parse(argc, argv, [&](std::string const & group) {
                // Whatever the parser hands over as no option is taken as a group unread;
                // addGroup() looks at its syntax later, when the default port and interface are
                // known.
                result.arguments.groups.push_back(group);
            });
        return result;
    }

    // The range applies to given text only; otherwise is returned as it is and may lie outside.
    // --count uses that: its least value is 1 and its default 0, so 0 can stand for "no limit"
    // without anyone being able to type it.
    unsigned long decimal(std::optional<std::string> const & text, unsigned long min,
                          unsigned long max, char const * what, unsigned long otherwise)
    {
        return text ? lurkit::parseDecimal(*text, min, max, what) : otherwise;
    }

    // A name that must not be empty: -d '' is no directory, not the working one.
    std::string nonEmpty(std::optional<std::string> const & text, char const * option,
                         char const * what)
    {
        // Only a text that was given and is empty is refused. An option left out comes back as "",
        // so from here on an empty name in the Config means "not given" and nothing else.
        if (text && text->empty())
            throw BadArgument(std::string(option) + ": the " + what + " name is empty");
        return text.value_or("");
    }

    // The match is exact, case included: "JSON" is refused.
    lurkit::Format format(std::string const & text)
    {
        if (text == "text")
            return lurkit::Format::text;
        if (text == "json")
            return lurkit::Format::json;
        if (text == "none")
            return lurkit::Format::none;
        throw BadArgument("format '" + text + "' is not text, json or none");
    }

    // OFFSET[:WIDTH[:ORDER]]; the number must lie within the largest frame.
    lurkit::SeqField seqField(std::string const & text)
    {
        // Splits at every colon and keeps empty parts: "12:4:le" gives "12", "4" and "le", while
        // "12:" gives "12" and "", whose empty width is refused below. There is at least one part
        // even for an empty text, so parts[0] exists.
        std::vector<std::string> parts;
        for (std::size_t from = 0;;) {
            std::size_t const colon = text.find(':', from);
            // After the last colon, colon is npos and the length becomes far too large; substr()
            // cuts it at the end of the text, which is the rest wanted.
            parts.push_back(text.substr(from, colon - from));
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
        if (parts.size() > 3)
            throw BadArgument("--seq '" + text + "' is not OFFSET[:WIDTH[:ORDER]]");
        lurkit::SeqField seq;
        seq.on = true;
        // The limit leaves room for the smallest number: one byte at offset 65534 ends at 65535.
        // It also keeps the sum of offset and width below from overflowing.
        seq.offset = unsigned(lurkit::parseDecimal(parts[0], 0, 65534, "sequence offset"));
        if (parts.size() > 1) {
            std::string const & w = parts[1];
            if (w != "1" && w != "2" && w != "4" && w != "8")
                throw BadArgument("sequence width '" + w + "' is not 1, 2, 4 or 8");
            // The width is known to be a single digit here, so the character gives the number: '8'
            // - '0' is 8. Without a width or an order, the SeqField keeps its own defaults.
            seq.width = unsigned(w[0] - '0');
        }
        if (parts.size() > 2) {
            if (parts[2] != "be" && parts[2] != "le")
                throw BadArgument("sequence order '" + parts[2] + "' is not be or le");
            seq.bigEndian = parts[2] == "be";
        }
        // Can only be tested once the width is settled. With --seq 65531:4 the number ends at
        // 65535 and is accepted; with 65532:4 it would end at 65536 and is refused.
        if (seq.offset + seq.width > 65535)
            throw BadArgument("--seq '" + text + "': a " + std::to_string(seq.width)
                              + "-byte number at " + std::to_string(seq.offset)
                              + " ends past the largest frame, 65535 bytes");
        return seq;
    }


    using Seen = std::set<std::tuple<std::string, std::string, unsigned, std::string>>;

    // One GROUP of the text into the run's groups; seen: those it has, to refuse one twice.
    void addGroup(std::string const & text, unsigned port, Seen & seen, lurkit::Config & c)
    {
        lurkit::GroupSpec const spec = lurkit::parseGroupSpec(text);
        lurkit::GroupConfig g;
        g.group = spec.group;
        g.source = spec.source;
        g.ipv6 = spec.ipv6;
        // A port of 0 in the spec means that the text named none, and the run's port steps in.
        g.port = spec.port ? spec.port : port;
        // Remembered apart from the name, because after the next line an interface of the group's
        // own looks the same as one inherited from --iface. checkConfig() uses it to decide whose
        // index to look up and which option to blame.
        g.ownIface = !spec.iface.empty();
        g.iface = g.ownIface ? spec.iface : c.iface;
        // Tested on the interface after inheritance, so a %IFACE in the group satisfies it as well
        // as a run-wide --iface.
        if (spec.linkScope && g.iface.empty())
            throw BadArgument("group '" + text + "': a link-local group needs --iface");
        if (spec.linkLocalSource && g.iface.empty())
            throw BadArgument("group '" + text + "': a link-local source needs --iface");
        if (!seen.emplace(g.source, g.group, g.port, g.iface).second)
            throw BadArgument("group '" + text + "': given twice");
        // Comes after the fields above have their final values, as it does for the default groups
        // in buildGroups().
        g.setAddresses();
        c.groups.push_back(g);
    }

    // The groups of each --groups-file, in order; "-" is standard input.
    std::vector<lurkit::FileGroup> readGroupsFiles(std::vector<std::string> const & paths)
    {
        std::vector<lurkit::FileGroup> groups;
        for (std::string const & path : paths) {
            if (path.empty())
                throw BadArgument("--groups-file: the file name is empty");
            std::vector<lurkit::FileGroup> more;
            if (path == "-") {
                more = lurkit::readGroups(std::cin, "(standard input)");
            } else {
                struct stat st;
                // Looked at before it is opened, because on Linux a directory can be opened for
                // reading and would only fail at the first read. err becomes the errno of a failed
                // stat(), EISDIR for a directory, or 0 to go on.
                int err = stat(path.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
                std::ifstream in;
                if (!err) {
                    in.open(path, std::ios::binary);
                    // A file stream is not bound to set errno when opening fails; EACCES stands in
                    // when it left none, so that err is never 0 after a failure.
                    err = in ? 0 : errno ? errno : EACCES;
                }
                if (err)
                    throw lurkit::Refused("--groups-file " + path + ": " + std::strerror(err));
                more = lurkit::readGroups(in, path);
            }
            // Appended file by file, so the groups keep the order of the options and, within a
            // file, the order readGroups() gave them.
            groups.insert(groups.end(), more.begin(), more.end());
        }
        return groups;
    }

    // The groups of the text and the groups files, or the two default ones moved to port
    // and iface.
    void buildGroups(Arguments const & a, unsigned port, lurkit::Config & c)
    {
        std::vector<lurkit::FileGroup> given;
        // The empty origin marks a group of the command line; the handler further down tells it
        // from a line of a file by that.
        for (std::string const & text : a.groups)
            given.push_back({ text, "" });
        // Files come after the command line whatever their order there. When a group is in both,
        // it is thus the file's line that is reported as given twice.
        for (lurkit::FileGroup & g : readGroupsFiles(a.groupsFiles))
            given.push_back(std::move(g));
        if (given.empty()) {
            // c still holds the groups of defaultConfig() here. They get the port and interface of
            // this run, and their addresses are set again because both may have changed.
            for (lurkit::GroupConfig & g : c.groups) {
                g.port = port;
                g.iface = c.iface;
                g.setAddresses();
            }
            return;
        }
        // A single given group is enough to replace both defaults; they are not added to.
        c.groups.clear();
        Seen seen;
        for (lurkit::FileGroup const & line : given)
            try {
                // The try covers one group at a time, so that the origin put before the message
                // belongs to the line that failed.
                addGroup(line.text, port, seen, c);
            } catch (BadArgument const & e) {
                // A group of a file is told by its place there.
                if (line.origin.empty())
                    throw;
                throw BadArgument(line.origin + ": " + e.what());
            }
        std::vector<std::string> const files = lurkit::recordFileNames(c.groups);
        for (std::size_t k = 0; k < files.size(); ++k) {
            c.groups[k].name = files[k];
            for (std::size_t j = 0; j < files.size(); ++j)
                if (j != k && c.groups[j].group == c.groups[k].group
                    && c.groups[j].port == c.groups[k].port)
                    c.groups[k].shared = true;
        }
    }

    // The metrics file must not be one the run writes otherwise. Paths are compared made
    // absolute and normal, without asking the file system.
    void checkMetricsPath(lurkit::Config const & c)
    {
        namespace fs = std::filesystem;
        // With /data as the working directory, "a.txt" and "./x/../a.txt" both become /data/a.txt.
        // If the path cannot be made absolute, it is compared as it was given, only normalised.
        auto normal = [](std::string const & p) {
            std::error_code err;
            fs::path const whole = fs::absolute(p, err);
            return (err ? fs::path(p) : whole).lexically_normal();
        };
        fs::path const metrics = normal(c.metrics);
        // Needs the finished groups, as a file's path comes from the group's name. Only files this
        // run would write count: formats it picks, without the records when they go to standard
        // output.
        for (lurkit::GroupConfig const & g : c.groups)
            for (lurkit::FormatRow const & row : lurkit::recordFormats())
                if (row.picks(c) && !(row.records && c.toStdout)
                    && normal(c.path(g, row.extension)) == metrics)
                    throw BadArgument("--metrics " + c.metrics + " is the "
                                      + (row.records ? "record" : std::string(row.name))
                                      + " file of " + g.label());
    }

    lurkit::Config build(Arguments const & a)
    {
        // Starts from the defaults and overwrites only what was given; where decimal() gets a
        // field of c as its last argument, that is the default being kept.
        lurkit::Config c = lurkit::defaultConfig();
        unsigned const port = a.port ? lurkit::parsePort(*a.port) : lurkit::defaultPort;
        if (a.iface && !lurkit::isInterfaceName(*a.iface))
            throw BadArgument(a.iface->empty() ? std::string("--iface: the interface name is empty")
                              : "--iface '" + *a.iface + "' is not an interface name");
        // Set before buildGroups(), which hands it to every group without an interface of its own.
        // Empty leaves the choice to the routing table.
        c.iface = a.iface.value_or("");
        c.dir = nonEmpty(a.dir, "--dir", "directory");
        c.append = a.append;
        // The upper bound is the largest signed 32-bit number, as the socket option for it takes
        // an int.
        c.rcvbuf = unsigned(decimal(a.bufferSize, 0, 2147483647, "buffer size", c.rcvbuf));
        c.reuse = a.reuse;

        if (a.format)
            c.format = format(*a.format);
        c.toStdout = a.toStdout;
        // Checked here and not in the handlers, because either option may come first on the line.
        if (c.toStdout && c.format == lurkit::Format::none)
            throw BadArgument("--stdout with --format=none: there are no records to write");
        c.lineBuffered = a.lineBuffered;
        c.snaplen = unsigned(decimal(a.snaplen, 0, 65535, "snaplen", 0));
        c.timestamps = a.timestamps;
        c.showSource = a.showSource;
        c.markDrops = a.markDrops;
        if (a.seq)
            c.seq = seqField(*a.seq);
        if (a.markGaps && !a.seq)
            throw BadArgument("--mark-gaps without --seq");
        c.markGaps = a.markGaps;
        c.pcap = a.pcap;
        c.raw = a.raw;

        c.count = decimal(a.count, 1, 1ul << 63, "count", 0);
        // The least value is one millisecond, the unit of the timer in runMonitor(): 0.001 becomes
        // 1 there, not 0. The greatest is 365 days of 86400 seconds.
        if (a.duration)
            c.duration = lurkit::parseSeconds(*a.duration, 0.001, 31536000, "duration");

        c.stats = a.stats;
        // Left alone when --status is absent; runMonitor() takes a value above 0 as the sign that
        // the display is wanted.
        if (a.status)
            c.status = lurkit::parseSeconds(*a.status, 0.1, 86400, "status interval");
        if (a.silence)
            c.silence = lurkit::parseSeconds(*a.silence, 0.01, 86400, "silence");
        c.alerts = a.alerts;
        c.metrics = nonEmpty(a.metrics, "--metrics", "file");
        if (!c.metrics.empty() && c.metrics.back() == '/')
            throw BadArgument("--metrics " + c.metrics + ": names a directory, not a file");
        // The interval belongs to the file alone, so --metrics-listen does not make it valid.
        // Labels are different: the check below accepts them with either output.
        if (a.metricsInterval && c.metrics.empty())
            throw BadArgument("--metrics-interval without --metrics");
        c.metricsInterval = unsigned(decimal(a.metricsInterval, 1, 86400, "metrics interval",
                                             c.metricsInterval));
        if (a.metricsListen)
            c.metricsListen = lurkit::parseMetricsListen(*a.metricsListen);
        if (!a.metricsLabels.empty() && c.metrics.empty() && c.metricsListen.empty())
            throw BadArgument("--metrics-label without --metrics or --metrics-listen");
        // A series can carry a label name only once, so names are compared without their values:
        // site=a followed by site=b is refused.
        for (std::string const & text : a.metricsLabels) {
            auto label = lurkit::parseMetricsLabel(text);
            for (auto const & given : c.metricsLabels)
                if (given.first == label.first)
                    throw BadArgument("--metrics-label '" + text + "': label '" + label.first
                                      + "' given twice");
            c.metricsLabels.push_back(std::move(label));
        }
        c.check = a.check;

        // Comes after the port, interface, directory and format are settled; checkMetricsPath() in
        // turn needs the groups and their file names from here.
        buildGroups(a, port, c);
        if (!c.metrics.empty())
            checkMetricsPath(c);
        return c;
    }

}

lurkit::Invocation lurkit::parseCommandLine(int argc, char const * const * argv)
{
    Invocation result;
    // Without arguments the defaults are the whole answer, and nothing is parsed. An argc of 0
    // takes this way too.
    if (argc <= 1) {
        result.config = defaultConfig();
        return result;
    }
    Scan const s = scan(argc, argv);
    // Tested before build(), so values that build() would refuse do not get in the way: -p x
    // --help prints the help.
    if (s.print) {
        result.print = *s.print;
        return result;
    }
    // May already read files or standard input, through --groups-file, and so can throw Refused as
    // well as BadArgument.
    result.config = build(s.arguments);
    // --writeback / --no-writeback: the record files' page cache, outside the Config.
    if (s.arguments.writeback && s.arguments.writeback->empty())
        result.writeback.step = 0;
    else if (s.arguments.writeback) {
        // Translated so that a bad STEP or BEHIND reaches the caller as the same type as every
        // other bad argument, with the option's name in front.
        try {
            result.writeback = Writeback::parse(*s.arguments.writeback);
        } catch (std::invalid_argument const & e) {
            throw BadArgument(std::string("--writeback: ") + e.what());
        }
    }
    return result;
}

// Changes config as well as checking it: every group leaves with its ifindex set, 0 meaning that
// no interface was chosen. The first problem found is thrown.
void lurkit::checkConfig(Config & config)
{
    if (!config.metrics.empty()) {
        std::size_t const slash = config.metrics.rfind('/');
        // The slash is kept so that a file in the root directory works: "/m.prom" gives "/" and
        // not an empty path. "out/m.prom" gives "out/", and a bare "m.prom" the working directory.
        std::string const dir = slash == std::string::npos ? "." : config.metrics.substr(0, slash + 1);
        struct stat st;
        // Tests the directory and not the file, which need not exist yet: write permission to
        // create names there, search permission to reach them.
        if (access(dir.c_str(), W_OK | X_OK) != 0)
            throw Refused("--metrics " + config.metrics + ": " + std::strerror(errno));
        // A stat() that fails is no error here, as a missing file is the normal case at a first
        // run.
        if (stat(config.metrics.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw Refused("--metrics " + config.metrics + ": " + std::strerror(EISDIR));
    }
    // if_nametoindex() answers 0 for an unknown name, and 0 also stands for "no interface given";
    // the next test therefore looks at the name too.
    unsigned const index = config.iface.empty() ? 0 : if_nametoindex(config.iface.c_str());
    if (!config.iface.empty() && index == 0)
        throw Refused("--iface " + config.iface + ": no such interface");
    for (GroupConfig & g : config.groups) {
        // The run's interface is looked up once and its index shared; only a group with its own
        // %IFACE costs another lookup.
        g.ifindex = g.ownIface ? if_nametoindex(g.iface.c_str()) : index;
        if (g.ownIface && g.ifindex == 0)
            throw Refused("group '" + g.label() + "': no such interface " + g.iface);
    }
    // An empty dir is the working directory and is not looked at.
    if (!config.dir.empty()) {
        struct stat st;
        // The tests below form one chain, so errno is read right after the call that failed,
        // before anything else can change it, and a path that is no directory is told as such
        // instead of by its permissions.
        int err = 0;
        if (stat(config.dir.c_str(), &st) != 0)
            err = errno;
        else if (!S_ISDIR(st.st_mode))
            err = ENOTDIR;
        else if (access(config.dir.c_str(), W_OK | X_OK) != 0)
            err = errno;
        if (err)
            throw Refused("--dir " + config.dir + ": " + std::strerror(err));
    }
}
