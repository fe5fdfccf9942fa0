#ifndef LURKIT_RECEIVE_SINK_HPP
#define LURKIT_RECEIVE_SINK_HPP

// The one way of a datagram through the monitor:
//
//   Group::readable()         a batch read into the run's one Intake
//     -> Group::take()        a Datagram: a view of the bytes, and what the kernel and the
//                             group's trackers said of it (arrival, drops, sender, sequence),
//                             counted in the group's GroupStats
//     -> each Sink of the group, in order: a RecordSink per record format
//                             the run picks (records/RecordFormat.hpp's table: text or
//                             JSON, pcap): the format's compact form copied into its file
//     -> the file's batch     rendered by their format on this thread while its file keeps
//                             up, else by the writer threads
//     -> a writer thread      writes the file: whole records only, at about 64 KiB or by
//                             the 100 ms timer, and counts them for their groups
//
// Where a new output goes: a new record format is one file and a row of the table
// (records/RecordFormat.hpp); anything else a new Sink, made in Monitor.cpp's makeSinks(). A sink that writes a file takes it from the run's FileSet when it is
// made (no file I/O then): the monitor opens every file of the run in phases (look at
// every path, open and lock every file, empty them unless --append), before any group is
// joined. A new fact about a datagram (its sender, a sequence gap) is a new field of
// Datagram, worked out once in Group::take() before any sink sees it.

#include "Utils/MicroTime.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace lurkit {

    // A sender of a group, as the group's tracker keeps it.
    struct Sender
    {
        std::string label;              ///< "ADDRESS:PORT", IPv6 "[ADDRESS]:PORT"; "other" past the limit
        std::size_t index = 0;          ///< in the order the group first saw them
    };

    // Sequence numbers never seen, revealed by one datagram (--seq).
    struct SeqGap
    {
        std::uint64_t missing = 0;      ///< 0: this datagram revealed no gap
        std::uint64_t first = 0;        ///< the first number missing
        std::uint64_t last = 0;         ///< the last number missing
    };

    // One datagram on its way: valid only while a sink's datagram() runs.
    struct Datagram
    {
        std::string_view bytes;         ///< the frame, as received
        timespec arrival = {};          ///< kernel's arrival time, or when it was read if none
        std::uint64_t dropsBefore = 0;  ///< datagrams the kernel dropped on the socket just before it
        std::uint32_t dropCounter = 0;  ///< the socket's running drop count it carried (0: none yet)
        bool cut = false;               ///< the frame ends inside a header
        Sender const * sender = nullptr;    ///< who sent it; null when nobody asked
        sockaddr const * from = nullptr;    ///< its sender's address as the system gave it, if any
        socklen_t fromLength = 0;           ///< of *from
        bool severalSenders = false;    ///< the group has had more than one sender so far
        bool newSender = false;         ///< the first datagram of its sender
        SeqGap gap;                     ///< with --seq: the gap just before it
    };

    // One output of one group.
    class Sink
    {
    public:
        virtual ~Sink();

        virtual void datagram(Datagram const & d) = 0;  ///< one more datagram of the group
        virtual void batch(unsigned n);     ///< n datagrams read at once, before they come one by one
        virtual void lastDrops(std::uint64_t n);    ///< at the end: dropped after the last datagram
        virtual void unreadAtStop(std::uint64_t n); ///< at the end: n queued at the stop, not read
        virtual void tick(vorn::MicroTime now);     ///< the alerts' timer
        // What the group must find out of each datagram for it; the group does so when
        // one of its sinks asks.
        virtual bool wantsTimes() const;    ///< needs Datagram::arrival from the kernel
        virtual bool wantsSenders() const;  ///< needs Datagram::sender
    };

}

#endif
