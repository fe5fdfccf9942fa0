#ifndef LURKIT_CONFIG_HPP
#define LURKIT_CONFIG_HPP

// What one run of the monitor does: the groups it joins and where their records go.
// defaultConfig() is the monitor started without arguments.

#include <string>
#include <vector>

namespace lurkit {

    inline constexpr unsigned defaultPort = 22344;     ///< of both programs and their tests
    inline constexpr unsigned maxGroups = 64;

    // One group and its record file.
    struct GroupConfig
    {
        std::string group;              ///< the group's address, dotted quad or IPv6 text
        std::string source;             ///< the one sender of a source-specific join; "" for any
        unsigned port = 0;              ///< UDP port
        std::string file;               ///< record file name, without directory
        std::string iface;              ///< Config::iface, for the group's own join
        bool shared = false;            ///< another group of the run binds the same address and port

        bool ipv6() const { return group.find(':') != std::string::npos; }
    };

    struct Config
    {
        std::vector<GroupConfig> groups;
        std::string iface;              ///< interface to join on; "" lets the routing table pick
        std::string dir;                ///< directory of the record files; "" the working one
        bool append = false;            ///< keep what the record files hold
        unsigned rcvbuf = 0;            ///< receive buffer to ask for; 0 keeps the kernel's

        // What the monitor tells beside the records; all off without arguments.
        bool stats = false;             ///< the counters on stderr at exit
        bool markDrops = false;         ///< a line in the file where the kernel dropped datagrams
        unsigned status = 0;            ///< seconds between status showings; 0 for none
        bool timestamps = false;        ///< each record headed by its arrival time
        bool pcap = false;              ///< the frames also to <file base>.pcap
        std::string metrics;            ///< metrics file; "" for none
        unsigned metricsInterval = 10;  ///< seconds between metrics files
        bool check = false;             ///< only look for what stands in the way, join nothing
    };

    Config defaultConfig();             ///< the build's two groups, as without arguments
    std::string defaultGroup(unsigned n);   ///< the build's group 1 or 2

}

#endif
