// lurkit-feed: sends Ethernet frames to the monitor's groups, one datagram a frame:
// the frames of a capture file (pcap or pcapng, read with libpcap) or generated ones.
//
// - Everything is checked before the first send: the options, the interface, every
//   frame of the capture (read whole, so reading never disturbs the pace). A record
//   shorter on file than on the wire is sent as captured.
// - Several groups take the datagrams in turn (frame k goes to group k mod n), each
//   from a socket of its own (bound to the group's SOURCE when it names one).
// - With a count larger than the capture the capture is sent again from its start.
// - Generated frames walk through --count sequence numbers; --skip, --dup, --swap and
//   --loss change which of them go out and in what order, while the k-th number keeps
//   slot k and group k mod n, so the monitor sees the gaps, copies and reorderings
//   asked for and nothing else.
// - Pacing is against CLOCK_MONOTONIC from the start time: slot k (a frame of the
//   capture, a sequence number) leaves at start + k / rate, not after a fixed gap, so a
//   slow send is caught up on instead of adding up. The feed sleeps while more than
//   200 us remain and spins for the rest.
// - A send the kernel refuses for lack of buffer space (a blocking socket does not
//   normally) is counted as dropped; any other failure ends the feed with status 1.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/config/GroupSpec.hpp"
#include "Examples/Lurkit/config/OptionTable.hpp"
#include "Packets/EthernetPacket.hpp"

#include "Socket/INetAddressing.hpp"
#include "Socket/UDPSocketHandle.hpp"
#include "Utils/Exception.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <net/if.h>
#include <optional>
#include <pcap/pcap.h>
#include <random>
#include <string>
#include <time.h>
#include <utility>
#include <vector>

#ifndef LURKIT_VERSION
#define LURKIT_VERSION "unknown"
#endif

namespace {

    using lurkit::BadArgument;

    // The largest UDP payload of one datagram, without jumbograms.
    std::size_t const maxDatagram4 = 65535 - 20 - 8;
    std::size_t const maxDatagram6 = 65535 - 8;

    // Numbers one of --skip, --dup and --swap may name.
    std::size_t const maxListed = 1000;

    // --loss is kept in millionths of a percent.
    std::uint64_t const lossScale = 100000000;

    // The headers before a generated frame's payload: Ethernet, then its tags.
    std::size_t headerBytes(std::size_t tags)
    {
        return vorn::EthernetPacket::bytes() + tags * vorn::EthVLanPacket::bytes();
    }

    std::string usage();

    struct Target
    {
        lurkit::GroupSpec spec;
        unsigned port = 0;
        std::string text() const
        {
            return (spec.ipv6 ? "[" + spec.group + "]" : spec.group) + ":" + std::to_string(port);
        }
    };

    // Which sequence numbers generated frames carry, and in what order they go out.
    struct Sequence
    {
        unsigned width = 4;                 // bytes
        bool bigEndian = true;
        std::uint64_t start = 0;
        std::vector<std::uint64_t> skip;    // sorted, each number once
        std::vector<std::uint64_t> dup;
        std::vector<std::uint64_t> swap;
        std::uint64_t loss = 0;             // chance of a loss, out of lossScale
        std::uint64_t seed = 0;
        bool given = false;                 // any of the options above

        // The largest number the width holds; numbers are taken modulo it plus one.
        std::uint64_t max() const
        {
            return width == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << 8 * width) - 1;
        }
    };

    struct Options
    {
        std::vector<Target> targets;
        unsigned long rate = 0;
        unsigned long count = 0;
        bool countGiven = false;
        unsigned ttl = 1;
        bool loop = true;
        std::string iface;
        unsigned long size = 64;
        unsigned ethertype = 0x88b5;
        std::vector<unsigned> vlans;
        Sequence seq;
        bool verbose = false;
        std::string capture;
    };

    // Fails with a message for the user, status 1.
    struct Failure
    {
        std::string text;
    };

    unsigned long number(std::string const & option, std::string const & text,
                         unsigned long max)
    {
        return lurkit::parseDecimal(text, 0, max, option);
    }

    unsigned ethertype(std::string const & text)
    {
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            std::string const hex = text.substr(2);
            if (hex.size() <= 4 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
                return unsigned(std::stoul(hex, nullptr, 16));
            throw BadArgument("--ethertype '" + text + "' is not a number from 0 to 0xffff");
        }
        return unsigned(lurkit::parseDecimal(text, 0, 0xffff, "--ethertype"));
    }

    // The options as text, before they are read as numbers and addresses.
    struct Arguments
    {
        std::vector<std::string> groups;
        std::string port, rate, count, ttl, iface, size, ethertype;
        bool noLoop = false;
        std::vector<std::string> vlans;
        std::string start, seqWidth, seqOrder, loss, seed;
        std::vector<std::string> skip, dup, swap;
        bool verbose = false;
        std::vector<std::string> captures;
    };

    unsigned seqWidth(std::string const & text)
    {
        try {
            unsigned long const w = lurkit::parseDecimal(text, 1, 8, "--seq-width");
            if ((w & (w - 1)) == 0)
                return unsigned(w);
        } catch (BadArgument const &) {
        }
        throw BadArgument("--seq-width '" + text + "' is not 1, 2, 4 or 8");
    }

    // A percentage with at most 6 decimals, in millionths of a percent.
    std::uint64_t percentage(std::string const & option, std::string const & text)
    {
        std::size_t const point = text.find('.');
        std::string const fraction = point == std::string::npos ? "" : text.substr(point + 1);
        try {
            if (point == std::string::npos || (!fraction.empty() && fraction.size() <= 6)) {
                std::uint64_t value = lurkit::parseDecimal(text.substr(0, point), 0, 100, option)
                                    * (lossScale / 100);
                if (!fraction.empty())
                    value += lurkit::parseDecimal(fraction + std::string(6 - fraction.size(), '0'),
                                                  0, 999999, option);
                if (value <= lossScale)
                    return value;
            }
        } catch (BadArgument const &) {
        }
        throw BadArgument(option + " '" + text + "' is not a percentage from 0 to 100"
                          " with at most 6 decimals");
    }

    // The numbers of a repeatable option that takes comma-separated lists; sorted, each once.
    std::vector<std::uint64_t> numberList(std::string const & option,
                                          std::vector<std::string> const & texts,
                                          std::uint64_t max)
    {
        std::vector<std::uint64_t> numbers;
        for (std::string const & text : texts) {
            for (std::size_t from = 0;;) {
                std::size_t const comma = text.find(',', from);
                numbers.push_back(number(option, text.substr(from, comma - from), max));
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
            if (numbers.size() > maxListed)
                throw BadArgument(option + ": at most " + std::to_string(maxListed) + " numbers");
        }
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        return numbers;
    }

    bool listed(std::vector<std::uint64_t> const & numbers, std::uint64_t n)
    {
        return !numbers.empty() && std::binary_search(numbers.begin(), numbers.end(), n);
    }

    // Refuses what --skip, --dup and --swap name outside the run of `numbers` numbers,
    // and what they ask of one number that cannot be done at once.
    void checkRun(Sequence const & q, unsigned long numbers)
    {
        // Where a number first comes in the run.
        auto place = [&](std::uint64_t n) { return (n - q.start) & q.max(); };
        std::string const run = numbers == 0 ? "the run has no numbers"
            : "the run goes from " + std::to_string(q.start) + " to "
              + std::to_string((q.start + numbers - 1) & q.max());
        std::pair<char const *, std::vector<std::uint64_t> const *> const lists[] = {
            { "--skip", &q.skip }, { "--dup", &q.dup }, { "--swap", &q.swap } };
        for (auto const & [option, list] : lists)
            for (std::uint64_t n : *list)
                if (place(n) >= numbers)
                    throw BadArgument(std::string(option) + " " + std::to_string(n) + ": " + run);
        for (std::uint64_t n : q.swap) {
            std::uint64_t const next = (n + 1) & q.max();
            if (place(n) + 1 >= numbers)
                throw BadArgument("--swap " + std::to_string(n) + ": " + std::to_string(next)
                                  + " does not follow it; " + run);
            if (listed(q.swap, next))
                throw BadArgument("--swap " + std::to_string(n) + " and " + std::to_string(next)
                                  + " overlap");
        }
        for (std::uint64_t n : q.skip)
            if (listed(q.dup, n))
                throw BadArgument("--skip and --dup both name " + std::to_string(n));
    }

    Sequence sequence(Arguments const & a)
    {
        Sequence q;
        if (!a.seqWidth.empty())
            q.width = seqWidth(a.seqWidth);
        if (a.seqOrder == "le")
            q.bigEndian = false;
        else if (!a.seqOrder.empty() && a.seqOrder != "be")
            throw BadArgument("--seq-order '" + a.seqOrder + "' is not be or le");
        if (!a.start.empty())
            q.start = number("--start", a.start, q.max());
        q.skip = numberList("--skip", a.skip, q.max());
        q.dup = numberList("--dup", a.dup, q.max());
        q.swap = numberList("--swap", a.swap, q.max());
        if (!a.loss.empty())
            q.loss = percentage("--loss", a.loss);
        if (!a.seed.empty()) {
            if (a.loss.empty())
                throw BadArgument("--seed is for --loss");
            q.seed = number("--seed", a.seed, ~0ul);
        }
        return q;
    }

    // Every option in the order of --help: its names, its help and where its text goes.
    // print gets what --help and --version print.
    lurkit::OptionTable options(Arguments & a, std::optional<std::string> & print)
    {
        using lurkit::Option;
        using Value = std::optional<std::string>;
        auto flag = [](bool & f) { return [&f](Value const &) { f = true; }; };
        auto text = [](std::string & t) { return [&t](Value const & v) { t = *v; }; };
        auto list = [](std::vector<std::string> & l) {
            return [&l](Value const & v) { l.push_back(*v); };
        };
        return lurkit::OptionTable({
            { "group", 'g', Option::required, "GROUP",
              "destination group: 1 or 2 (the monitor's groups,\n"
              + lurkit::defaultGroup(1) + " and .2), both, or\n"
              "[SOURCE@]ADDRESS[:PORT] as lurkit takes it (IPv4 or\n"
              "IPv6; SOURCE: the address to send from); repeat it\n"
              "to send to several groups in turn (default: 1)",
              list(a.groups) },
            { "port", 'p', Option::required, "PORT",
              "destination port of groups that name none\n"
              "(default: " + std::to_string(lurkit::defaultPort) + ")",
              text(a.port) },
            { "rate", 'r', Option::required, "N",
              "datagrams per second, or for generated frames sequence\n"
              "numbers per second; 0 sends flat out (default: 0)",
              text(a.rate) },
            { "count", 'c', Option::required, "N",
              "datagrams to send; a capture is repeated to make up N;\n"
              "for generated frames, sequence numbers to go through\n"
              "(default: the capture once, or 1 generated frame)",
              text(a.count) },
            { "ttl", 't', Option::required, "N",
              "multicast time-to-live or hop limit (default: 1)",
              text(a.ttl) },
            { "no-loop", 0, Option::none, "",
              "do not loop the datagrams back to this host",
              flag(a.noLoop) },
            { "iface", 'i', Option::required, "NAME",
              "send through interface NAME",
              text(a.iface) },
            { "size", 's', Option::required, "N",
              "generated frames: bytes a frame, headers included\n"
              "(default: 64)",
              text(a.size) },
            { "ethertype", 'e', Option::required, "T",
              "generated frames: the innermost ethertype, decimal or\n"
              "hex after 0x (default: 0x88b5)",
              text(a.ethertype) },
            { "vlan", 0, Option::required, "ID",
              "generated frames: add an 802.1Q tag (0 to 4095);\n"
              "give it twice for two stacked tags",
              list(a.vlans) },
            { "verbose", 'v', Option::none, "",
              "print how many datagrams were sent, and how fast",
              flag(a.verbose) },
            { "version", 'V', Option::none, "",
              "print the version and exit",
              [&print](auto const &) { print = "lurkit-feed " LURKIT_VERSION "\n"; }, true },
            { "help", 'h', Option::none, "",
              "print this text",
              [&print](auto const &) { print = usage(); }, true },
            { "", 0, Option::none, "",
              "\n"
              "Sequence numbers of generated frames (a capture goes out as it is):\n", nullptr },
            { "start", 0, Option::required, "N",
              "the first number (default: 0); after the largest that\n"
              "the width holds comes 0",
              text(a.start) },
            { "seq-width", 0, Option::required, "W",
              "bytes of a number: 1, 2, 4 or 8 (default: 4)",
              text(a.seqWidth) },
            { "seq-order", 0, Option::required, "O",
              "be (big-endian, the default) or le (little-endian)",
              text(a.seqOrder) },
            { "skip", 0, Option::required, "N[,N]...",
              "never send number N",
              list(a.skip) },
            { "dup", 0, Option::required, "N[,N]...",
              "send number N twice in a row",
              list(a.dup) },
            { "swap", 0, Option::required, "N[,N]...",
              "send number N+1 before N",
              list(a.swap) },
            { "loss", 0, Option::required, "P",
              "leave out each number with a chance of P percent\n"
              "(0 to 100, at most 6 decimals)",
              text(a.loss) },
            { "seed", 0, Option::required, "S",
              "seed of the losses: the same seed loses the same\n"
              "numbers of the same run (default: 0)",
              text(a.seed) },
        });
    }

    std::string usage()
    {
        Arguments unused;
        std::optional<std::string> none;
        return
            "usage: lurkit-feed [OPTION]... [CAPTURE]\n"
            "Sends each frame of CAPTURE (pcap or pcapng, Ethernet link type) as one UDP\n"
            "datagram to a multicast group; without CAPTURE, sends generated frames.\n"
            "\n"
            + options(unused, none).help(23)
            + "\n"
            "Numbers are decimal. A generated frame goes to the group's multicast MAC\n"
            "address and carries its sequence number first in the payload, right after\n"
            "the ethertype: at byte 14 of the frame (counting from 0), 18 with one tag,\n"
            "22 with two; 4 bytes big-endian unless told (lurkit's sequence option\n"
            "14:4:be). Skip, dup and swap name numbers as the frame holds them, every\n"
            "time the number comes round, at most " + std::to_string(maxListed) + " each."
            " The k-th number of the run,\n"
            "swapped pairs exchanged, takes slot k of the pacing and goes to group k mod n\n"
            "of n groups: a skipped or lost number leaves its slot empty, a duplicate\n"
            "follows its original at once.\n"
            "Exit status: 0 when everything was sent, 1 on an error, 2 on bad usage.\n";
    }

    Options build(Arguments const & a)
    {
        Options o;
        unsigned const port = a.port.empty() ? lurkit::defaultPort : lurkit::parsePort(a.port);
        std::vector<std::string> groups = a.groups;
        if (groups.empty())
            groups.push_back("1");
        for (std::string const & g : groups) {
            std::vector<std::string> texts;
            if (g == "1" || g == "2")
                texts.push_back(lurkit::defaultGroup(g == "1" ? 1 : 2));
            else if (g == "both")
                texts = { lurkit::defaultGroup(1), lurkit::defaultGroup(2) };
            else
                texts.push_back(g);
            for (std::string const & t : texts) {
                Target target;
                target.spec = lurkit::parseGroupSpec(t);
                if (target.spec.linkScope && a.iface.empty())
                    throw BadArgument("group '" + t + "': a link-local group needs --iface");
                in6_addr source;
                if (a.iface.empty() && target.spec.ipv6 && !target.spec.source.empty()
                    && inet_pton(AF_INET6, target.spec.source.c_str(), &source) == 1
                    && IN6_IS_ADDR_LINKLOCAL(&source))
                    throw BadArgument("group '" + t + "': a link-local source needs --iface");
                target.port = target.spec.port ? target.spec.port : port;
                o.targets.push_back(target);
            }
        }
        if (!a.rate.empty())
            o.rate = number("--rate", a.rate, 100000000);
        if (!a.count.empty()) {
            o.count = number("--count", a.count, ~0ul);
            o.countGiven = true;
        }
        if (!a.ttl.empty())
            o.ttl = unsigned(number("--ttl", a.ttl, 255));
        o.loop = !a.noLoop;
        o.iface = a.iface;
        if (!a.size.empty())
            o.size = number("--size", a.size, maxDatagram4);
        if (!a.ethertype.empty())
            o.ethertype = ethertype(a.ethertype);
        if (a.vlans.size() > 2)
            throw BadArgument("--vlan: at most two tags");
        for (std::string const & v : a.vlans)
            o.vlans.push_back(unsigned(number("--vlan", v, 4095)));
        o.verbose = a.verbose;
        if (a.captures.size() > 1)
            throw BadArgument("more than one capture file given");
        if (!a.captures.empty())
            o.capture = a.captures[0];
        if (!o.capture.empty() && (o.vlans.size() || !a.size.empty() || !a.ethertype.empty()))
            throw BadArgument("--size, --ethertype and --vlan are for generated frames,"
                              " not a capture");
        o.seq = sequence(a);
        std::pair<char const *, bool> const seqOptions[] = {
            { "--start", !a.start.empty() }, { "--seq-width", !a.seqWidth.empty() },
            { "--seq-order", !a.seqOrder.empty() }, { "--skip", !a.skip.empty() },
            { "--dup", !a.dup.empty() }, { "--swap", !a.swap.empty() },
            { "--loss", !a.loss.empty() } };
        for (auto const & [option, given] : seqOptions) {
            if (given && !o.capture.empty())
                throw BadArgument(std::string(option) + " is for generated frames, not a capture");
            o.seq.given = o.seq.given || given;
        }
        if (!o.capture.empty())
            return o;
        // Without a sequence option a short frame keeps the bytes of the number that fit.
        std::size_t const headers = headerBytes(o.vlans.size());
        if (o.size < headers + (o.seq.given ? o.seq.width : 0))
            throw BadArgument("--size: a frame needs at least "
                              + std::to_string(headers + (o.seq.given ? o.seq.width : 0))
                              + " bytes for its headers"
                              + (o.seq.given ? " and sequence number" : ""));
        checkRun(o.seq, o.countGiven ? o.count : 1);
        return o;
    }

    // The options, or nothing after --help or --version.
    std::optional<Options> parse(int argc, char ** argv)
    {
        Arguments a;
        std::optional<std::string> print;
        try {
            options(a, print).parse(argc, argv, [&a](std::string const & capture) {
                a.captures.push_back(capture);
            });
        } catch (lurkit::OptionError const & e) {
            // As the feed has always said it.
            if (e.kind() == lurkit::OptionError::unknownShort)
                throw BadArgument("unrecognized option '-" + e.word() + "'");
            throw;
        }
        if (print) {
            std::cout << *print;
            return std::nullopt;
        }
        return build(a);
    }

    std::vector<std::string> readCapture(std::string const & path)
    {
        char errbuf[PCAP_ERRBUF_SIZE] = "";
        pcap_t * pcap = pcap_open_offline(path.c_str(), errbuf);
        if (!pcap) {
            // libpcap names the file itself only when it cannot open it.
            std::string why = errbuf;
            if (why.compare(0, path.size() + 2, path + ": ") == 0)
                why.erase(0, path.size() + 2);
            throw Failure{ "cannot read capture " + path + ": " + why };
        }
        int const link = pcap_datalink(pcap);
        if (link != DLT_EN10MB) {
            char const * name = pcap_datalink_val_to_name(link);
            pcap_close(pcap);
            throw Failure{ path + ": link type " + std::to_string(link)
                           + (name ? std::string(" (") + name + ")" : std::string())
                           + " is not Ethernet" };
        }
        std::vector<std::string> frames;
        pcap_pkthdr * header;
        u_char const * data;
        int rv;
        while ((rv = pcap_next_ex(pcap, &header, &data)) == 1)
            frames.emplace_back(reinterpret_cast<char const *>(data), header->caplen);
        if (rv != PCAP_ERROR_BREAK) {
            std::string const text = path + ": " + pcap_geterr(pcap);
            pcap_close(pcap);
            throw Failure{ text };
        }
        pcap_close(pcap);
        return frames;
    }

    // The group's multicast MAC address: 01:00:5e and the low 23 bits of an IPv4 group,
    // 33:33 and the low 32 bits of an IPv6 one.
    void groupMac(lurkit::GroupSpec const & group, unsigned char * mac)
    {
        if (group.ipv6) {
            in6_addr a;
            inet_pton(AF_INET6, group.group.c_str(), &a);
            mac[0] = mac[1] = 0x33;
            std::memcpy(mac + 2, a.s6_addr + 12, 4);
        } else {
            in_addr a;
            inet_pton(AF_INET, group.group.c_str(), &a);
            unsigned long const h = ntohl(a.s_addr);
            unsigned char const m[6] = { 0x01, 0x00, 0x5e, (unsigned char)((h >> 16) & 0x7f),
                                         (unsigned char)(h >> 8), (unsigned char)h };
            std::memcpy(mac, m, 6);
        }
    }

    // The frame template for generated frames; the sequence number goes in per send.
    std::string generatedFrame(Options const & o, lurkit::GroupSpec const & group)
    {
        std::string f(o.size, '\0');
        unsigned char head[12] = { 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01 };
        groupMac(group, head);
        std::memcpy(&f[0], head, sizeof(head));
        std::size_t at = 12;
        for (unsigned id : o.vlans) {
            f[at++] = char(0x81);
            f[at++] = 0x00;
            f[at++] = char(id >> 8);
            f[at++] = char(id);
        }
        f[at++] = char(o.ethertype >> 8);
        f[at++] = char(o.ethertype);
        for (std::size_t k = at; k < f.size(); ++k)
            f[k] = char(k - at);
        return f;
    }

    void putSequence(std::string & frame, std::size_t at, Sequence const & q, std::uint64_t n)
    {
        for (unsigned k = 0; k < q.width && at + k < frame.size(); ++k)
            frame[at + k] = char(n >> 8 * (q.bigEndian ? q.width - 1 - k : k));
    }

    std::uint64_t monotonicNs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::uint64_t(ts.tv_sec) * 1000000000u + ts.tv_nsec;
    }

    void waitUntil(std::uint64_t due)
    {
        for (;;) {
            std::uint64_t const t = monotonicNs();
            if (t >= due)
                return;
            if (due - t > 200000) {
                std::uint64_t const sleep = due - t - 100000;
                timespec ts = { time_t(sleep / 1000000000u), long(sleep % 1000000000u) };
                nanosleep(&ts, nullptr);
            }
        }
    }

    // A system call's failure, said with what it was for.
    template <class F>
    void attempt(std::string const & what, F f)
    {
        try {
            f();
        } catch (vorn::SystemException const & e) {
            throw Failure{ what + ": " + e.what() };
        }
    }

    // One socket per target: it sends to one group, from its source when it names one.
    class Sender
    {
    public:
        Sender(Target const & t, Options const & o) : target_(t)
        {
            std::string const & iface = o.iface;
            if (t.spec.ipv6) {
                auto & s = v6_.emplace();
                attempt("--ttl " + std::to_string(o.ttl), [&] { s.protocol().mcHops(o.ttl); });
                attempt("setting the loopback", [&] { s.protocol().mcLoop6(o.loop); });
                if (!iface.empty())
                    attempt("--iface " + iface, [&] { s.protocol().mcIface6(iface); });
                if (!t.spec.source.empty())
                    attempt("binding to " + t.spec.source, [&] {
                        s.bind(vorn::INet6SocketAddress(vorn::INet6Address(t.spec.source), 0,
                                                        iface));
                    });
                to6_ = vorn::INet6SocketAddress(vorn::INet6Address(t.spec.group), t.port);
                if (!iface.empty())
                    to6_.iface(iface);
            } else {
                auto & s = v4_.emplace();
                attempt("--ttl " + std::to_string(o.ttl), [&] { s.protocol().mcTTL(o.ttl); });
                attempt("setting the loopback", [&] { s.protocol().mcLoop(o.loop); });
                if (!iface.empty())
                    attempt("--iface " + iface, [&] { s.protocol().mcIface(iface); });
                if (!t.spec.source.empty())
                    attempt("binding to " + t.spec.source, [&] {
                        s.bind(vorn::INet4Address(t.spec.source, 0));
                    });
                to4_ = vorn::INet4Address(t.spec.group, t.port);
            }
        }

        // False when the kernel has no buffer space for it.
        bool send(std::string const & frame)
        {
            try {
                if (v6_)
                    v6_->writeto(to6_, frame.data(), frame.size());
                else
                    v4_->writeto(to4_, frame.data(), frame.size());
            } catch (vorn::SystemException const & e) {
                if (e.err == ENOBUFS)
                    return false;
                throw Failure{ "sending to " + target_.text() + ": " + e.what() };
            }
            return true;
        }

    private:
        Target target_;
        std::optional<vorn::UDPv4ClientSocketHandle> v4_;
        std::optional<vorn::UDPv6ClientSocketHandle> v6_;
        vorn::INet4Address to4_;
        vorn::INet6SocketAddress to6_;
    };

    int run(Options const & o)
    {
        if (!o.iface.empty() && if_nametoindex(o.iface.c_str()) == 0)
            throw Failure{ "--iface " + o.iface + ": no such interface" };

        std::size_t maxFrame = maxDatagram6;
        for (Target const & t : o.targets)
            if (!t.spec.ipv6)
                maxFrame = maxDatagram4;

        std::vector<std::string> frames;
        std::size_t seqAt = 0;
        if (!o.capture.empty()) {
            frames = readCapture(o.capture);
            if (frames.empty() && (!o.countGiven || o.count > 0))
                throw Failure{ o.capture + ": the capture holds no frame" };
            for (std::size_t k = 0; k < frames.size(); ++k)
                if (frames[k].size() > maxFrame)
                    throw Failure{ o.capture + ": frame " + std::to_string(k + 1) + " has "
                                   + std::to_string(frames[k].size()) + " bytes, more than one"
                                   " datagram holds (" + std::to_string(maxFrame) + ")" };
        } else {
            for (Target const & t : o.targets)
                frames.push_back(generatedFrame(o, t.spec));
            seqAt = headerBytes(o.vlans.size());
        }
        unsigned long const count = o.countGiven ? o.count
                                  : o.capture.empty() ? 1 : frames.size();

        std::vector<Sender> senders;
        for (Target const & t : o.targets)
            senders.emplace_back(t, o);

        unsigned long sent = 0, dropped = 0;
        std::uint64_t const start = monotonicNs();
        double const period = o.rate ? 1e9 / double(o.rate) : 0.0;
        // Slot k leaves at its time, to group k mod n.
        auto send = [&](unsigned long k, std::string const & frame, int copies) {
            if (o.rate)
                waitUntil(start + std::uint64_t(double(k) * period));
            Sender & to = senders[k % senders.size()];
            for (int c = 0; c < copies; ++c, ++sent)
                if (!to.send(frame))
                    ++dropped;
        };
        if (!o.capture.empty()) {
            for (unsigned long k = 0; k < count; ++k)
                send(k, frames[k % frames.size()], 1);
        } else {
            Sequence const & q = o.seq;
            // One draw for each number of the run in its order, whatever else is asked,
            // so the seed alone decides which numbers are lost.
            std::mt19937_64 draws(q.seed);
            auto lost = [&] { return q.loss && draws() % lossScale < q.loss; };
            auto emit = [&](unsigned long k, std::uint64_t n, bool lose) {
                if (lose || listed(q.skip, n))
                    return;
                std::string & frame = frames[k % frames.size()];
                putSequence(frame, seqAt, q, n);
                send(k, frame, listed(q.dup, n) ? 2 : 1);
            };
            for (unsigned long k = 0; k < count; ++k) {
                std::uint64_t const n = (q.start + k) & q.max();
                bool const lose = lost();
                if (listed(q.swap, n) && k + 1 < count) {
                    bool const loseNext = lost();
                    emit(k, (n + 1) & q.max(), loseNext);
                    emit(k + 1, n, lose);
                    ++k;
                } else {
                    emit(k, n, lose);
                }
            }
        }
        if (o.verbose) {
            double const secs = double(monotonicNs() - start) / 1e9;
            char figures[64];
            std::cerr << "lurkit-feed: sent " << sent - dropped << " datagrams";
            if (dropped)
                std::cerr << " (" << dropped << " refused by the kernel)";
            std::snprintf(figures, sizeof figures, " in %.6f s", secs);
            std::cerr << figures;
            if (secs > 0) {
                std::snprintf(figures, sizeof figures, ", %.0f datagrams/s", double(sent) / secs);
                std::cerr << figures;
            }
            std::cerr << "\n";
        }
        return 0;
    }

}

int main(int argc, char ** argv)
{
    try {
        std::optional<Options> const o = parse(argc, argv);
        return o ? run(*o) : 0;
    } catch (BadArgument const & e) {
        std::cerr << "lurkit-feed: " << e.what() << "\n"
                  << "Try 'lurkit-feed --help' for more information.\n";
        return 2;
    } catch (Failure const & e) {
        std::cerr << "lurkit-feed: " << e.text << "\n";
        return 1;
    } catch (std::exception const & e) {
        std::cerr << "lurkit-feed: " << e.what() << "\n";
        return 1;
    }
}
