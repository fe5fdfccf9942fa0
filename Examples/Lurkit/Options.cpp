#include "Examples/Lurkit/Options.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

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
            "GROUP is [SOURCE@]ADDRESS[:PORT]: an IPv4 or IPv6 multicast address; SOURCE\n"
            "makes it a source-specific join. An IPv6 address takes brackets when a port\n"
            "follows: [ff15::1]:5000, [2001:db8::1]@[ff3e::1]:5000. From 1 to "
            + std::to_string(lurkit::maxGroups) + " groups;\n"
            "without any, " + lurkit::defaultGroup(1) + " and " + lurkit::defaultGroup(2) + ".\n"
            "\n"
            "  -p, --port PORT          port of the groups that name none (default: " + port + ")\n"
            "  -i, --iface NAME         join on interface NAME (default: the interface the\n"
            "                           routing table picks for each group)\n"
            "  -d, --dir DIR            write the record files into DIR, which must exist\n"
            "                           (default: the working directory)\n"
            "  -a, --append             add to the record files instead of emptying them\n"
            "  -B, --buffer-size BYTES  receive buffer to ask for on each socket; 0 keeps\n"
            "                           the system's (default: " + std::to_string(LURKIT_RCVBUF) + ")\n"
            "  -s, --stats              write the counters to stderr at exit (SIGUSR1: at\n"
            "                           any time), one line per group\n"
            "      --mark-drops         write 'Dropped: N datagrams' into the record file\n"
            "                           where the kernel dropped datagrams\n"
            "      --status[=SECONDS]   show records, datagrams/s and drops per group on\n"
            "                           stderr every SECONDS (default: 1)\n"
            "  -t, --timestamp          head each record with its arrival time, UTC\n"
            "  -w, --pcap               also write the frames to <file>.pcap beside each\n"
            "                           record file\n"
            "      --metrics FILE       write the counters to FILE for Prometheus\n"
            "      --metrics-interval SECONDS\n"
            "                           how often to write FILE (default: 10)\n"
            "      --check              report what would keep datagrams away (interface,\n"
            "                           rp_filter, IGMP version, buffer limit) and join\n"
            "                           nothing; exit 0 when nothing looks wrong, else 1\n"
            "  -h, --help               print this text and exit\n"
            "  -V, --version            print the version and exit\n"
            "\n"
            "Record files: <group>.txt; for an address given more than once (on other\n"
            "ports, or with and without a source) [<source>@]<group>_<port>.txt. IPv6\n"
            "addresses are written with '-' for ':', as in ff15--1.txt.\n"
            "Linux grants twice the buffer asked for, at most twice net.core.rmem_max;\n"
            "'ss -uam' shows the granted size as rb.\n"
            "SIGHUP closes and reopens every file (for log rotation).\n"
            "Exit status: 0 after SIGINT or SIGTERM, 1 on an error, 2 on bad usage.\n";
    }

    // The command line as text, before it is read as numbers and addresses.
    struct Arguments
    {
        std::string port;
        std::string iface;
        std::string dir;
        bool append = false;
        std::string bufferSize;
        std::vector<std::string> groups;
        std::vector<std::string> unknown;
        bool stats = false;
        bool markDrops = false;
        std::string status;
        bool timestamps = false;
        bool pcap = false;
        std::string metrics;
        std::string metricsInterval;
        bool check = false;
    };

    void declare(CLI::App & app, Arguments & a)
    {
        auto last = CLI::MultiOptionPolicy::TakeLast;
        app.add_option("-p,--port", a.port)->multi_option_policy(last);
        app.add_option("-i,--iface", a.iface)->multi_option_policy(last);
        app.add_option("-d,--dir", a.dir)->multi_option_policy(last);
        app.add_flag("-a,--append", a.append)->disable_flag_override();
        app.add_option("-B,--buffer-size", a.bufferSize)->multi_option_policy(last);
        app.add_flag("-s,--stats", a.stats);
        app.add_flag("--mark-drops", a.markDrops);
        // A flag that takes a value only as --status=SECONDS, so that a group after it
        // stays a group.
        app.add_flag("--status{1}", a.status)->multi_option_policy(last);
        app.add_flag("-t,--timestamp", a.timestamps);
        app.add_flag("-w,--pcap", a.pcap);
        app.add_option("--metrics", a.metrics)->multi_option_policy(last);
        app.add_option("--metrics-interval", a.metricsInterval)->multi_option_policy(last);
        app.add_flag("--check", a.check);
        app.add_option("GROUP", a.groups);
    }

    lurkit::Config build(Arguments const & a)
    {
        lurkit::Config c = lurkit::defaultConfig();
        unsigned const port = a.port.empty() ? lurkit::defaultPort : lurkit::parsePort(a.port);
        c.iface = a.iface;
        c.dir = a.dir;
        c.append = a.append;
        if (!a.bufferSize.empty())
            c.rcvbuf = unsigned(lurkit::parseDecimal(a.bufferSize, 0, 2147483647, "buffer size"));
        c.stats = a.stats;
        c.markDrops = a.markDrops;
        if (!a.status.empty())
            c.status = unsigned(lurkit::parseDecimal(a.status, 1, 86400, "status interval"));
        c.timestamps = a.timestamps;
        c.pcap = a.pcap;
        if (!a.metricsInterval.empty() && a.metrics.empty())
            throw BadArgument("--metrics-interval without --metrics");
        c.metrics = a.metrics;
        if (!a.metricsInterval.empty())
            c.metricsInterval = unsigned(lurkit::parseDecimal(a.metricsInterval, 1, 86400,
                                                              "metrics interval"));
        c.check = a.check;
        if (a.groups.size() > lurkit::maxGroups)
            throw BadArgument(std::to_string(a.groups.size()) + " groups, more than "
                              + std::to_string(lurkit::maxGroups));
        if (a.groups.empty()) {
            for (lurkit::GroupConfig & g : c.groups) {
                g.port = port;
                g.iface = a.iface;
            }
            return c;
        }
        c.groups.clear();
        std::set<std::tuple<std::string, std::string, unsigned>> seen;
        for (std::string const & text : a.groups) {
            lurkit::GroupSpec const spec = lurkit::parseGroupSpec(text);
            if (spec.linkScope && a.iface.empty())
                throw BadArgument("group '" + text + "': a link-local group needs --iface");
            lurkit::GroupConfig g;
            g.group = spec.group;
            g.source = spec.source;
            g.ipv6 = spec.ipv6;
            g.port = spec.port ? spec.port : port;
            g.iface = a.iface;
            if (!seen.emplace(g.source, g.group, g.port).second)
                throw BadArgument("group '" + text + "': given twice");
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
    CLI::App app("", "lurkit");
    app.set_help_flag("-h,--help");
    app.set_version_flag("-V,--version", "lurkit " LURKIT_VERSION);
    app.allow_extras();
    Arguments a;
    declare(app, a);
    try {
        parseArguments(app, argc, argv);
    } catch (CLI::CallForHelp const &) {
        result.print = usage();
        return result;
    } catch (CLI::CallForVersion const & e) {
        result.print = std::string(e.what()) + "\n";
        return result;
    }
    result.config = build(a);
    return result;
}

void lurkit::checkConfig(Config const & config)
{
    if (!config.metrics.empty()) {
        std::size_t const slash = config.metrics.rfind('/');
        std::string const dir = slash == std::string::npos ? "." : config.metrics.substr(0, slash + 1);
        if (access(dir.c_str(), W_OK | X_OK) != 0)
            throw Refused("--metrics " + config.metrics + ": " + std::strerror(errno));
    }
    if (!config.iface.empty() && if_nametoindex(config.iface.c_str()) == 0)
        throw Refused("--iface " + config.iface + ": no such interface");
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
