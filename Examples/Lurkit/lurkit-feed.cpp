// lurkit-feed: sends Ethernet frames to the monitor's groups, one datagram a frame:
// the frames of a capture file (pcap or pcapng, read with libpcap) or generated ones.
//
// Behaviour chosen here:
// - The capture is read whole before the first send, so reading never disturbs the pace.
//   A record shorter on file than on the wire is sent as captured.
// - Several groups take the datagrams in turn (frame k goes to group k mod n).
// - With a count larger than the capture the capture is sent again from its start.
// - Pacing is against CLOCK_MONOTONIC from the start time: datagram k leaves at
//   start + k / rate, not after a fixed gap, so a slow send is caught up on instead of
//   adding up. The feed sleeps while more than 200 us remain and spins for the rest.
// - A send the kernel refuses for lack of buffer space (a blocking socket does not
//   normally) is counted as dropped; any other failure ends the feed with status 1.

#include "Socket/INetAddressing.hpp"
#include "Socket/UDPSocketHandle.hpp"
#include "Utils/Exception.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pcap/pcap.h>
#include <string>
#include <time.h>
#include <vector>

#ifndef LURKIT_GROUP_PREFIX
#define LURKIT_GROUP_PREFIX "233.251.240"
#endif

namespace {

    char const usage[] =
        "usage: lurkit-feed [OPTION]... [CAPTURE]\n"
        "Sends each frame of CAPTURE (pcap or pcapng, Ethernet link type) as one UDP\n"
        "datagram to a multicast group; without CAPTURE, sends generated frames.\n"
        "\n"
        "  -g, --group GROUP    destination group: 1 or 2 (the monitor's groups, "
        LURKIT_GROUP_PREFIX ".1\n"
        "                       and .2), both, or a dotted quad; repeat it to send to\n"
        "                       several groups in turn (default: 1)\n"
        "  -p, --port PORT      destination port (default: 22344)\n"
        "  -r, --rate N         datagrams per second; 0 sends flat out (default: 0)\n"
        "  -c, --count N        datagrams to send; a capture is repeated to make up N\n"
        "                       (default: the capture once, or 1 generated frame)\n"
        "  -t, --ttl N          multicast time-to-live (default: 1)\n"
        "      --no-loop        do not loop the datagrams back to this host\n"
        "  -i, --iface NAME     send through interface NAME\n"
        "  -s, --size N         generated frames: bytes a frame, headers included\n"
        "                       (default: 64)\n"
        "  -e, --ethertype T    generated frames: the innermost ethertype, hex or\n"
        "                       decimal (default: 0x88b5)\n"
        "      --vlan ID        generated frames: add an 802.1Q tag (0 to 4095);\n"
        "                       give it twice for two stacked tags\n"
        "  -v, --verbose        print how many datagrams were sent, and how fast\n"
        "  -h, --help           print this text\n"
        "\n"
        "A generated frame goes to the group's multicast MAC address and carries its\n"
        "sequence number (32 bits, big-endian) at the start of the payload.\n"
        "Exit status: 0 when everything was sent, 1 on an error, 2 on bad usage.\n";

    struct Options
    {
        std::vector<std::string> groups;
        unsigned port = 22344;
        unsigned long rate = 0;
        unsigned long count = 0;
        bool countGiven = false;
        unsigned ttl = 1;
        bool loop = true;
        std::string iface;
        unsigned long size = 64;
        unsigned ethertype = 0x88b5;
        std::vector<unsigned> vlans;
        bool verbose = false;
        std::string capture;
    };

    struct UsageError
    {
        std::string text;
    };

    unsigned long number(std::string const & option, std::string const & text,
                         unsigned long max)
    {
        char * end = nullptr;
        errno = 0;
        unsigned long const value = std::strtoul(text.c_str(), &end, 0);
        if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > max)
            throw UsageError{ option + ": not a number from 0 to " + std::to_string(max)
                              + ": '" + text + "'" };
        return value;
    }

    std::string groupAddress(std::string const & group)
    {
        if (group == "1" || group == "2")
            return LURKIT_GROUP_PREFIX "." + group;
        return group;
    }

    Options parse(int argc, char ** argv)
    {
        Options o;
        for (int k = 1; k < argc; ++k) {
            std::string arg = argv[k];
            std::string value;
            bool hasValue = false;
            if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
                std::size_t eq = arg.find('=');
                if (eq != std::string::npos) {
                    value = arg.substr(eq + 1);
                    arg.erase(eq);
                    hasValue = true;
                }
            }
            auto takeValue = [&]() -> std::string {
                if (hasValue)
                    return value;
                if (k + 1 >= argc)
                    throw UsageError{ arg + ": needs a value" };
                return argv[++k];
            };
            auto isFlag = [&](char const * shortName, char const * longName) {
                if (arg != longName && (!shortName || arg != shortName))
                    return false;
                if (hasValue)
                    throw UsageError{ arg + ": takes no value" };
                return true;
            };
            if (isFlag("-h", "--help")) {
                std::cout << usage;
                std::exit(0);
            } else if (arg == "-g" || arg == "--group") {
                std::string g = takeValue();
                if (g == "both") {
                    o.groups.push_back(groupAddress("1"));
                    o.groups.push_back(groupAddress("2"));
                } else {
                    o.groups.push_back(groupAddress(g));
                }
            } else if (arg == "-p" || arg == "--port") {
                o.port = number(arg, takeValue(), 65535);
            } else if (arg == "-r" || arg == "--rate") {
                o.rate = number(arg, takeValue(), 100000000);
            } else if (arg == "-c" || arg == "--count") {
                o.count = number(arg, takeValue(), ~0ul);
                o.countGiven = true;
            } else if (arg == "-t" || arg == "--ttl") {
                o.ttl = number(arg, takeValue(), 255);
            } else if (isFlag(nullptr, "--no-loop")) {
                o.loop = false;
            } else if (arg == "-i" || arg == "--iface") {
                o.iface = takeValue();
            } else if (arg == "-s" || arg == "--size") {
                o.size = number(arg, takeValue(), 65507);
            } else if (arg == "-e" || arg == "--ethertype") {
                o.ethertype = number(arg, takeValue(), 0xffff);
            } else if (arg == "--vlan") {
                if (o.vlans.size() == 2)
                    throw UsageError{ "--vlan: at most two tags" };
                o.vlans.push_back(number(arg, takeValue(), 4095));
            } else if (isFlag("-v", "--verbose")) {
                o.verbose = true;
            } else if (arg.size() > 1 && arg[0] == '-') {
                throw UsageError{ "unknown option '" + arg + "'" };
            } else if (!o.capture.empty()) {
                throw UsageError{ "more than one capture file given" };
            } else {
                o.capture = arg;
            }
        }
        if (o.groups.empty())
            o.groups.push_back(groupAddress("1"));
        if (!o.capture.empty() && (o.vlans.size() || o.size != 64 || o.ethertype != 0x88b5))
            throw UsageError{ "--size, --ethertype and --vlan are for generated frames,"
                              " not a capture" };
        std::size_t const headers = 14 + 4 * o.vlans.size();
        if (o.capture.empty() && o.size < headers)
            throw UsageError{ "--size: a frame needs at least " + std::to_string(headers)
                              + " bytes for its headers" };
        return o;
    }

    // Fails with a message for the user, status 1.
    struct Failure
    {
        std::string text;
    };

    std::vector<std::string> readCapture(std::string const & path)
    {
        char errbuf[PCAP_ERRBUF_SIZE] = "";
        pcap_t * pcap = pcap_open_offline(path.c_str(), errbuf);
        if (!pcap)
            throw Failure{ "cannot read capture: " + std::string(errbuf) };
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

    // The frame template for generated frames; the sequence number goes in per send.
    std::string generatedFrame(Options const & o, std::string const & group)
    {
        std::string f(o.size, '\0');
        in_addr a;
        if (inet_aton(group.c_str(), &a) == 0)
            throw Failure{ "invalid group address '" + group + "'" };
        unsigned long const h = ntohl(a.s_addr);
        unsigned char const head[12] = { 0x01, 0x00, 0x5e, (unsigned char)((h >> 16) & 0x7f),
                                         (unsigned char)(h >> 8), (unsigned char)h,
                                         0x02, 0x00, 0x00, 0x00, 0x00, 0x01 };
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

    void putSequence(std::string & frame, std::size_t at, unsigned long seq)
    {
        for (unsigned k = 0; k < 4 && at + k < frame.size(); ++k)
            frame[at + k] = char(seq >> (24 - 8 * k));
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

    int run(Options const & o)
    {
        std::vector<vorn::INet4Address> targets;
        for (auto const & g : o.groups) {
            try {
                targets.emplace_back(g, o.port);
            } catch (std::exception const &) {
                throw Failure{ "invalid group address '" + g + "'" };
            }
        }

        std::vector<std::string> frames;
        std::size_t seqAt = 0;
        if (!o.capture.empty()) {
            frames = readCapture(o.capture);
            if (frames.empty() && (!o.countGiven || o.count > 0))
                throw Failure{ o.capture + ": the capture holds no frame" };
        } else {
            for (auto const & g : o.groups)
                frames.push_back(generatedFrame(o, g));
            seqAt = 14 + 4 * o.vlans.size();
        }
        unsigned long const count = o.countGiven ? o.count
                                  : o.capture.empty() ? 1 : frames.size();

        vorn::UDPv4ClientSocketHandle sock;
        sock.protocol().mcTTL(o.ttl);
        sock.protocol().mcLoop(o.loop);
        if (!o.iface.empty())
            sock.protocol().mcIface(o.iface);

        unsigned long dropped = 0;
        std::uint64_t const start = monotonicNs();
        double const period = o.rate ? 1e9 / double(o.rate) : 0.0;
        for (unsigned long k = 0; k < count; ++k) {
            if (o.rate)
                waitUntil(start + std::uint64_t(double(k) * period));
            std::size_t const g = k % targets.size();
            std::string & frame = frames[o.capture.empty() ? g : k % frames.size()];
            if (o.capture.empty())
                putSequence(frame, seqAt, k);
            try {
                sock.writeto(targets[g], frame.data(), frame.size());
            } catch (vorn::SystemException const & e) {
                if (e.err != ENOBUFS)
                    throw;
                ++dropped;
            }
        }
        if (o.verbose) {
            double const secs = double(monotonicNs() - start) / 1e9;
            std::cerr << "lurkit-feed: sent " << count - dropped << " datagrams";
            if (dropped)
                std::cerr << " (" << dropped << " refused by the kernel)";
            std::cerr << " in " << secs << " s";
            if (secs > 0)
                std::cerr << ", " << double(count) / secs << " datagrams/s";
            std::cerr << "\n";
        }
        return 0;
    }

}

int main(int argc, char ** argv)
{
    try {
        return run(parse(argc, argv));
    } catch (UsageError const & e) {
        std::cerr << "lurkit-feed: " << e.text << "\n"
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
