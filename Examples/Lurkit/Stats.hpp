#ifndef LURKIT_STATS_HPP
#define LURKIT_STATS_HPP

// What each group's socket brought and what the kernel dropped for it.
//
// The kernel's drop counter (SO_RXQ_OVFL) is a 32-bit running count: each datagram carries
// the count at the time it was queued, so the drops after the last datagram show only in a
// reading taken afterwards (socketDrops()). Both kinds of reading feed one total; only the
// ones carried by datagrams say where in the stream the gap is.

#include "Examples/Lurkit/Config.hpp"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace lurkit {

    // Counts since the monitor started, for one group.
    struct GroupCounts
    {
        std::uint64_t datagrams = 0;    ///< datagrams read from the socket
        std::uint64_t records = 0;      ///< records written
        std::uint64_t truncated = 0;    ///< records of a frame cut short inside a header
        std::uint64_t bytes = 0;        ///< bytes of the frames, as received
        std::uint64_t drops = 0;        ///< datagrams the kernel dropped on this socket
    };

    // A wrapping 32-bit running count as a 64-bit one. A reading behind the last one (an
    // older datagram's, or none at all, read as 0) changes nothing.
    class RunningCount
    {
    public:
        std::uint64_t advance(std::uint32_t reading);  ///< returns the rise since the last
        std::uint64_t total() const;                    ///< the count, unwrapped

    private:
        std::uint32_t last_ = 0;
        std::uint64_t total_ = 0;
    };

    class GroupStats
    {
    public:
        explicit GroupStats(GroupConfig const & group);

        std::string const & label() const;      ///< "233.251.240.1:22344", "S@G:P", "[G6]:P"
        GroupConfig const & group() const;      ///< the group counted

        // One datagram of the given size, with the drop count it carried (0: none).
        // Returns the drops since the datagram before it: the gap just before this one.
        std::uint64_t datagram(std::size_t bytes, std::uint32_t dropCount);
        void recorded(bool truncated);          ///< its record, and whether it was cut short
        void dropsNow(std::uint32_t dropCount); ///< a reading of the counter between datagrams

        GroupCounts const & counts() const;

    private:
        GroupConfig group_;
        std::string label_;
        RunningCount carried_;                  // as the datagrams carried it
        RunningCount latest_;                   // every reading
        GroupCounts counts_;
    };

    // "LABEL: N datagrams received, N recorded, N truncated, N dropped by kernel\n"
    void writeStatsLine(GroupStats const & stats, std::ostream & os);

    // The socket's drop counter now (SO_MEMINFO); throws SystemException.
    std::uint32_t socketDrops(int fd);

}

#endif
