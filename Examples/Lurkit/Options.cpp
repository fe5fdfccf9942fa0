#include "Examples/Lurkit/Options.hpp"

#include "Examples/Lurkit/Metrics.hpp"
#include "Examples/Lurkit/MetricsServer.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <iconv.h>
#include <net/if.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <variant>

#ifndef LURKIT_VERSION
#define LURKIT_VERSION "unknown"
#endif
#ifndef LURKIT_RCVBUF
#define LURKIT_RCVBUF 4194304
#endif

namespace {

    using lurkit::BadArgument;

    std::string usage()
    {
        std::string const port = std::to_string(lurkit::defaultPort);
        return
            "usage: lurkit [OPTION]... [GROUP]...\n"
            "Joins multicast groups and appends a record of every datagram, read as one\n"
            "Ethernet frame, to a text file per group.\n"
            "\n"
            "GROUP is [SOURCE@]ADDRESS[:PORT][%IFACE]: an IPv4 or IPv6 multicast address;\n"
            "SOURCE makes it a source-specific join, IFACE joins it on that interface\n"
            "instead of the one of -i. An IPv6 address takes brackets when a port follows:\n"
            "[ff15::1]:5000, [2001:db8::1]@[ff3e::1]:5000, [ff15::1]:5000%eth1. As many\n"
            "groups as the descriptor limit allows; without any, " + lurkit::defaultGroup(1) + " and " + lurkit::defaultGroup(2)
            + ".\n"
            "\n"
            "  -p, --port PORT          port of the groups that name none (default: " + port + ")\n"
            "  -i, --iface NAME         join on interface NAME (default: the interface the\n"
            "                           routing table picks for each group)\n"
            "  -d, --dir DIR            write the record files into DIR, which must exist\n"
            "                           (default: the working directory)\n"
            "  -a, --append             add to the record files instead of emptying them\n"
            "  -B, --buffer-size BYTES  receive buffer to ask for on each socket; 0 keeps\n"
            "                           the system's (default: " + std::to_string(LURKIT_RCVBUF) + ")\n"
            "      --reuse              share the groups' addresses and ports with other\n"
            "                           programs (SO_REUSEADDR); the other program must\n"
            "                           allow sharing too\n"
            "      --format FORMAT      records as text (the default), json (one object a\n"
            "                           line, in <file>.jsonl) or none (no record files)\n"
            "      --stdout             write the records to standard output, not to files\n"
            "  -l, --line-buffered      write each record at once, not in batches\n"
            "      --snaplen N          dump at most the first N bytes of each frame; 0\n"
            "                           dumps it whole (default: 0)\n"
            "  -s, --stats              write the counters to stderr at exit (SIGUSR1: at\n"
            "                           any time), one line per group, and one per sender\n"
            "                           under it once a group has had several\n"
            "      --mark-drops         write 'Dropped: N datagrams' into the record file\n"
            "                           where the kernel dropped datagrams\n"
            "      --seq OFFSET[:WIDTH[:ORDER]]\n"
            "                           each frame holds a sequence number of WIDTH bytes\n"
            "                           (1, 2, 4 or 8; default: 4) at byte OFFSET, in ORDER\n"
            "                           be (big-endian, the default) or le\n"
            "      --mark-gaps          write a line into the record file where sequence\n"
            "                           numbers are missing (needs --seq)\n"
            "      --status[=SECONDS]   show records, datagrams/s and drops per group on\n"
            "                           stderr every SECONDS (default: 1)\n"
            "      --silence SECONDS    a group without a datagram for SECONDS is silent\n"
            "                           (default: 10; from 0.01 to 86400)\n"
            "      --alerts             write a line to stderr when a group goes silent,\n"
            "                           comes back, gets a new sender, misses sequence\n"
            "                           numbers (at most once a second), or is joined\n"
            "                           again after its interface came back\n"
            "  -t, --timestamp          head each record with its arrival time, UTC\n"
            "  -S, --show-source        head each record with its sender's address and port\n"
            "  -w, --pcap               also write the frames to <file>.pcap beside each\n"
            "                           record file\n"
            "  -c, --count N            stop after N datagrams in all\n"
            "      --duration SECONDS   stop after SECONDS (fractions allowed)\n"
            "      --metrics FILE       write the counters to FILE for Prometheus\n"
            "      --metrics-interval SECONDS\n"
            "                           how often to write FILE (default: 10)\n"
            "      --metrics-label KEY=VALUE\n"
            "                           add the label KEY=\"VALUE\" to every series; give it\n"
            "                           once for each label\n"
            "      --metrics-listen [ADDRESS:]PORT\n"
            "                           serve the counters for Prometheus over HTTP at\n"
            "                           /metrics on ADDRESS (default: 127.0.0.1) and PORT\n"
            "      --check              report what would keep datagrams away (interface,\n"
            "                           rp_filter, IGMP version, buffer limit) and join\n"
            "                           nothing; exit 0 when nothing looks wrong, else 1\n"
            "  -h, --help               print this text and exit\n"
            "  -V, --version            print the version and exit\n"
            "\n"
            "Record files: <group>.txt; for an address given more than once (on other\n"
            "ports, or with and without a source) [<source>@]<group>_<port>.txt; a group\n"
            "with its own interface adds %<iface>, as in 239.1.1.1%eth1.txt. IPv6\n"
            "addresses are written with '-' for ':', as in ff15--1.txt.\n"
            "Linux grants twice the buffer asked for, at most twice net.core.rmem_max;\n"
            "'ss -uam' shows the granted size as rb.\n"
            "SIGHUP closes and reopens every file (for log rotation).\n"
            "Exit status: 0 after SIGINT or SIGTERM, -c, --duration or a reader of --stdout\n"
            "gone, 1 on an error, 2 on bad usage.\n";
    }

    // The command line as text, before it is read as numbers and addresses: a value is
    // read once the last one of its option is known.
    struct Arguments
    {
        using Text = std::optional<std::string>;
        Text port, iface, dir, bufferSize, status, format, snaplen, seq, silence, count,
            duration, metrics, metricsInterval, metricsListen;
        bool append = false, reuse = false, toStdout = false, lineBuffered = false,
            stats = false, markDrops = false, markGaps = false, alerts = false,
            timestamps = false, showSource = false, pcap = false, check = false;
        std::vector<std::string> metricsLabels;
        std::vector<std::string> groups;
    };

    struct Help {};
    struct Version {};
    using Target = std::variant<bool Arguments::*, Arguments::Text Arguments::*,
                                std::vector<std::string> Arguments::*, Help, Version>;

    struct Spec
    {
        char const * name;
        int hasArgument;                // as getopt_long's option::has_arg
        char letter;                    // the short option; 0 for none
        Target target;
    };

    // In the order of --help, which is also the order an ambiguous prefix lists them in.
    // getopt_long takes an exact name first, then a prefix of one name only: "--stat" is a
    // prefix of --stats and --status and so is refused as ambiguous, "--stats" is --stats.
    // --status is the one optional value: only --status=SECONDS gives one, so that a
    // group after it stays a group.
    Spec const specs[] = {
        { "port", required_argument, 'p', &Arguments::port },
        { "iface", required_argument, 'i', &Arguments::iface },
        { "dir", required_argument, 'd', &Arguments::dir },
        { "append", no_argument, 'a', &Arguments::append },
        { "buffer-size", required_argument, 'B', &Arguments::bufferSize },
        { "reuse", no_argument, 0, &Arguments::reuse },
        { "format", required_argument, 0, &Arguments::format },
        { "stdout", no_argument, 0, &Arguments::toStdout },
        { "line-buffered", no_argument, 'l', &Arguments::lineBuffered },
        { "snaplen", required_argument, 0, &Arguments::snaplen },
        { "stats", no_argument, 's', &Arguments::stats },
        { "mark-drops", no_argument, 0, &Arguments::markDrops },
        { "seq", required_argument, 0, &Arguments::seq },
        { "mark-gaps", no_argument, 0, &Arguments::markGaps },
        { "status", optional_argument, 0, &Arguments::status },
        { "silence", required_argument, 0, &Arguments::silence },
        { "alerts", no_argument, 0, &Arguments::alerts },
        { "timestamp", no_argument, 't', &Arguments::timestamps },
        { "show-source", no_argument, 'S', &Arguments::showSource },
        { "pcap", no_argument, 'w', &Arguments::pcap },
        { "count", required_argument, 'c', &Arguments::count },
        { "duration", required_argument, 0, &Arguments::duration },
        { "metrics", required_argument, 0, &Arguments::metrics },
        { "metrics-interval", required_argument, 0, &Arguments::metricsInterval },
        { "metrics-label", required_argument, 0, &Arguments::metricsLabels },
        { "metrics-listen", required_argument, 0, &Arguments::metricsListen },
        { "check", no_argument, 0, &Arguments::check },
        { "help", no_argument, 'h', Help() },
        { "version", no_argument, 'V', Version() },
    };
    std::size_t const specCount = sizeof specs / sizeof specs[0];

    // What getopt_long returns for specs[k]: its letter, or a number past every char.
    int key(std::size_t k)
    {
        return specs[k].letter ? specs[k].letter : 0x100 + int(k);
    }

    Spec const * byKey(int value)
    {
        for (std::size_t k = 0; k < specCount; ++k)
            if (key(k) == value)
                return &specs[k];
        return nullptr;
    }

    // The reason getopt_long refused a long option: no name or more than one starts so.
    std::string longOptionError(std::string const & argument)
    {
        std::string const name = argument.substr(2, argument.find('=') - 2);
        std::string candidates;
        unsigned n = 0;
        for (Spec const & s : specs)
            if (!name.empty() && std::string(s.name).compare(0, name.size(), name) == 0) {
                candidates += std::string(" '--") + s.name + "'";
                ++n;
            }
        if (n < 2)
            return "unrecognized option '" + argument + "'";
        return "option '--" + name + "' is ambiguous; possibilities:" + candidates;
    }

    struct Scan
    {
        Arguments arguments;
        std::optional<std::string> print;
    };

    // The words of the command line into Arguments, with getopt_long's rules and the
    // GNU tools' messages (getopt_long's own are silenced: the text must not depend on
    // the C library's version or locale).
    Scan scan(int argc, char const * const * argv)
    {
        // '-': the groups come back in order among the options, also for POSIXLY_CORRECT;
        // ':': a missing value is told apart from an unknown option.
        std::string letters = "-:";
        std::vector<option> longs;
        for (std::size_t k = 0; k < specCount; ++k) {
            longs.push_back({ specs[k].name, specs[k].hasArgument, nullptr, key(k) });
            if (specs[k].letter) {
                letters += specs[k].letter;
                if (specs[k].hasArgument == required_argument)
                    letters += ':';
            }
        }
        longs.push_back({ nullptr, 0, nullptr, 0 });

        // getopt_long takes the words as non-const; it only reads them.
        std::vector<char *> words;
        for (int k = 0; k < argc; ++k)
            words.push_back(const_cast<char *>(argv[k]));
        words.push_back(nullptr);

        Scan result;
        Arguments & a = result.arguments;
        opterr = 0;
        optind = 0;                     // starts getopt_long afresh
        for (;;) {
            int const c = getopt_long(argc, words.data(), letters.c_str(), longs.data(), nullptr);
            if (c == -1)
                break;
            if (c == 1) {
                a.groups.push_back(optarg);
                continue;
            }
            if (c == ':')
                throw BadArgument(std::string("option '--") + byKey(optopt)->name
                                  + "' requires an argument");
            if (c == '?') {
                if (Spec const * s = optopt ? byKey(optopt) : nullptr)
                    throw BadArgument(std::string("option '--") + s->name
                                      + "' doesn't allow an argument");
                if (optopt)
                    throw BadArgument(std::string("invalid option -- '") + char(optopt) + "'");
                throw BadArgument(longOptionError(words[optind - 1]));
            }
            Target const & target = byKey(c)->target;
            if (std::holds_alternative<Help>(target)) {
                result.print = usage();
                return result;
            }
            if (std::holds_alternative<Version>(target)) {
                result.print = "lurkit " LURKIT_VERSION "\n";
                return result;
            }
            if (auto flag = std::get_if<bool Arguments::*>(&target))
                a.**flag = true;
            else if (auto text = std::get_if<Arguments::Text Arguments::*>(&target))
                a.**text = optarg ? optarg : "1";     // only --status goes without
            else
                (a.*std::get<std::vector<std::string> Arguments::*>(target)).push_back(optarg);
        }
        for (int k = optind; k < argc; ++k)
            a.groups.push_back(words[k]);
        return result;
    }

    unsigned long decimal(std::optional<std::string> const & text, unsigned long min,
                          unsigned long max, char const * what, unsigned long otherwise)
    {
        return text ? lurkit::parseDecimal(*text, min, max, what) : otherwise;
    }

    // A name that must not be empty: -d '' is no directory, not the working one.
    std::string nonEmpty(std::optional<std::string> const & text, char const * option,
                         char const * what)
    {
        if (text && text->empty())
            throw BadArgument(std::string(option) + ": the " + what + " name is empty");
        return text.value_or("");
    }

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
        std::vector<std::string> parts;
        for (std::size_t from = 0;;) {
            std::size_t const colon = text.find(':', from);
            parts.push_back(text.substr(from, colon - from));
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
        if (parts.size() > 3)
            throw BadArgument("--seq '" + text + "' is not OFFSET[:WIDTH[:ORDER]]");
        lurkit::SeqField seq;
        seq.on = true;
        seq.offset = unsigned(lurkit::parseDecimal(parts[0], 0, 65534, "sequence offset"));
        if (parts.size() > 1) {
            std::string const & w = parts[1];
            if (w != "1" && w != "2" && w != "4" && w != "8")
                throw BadArgument("sequence width '" + w + "' is not 1, 2, 4 or 8");
            seq.width = unsigned(w[0] - '0');
        }
        if (parts.size() > 2) {
            if (parts[2] != "be" && parts[2] != "le")
                throw BadArgument("sequence order '" + parts[2] + "' is not be or le");
            seq.bigEndian = parts[2] == "be";
        }
        if (seq.offset + seq.width > 65535)
            throw BadArgument("--seq '" + text + "': a " + std::to_string(seq.width)
                              + "-byte number at " + std::to_string(seq.offset)
                              + " ends past the largest frame, 65535 bytes");
        return seq;
    }


    // The groups of the text, or the two default ones moved to port and iface.
    void buildGroups(Arguments const & a, unsigned port, lurkit::Config & c)
    {
        if (a.groups.empty()) {
            for (lurkit::GroupConfig & g : c.groups) {
                g.port = port;
                g.iface = c.iface;
                g.setAddresses();
            }
            return;
        }
        c.groups.clear();
        std::set<std::tuple<std::string, std::string, unsigned, std::string>> seen;
        for (std::string const & text : a.groups) {
            lurkit::GroupSpec const spec = lurkit::parseGroupSpec(text);
            lurkit::GroupConfig g;
            g.group = spec.group;
            g.source = spec.source;
            g.ipv6 = spec.ipv6;
            g.port = spec.port ? spec.port : port;
            g.ownIface = !spec.iface.empty();
            g.iface = g.ownIface ? spec.iface : c.iface;
            if (spec.linkScope && g.iface.empty())
                throw BadArgument("group '" + text + "': a link-local group needs --iface");
            if (spec.linkLocalSource && g.iface.empty())
                throw BadArgument("group '" + text + "': a link-local source needs --iface");
            if (!seen.emplace(g.source, g.group, g.port, g.iface).second)
                throw BadArgument("group '" + text + "': given twice");
            g.setAddresses();
            c.groups.push_back(g);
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
        auto normal = [](std::string const & p) {
            std::error_code err;
            fs::path const whole = fs::absolute(p, err);
            return (err ? fs::path(p) : whole).lexically_normal();
        };
        fs::path const metrics = normal(c.metrics);
        std::vector<std::pair<std::string_view, char const *>> kinds;
        if (!c.toStdout && !c.recordExtension().empty())
            kinds.emplace_back(c.recordExtension(), "record");
        if (c.pcap)
            kinds.emplace_back(".pcap", "pcap");
        for (lurkit::GroupConfig const & g : c.groups)
            for (auto const & [extension, kind] : kinds)
                if (normal(c.path(g, extension)) == metrics)
                    throw BadArgument("--metrics " + c.metrics + " is the " + kind
                                      + " file of " + g.label());
    }

    lurkit::Config build(Arguments const & a)
    {
        lurkit::Config c = lurkit::defaultConfig();
        unsigned const port = a.port ? lurkit::parsePort(*a.port) : lurkit::defaultPort;
        if (a.iface && !lurkit::isInterfaceName(*a.iface))
            throw BadArgument(a.iface->empty() ? std::string("--iface: the interface name is empty")
                              : "--iface '" + *a.iface + "' is not an interface name");
        c.iface = a.iface.value_or("");
        c.dir = nonEmpty(a.dir, "--dir", "directory");
        c.append = a.append;
        c.rcvbuf = unsigned(decimal(a.bufferSize, 0, 2147483647, "buffer size", c.rcvbuf));
        c.reuse = a.reuse;

        if (a.format)
            c.format = format(*a.format);
        c.toStdout = a.toStdout;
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

        c.count = decimal(a.count, 1, 1ul << 63, "count", 0);
        if (a.duration)
            c.duration = lurkit::parseSeconds(*a.duration, 0.001, 31536000, "duration");

        c.stats = a.stats;
        c.status = unsigned(decimal(a.status, 1, 86400, "status interval", 0));
        if (a.silence)
            c.silence = lurkit::parseSeconds(*a.silence, 0.01, 86400, "silence");
        c.alerts = a.alerts;
        c.metrics = nonEmpty(a.metrics, "--metrics", "file");
        if (!c.metrics.empty() && c.metrics.back() == '/')
            throw BadArgument("--metrics " + c.metrics + ": names a directory, not a file");
        if (a.metricsInterval && c.metrics.empty())
            throw BadArgument("--metrics-interval without --metrics");
        c.metricsInterval = unsigned(decimal(a.metricsInterval, 1, 86400, "metrics interval",
                                             c.metricsInterval));
        if (a.metricsListen)
            c.metricsListen = lurkit::parseMetricsListen(*a.metricsListen);
        if (!a.metricsLabels.empty() && c.metrics.empty() && c.metricsListen.empty())
            throw BadArgument("--metrics-label without --metrics or --metrics-listen");
        for (std::string const & text : a.metricsLabels) {
            auto label = lurkit::parseMetricsLabel(text);
            for (auto const & given : c.metricsLabels)
                if (given.first == label.first)
                    throw BadArgument("--metrics-label '" + text + "': label '" + label.first
                                      + "' given twice");
            c.metricsLabels.push_back(std::move(label));
        }
        c.check = a.check;

        buildGroups(a, port, c);
        if (!c.metrics.empty())
            checkMetricsPath(c);
        return c;
    }

}

lurkit::Invocation lurkit::parseCommandLine(int argc, char const * const * argv)
{
    Invocation result;
    if (argc <= 1) {
        result.config = defaultConfig();
        return result;
    }
    Scan const s = scan(argc, argv);
    if (s.print)
        result.print = *s.print;
    else
        result.config = build(s.arguments);
    return result;
}

void lurkit::checkConfig(Config & config)
{
    if (!config.metrics.empty()) {
        std::size_t const slash = config.metrics.rfind('/');
        std::string const dir = slash == std::string::npos ? "." : config.metrics.substr(0, slash + 1);
        struct stat st;
        if (access(dir.c_str(), W_OK | X_OK) != 0)
            throw Refused("--metrics " + config.metrics + ": " + std::strerror(errno));
        if (stat(config.metrics.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw Refused("--metrics " + config.metrics + ": " + std::strerror(EISDIR));
    }
    unsigned const index = config.iface.empty() ? 0 : if_nametoindex(config.iface.c_str());
    if (!config.iface.empty() && index == 0)
        throw Refused("--iface " + config.iface + ": no such interface");
    for (GroupConfig & g : config.groups) {
        g.ifindex = g.ownIface ? if_nametoindex(g.iface.c_str()) : index;
        if (g.ownIface && g.ifindex == 0)
            throw Refused("group '" + g.label() + "': no such interface " + g.iface);
    }
    if (!config.dir.empty()) {
        struct stat st;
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
