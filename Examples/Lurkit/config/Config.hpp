#ifndef LURKIT_CONFIG_CONFIG_HPP
#define LURKIT_CONFIG_CONFIG_HPP

// What one run of the monitor does: the groups it joins, where their records go and what
// it tells beside them. Every argument is parsed once, into these types; nothing later
// reads text again. defaultConfig() is the monitor started without arguments.

#include "Socket/INetAddressing.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lurkit {

    inline constexpr unsigned defaultPort = 22344;     ///< of both programs and their tests

    // One group and its files.
    struct GroupConfig
    {
        std::string group;              ///< the group's address, canonical text
        std::string source;             ///< the one sender of a source-specific join; "" for any
        bool ipv6 = false;              ///< of which family group and source are
        unsigned port = 0;              ///< UDP port
        std::string name;               ///< base of its file names, without directory or extension
        std::string iface;              ///< interface to join on; "" lets the routing table pick
        unsigned ifindex = 0;           ///< iface's index once checkConfig has looked; 0 for none
        bool ownIface = false;          ///< iface came with the group (GROUP%IFACE), not from -i
        bool shared = false;            ///< another group of the run binds the same address and port

        // The same addresses typed, for binding and joining (setAddresses fills them).
        vorn::INet4Address group4;      ///< IPv4: the group and port
        vorn::INet4Address source4;     ///< IPv4: the source, port 0; 0.0.0.0:0 for any
        vorn::INet6Address group6;      ///< IPv6: the group
        vorn::INet6Address source6;     ///< IPv6: the source; :: for any

        std::string label() const;      ///< "233.251.240.1:22344", "S@G:P", "[G6]:P", "G:P%I"
        void setAddresses();            ///< group4/6 and source4/6 from group, source, ipv6, port
    };

    // Where a sequence number sits in each datagram (--seq).
    struct SeqField
    {
        bool on = false;
        unsigned offset = 0;            ///< of its first byte; the datagram's first byte is 0
        unsigned width = 4;             ///< bytes: 1, 2, 4 or 8
        bool bigEndian = true;
    };

    enum class Format { text, json, none };

    struct Config
    {
        std::vector<GroupConfig> groups;
        std::string iface;              ///< -i; each group's own iface is what it joins on
        std::string dir;                ///< directory of the files; "" the working one
        bool append = false;            ///< keep what the files hold
        unsigned rcvbuf = 0;            ///< receive buffer to ask for; 0 keeps the kernel's
        bool reuse = false;             ///< SO_REUSEADDR and SO_REUSEPORT on every group socket

        // The records.
        Format format = Format::text;
        bool toStdout = false;          ///< records to standard output instead of files
        bool lineBuffered = false;      ///< each record written at once
        unsigned snaplen = 0;           ///< bytes of a frame dumped at most; 0 for all
        bool timestamps = false;        ///< each record headed by its arrival time
        bool showSource = false;        ///< each record headed by its sender
        bool markDrops = false;         ///< a line in the file where the kernel dropped datagrams
        bool markGaps = false;          ///< a line in the file where sequence numbers are missing
        SeqField seq;
        bool pcap = false;              ///< the frames also to <name>.pcap
        bool raw = false;               ///< each datagram a plain UDP payload, not an Ethernet frame

        // When the run ends by itself; 0 for never.
        std::uint64_t count = 0;        ///< after this many datagrams in all
        double duration = 0;            ///< after this many seconds

        // What the monitor tells beside the records; all off without arguments.
        bool stats = false;             ///< the counters on stderr at exit
        double status = 0;              ///< seconds between status showings; 0 for none
        double silence = 10;            ///< seconds without a datagram until a group is silent
        bool alerts = false;            ///< a line on stderr when a group goes silent, comes back...
        std::string metrics;            ///< metrics file; "" for none
        unsigned metricsInterval = 10;  ///< seconds between metrics files
        std::vector<std::pair<std::string, std::string>> metricsLabels;  ///< on every series
        std::string metricsListen;      ///< "ADDRESS:PORT" to serve /metrics on; "" for none
        bool check = false;             ///< only look for what stands in the way, join nothing

        // The path of a group's file with the given extension (".txt", ".pcap", ".jsonl").
        std::string path(GroupConfig const & group, std::string_view extension) const;
    };

    Config defaultConfig();             ///< the build's two groups, as without arguments
    std::string defaultGroup(unsigned n);   ///< the build's group 1 or 2

}

#endif
