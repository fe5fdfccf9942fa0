#ifndef LURKIT_RECEIVE_STATS_HPP
#define LURKIT_RECEIVE_STATS_HPP

// What each group's socket brought and what the kernel dropped for it; per sender, what
// each sent; the times between datagrams; with --seq, what the sequence numbers told.
//
// The kernel's drop counter (SO_RXQ_OVFL) is a 32-bit running count: each datagram carries
// the count at the time it was queued, so the drops after the last datagram show only in a
// reading taken afterwards (socketDrops()). Both kinds of reading feed one total; only the
// ones carried by datagrams say where in the stream the gap is.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/receive/Sequence.hpp"
#include "Examples/Lurkit/receive/Sink.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lurkit {

    // Upper bounds, in seconds, of the inter-arrival histogram's buckets (+Inf after them).
    inline constexpr double interarrivalBounds[] = { 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1, 10 };
    inline constexpr std::size_t interarrivalBuckets = std::size(interarrivalBounds) + 1;

    // Time between a group's datagrams, by their arrival times; a gap on a bound is in its
    // bucket, and one made negative by the clock set back counts as 0.
    struct Interarrival
    {
        std::uint64_t buckets[interarrivalBuckets] = {};   ///< per bucket, not cumulative
        std::uint64_t count = 0;        ///< gaps measured: datagrams after the first
        double sum = 0;                 ///< seconds, all gaps together
    };

    // Counts since the monitor started, for one group.
    struct GroupCounts
    {
        std::uint64_t datagrams = 0;    ///< datagrams read from the socket
        std::uint64_t records = 0;      ///< records written
        std::uint64_t truncated = 0;    ///< records of a frame cut short inside a header
        std::uint64_t bytes = 0;        ///< bytes of the frames, as received
        std::uint64_t drops = 0;        ///< datagrams the kernel dropped on this socket
        std::uint64_t unread = 0;       ///< datagrams a stop found queued, counted, not recorded
        SeqCounts seq;                  ///< with --seq
        timespec lastArrival = {};      ///< of the latest datagram; 0 before the first
        Interarrival interarrival;
    };

    // One sender of a group; at most maxSenders a group, the later ones as one "other".
    struct SenderCounts
    {
        std::string label;              ///< "ADDRESS:PORT", "[ADDRESS]:PORT", or "other"
        std::uint64_t datagrams = 0;
        std::uint64_t bytes = 0;
        SeqCounts seq;
    };

    inline constexpr std::size_t maxSenders = 64;

    // A wrapping 32-bit running count as a 64-bit one. A reading behind the last one (an
    // older datagram's, or none at all, read as 0) changes nothing.
    class RunningCount
    {
    public:
        std::uint64_t advance(std::uint32_t reading);  ///< returns the rise since the last
        std::uint64_t total() const;                    ///< the count, unwrapped
        void restart();                                 ///< the next reading counts from 0

    private:
        std::uint32_t last_ = 0;
        std::uint64_t total_ = 0;
    };

    // What the counters need to know of each datagram: its arrival time for the
    // inter-arrival figures (read by the status line and the metrics), its sender for the
    // per-sender counts (the metrics, --seq).
    struct CountsNeed
    {
        bool times = false;
        bool senders = false;
    };
    CountsNeed countsNeed(Config const & config);

    // The counts of one group. Their one writer on a run: count() for each datagram, before
    // any output sees it; settle() before each report; at the end unreadAtStop() and the
    // last carried() reading. A new counter is one more line in count() or settle(). The
    // single steps below are what those are made of.
    class GroupStats
    {
    public:
        // seq: where the sequence numbers are; off for none.
        explicit GroupStats(GroupConfig const & group, SeqField const & seq = SeqField());

        std::string const & label() const;      ///< "233.251.240.1:22344", "S@G:P", "[G6]:P"
        GroupConfig const & group() const;      ///< the group counted
        SeqField const & seq() const;           ///< where the sequence numbers are

        // A datagram counted: the drop count it carried (d.dropCounter), its sequence
        // number, its bytes, sender and arrival time, whether its frame was cut. Fills in
        // d.dropsBefore and d.gap, which the record's marks need.
        void count(Datagram & d);
        // Before a report: the socket's drop counter read now, and the records the group's
        // file has taken so far (none: the group has no record file).
        void settle(std::uint32_t dropCount, std::optional<std::uint64_t> records);

        // The drop count a datagram carried (0: none); returns the drops since the datagram
        // before it: the gap just before this one.
        std::uint64_t carried(std::uint32_t dropCount);
        // Its sequence number, read and tracked per sender ("other" not: it is many; null
        // when senders are not looked up); returns the gap it revealed. Nothing without --seq.
        SeqGap sequence(std::string_view bytes, Sender const * sender);
        // The datagram counted: its bytes, its arrival time (none when 0), its sender.
        void datagram(Datagram const & d);
        void truncatedFrame();                  ///< a frame cut short inside a header
        void recordsWritten(std::uint64_t n);   ///< the records its file has taken so far
        void dropsNow(std::uint32_t dropCount); ///< a reading of the counter between datagrams
        void unreadAtStop(std::uint64_t n);     ///< n datagrams a stop found queued
        void newCounter();                      ///< the readings come from a new socket's counter, from 0

        GroupCounts const & counts() const;
        std::vector<SenderCounts> const & senders() const;    ///< by Sender::index

        // The largest time between two datagrams since the last call, in seconds (0 for
        // none): the status line's, its one reader.
        double takeLargestGap() const;

    private:
        SenderCounts & sender(Sender const & s);
        void arrival(timespec const & t);

        GroupConfig group_;
        std::string label_;
        SeqField seq_;
        RunningCount carried_;                  // as the datagrams carried it
        RunningCount latest_;                   // every reading
        GroupCounts counts_;
        std::vector<SenderCounts> senders_;
        SenderCounts unnamed_;                  // the sender when none is given
        std::vector<SeqTracker> trackers_;      // by Sender::index, "other" not among them
        mutable double largestGap_ = 0;
    };

    // "LABEL: N datagrams received, N recorded, N truncated, N dropped by kernel", then
    // ", N unread at stop" when a stop found some queued, and with --seq ", N missing, N duplicate, N out of order"; then, once the group has had more than
    // one sender, a line "  from ADDRESS:PORT: N datagrams received" (and the same with
    // --seq) for each.
    void writeStatsLine(GroupStats const & stats, std::ostream & os);

    // The socket's drop counter now (SO_MEMINFO); throws SystemException.
    std::uint32_t socketDrops(int fd);

}

#endif
