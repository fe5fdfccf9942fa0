#ifndef LURKIT_SINK_HPP
#define LURKIT_SINK_HPP

// The one way of a datagram through the monitor:
//
//   Group::readable()         a batch read into the run's one Intake
//     -> Group::take()        a Datagram: a view of the bytes, and what the kernel and the
//                             group's trackers said of it (arrival, drops, sender, sequence)
//     -> each Sink of the group, in order: counters, records (text or JSON), pcap
//     -> their files          whole records only, written out at 64 KiB or by the 100 ms timer
//
// Where a new output goes: a new Sink, made in Monitor.cpp's makeSinks() for the option
// that asks for it. A sink that writes a file takes it from the run's FileSet when it is
// made (no file I/O then): the monitor opens every file of the run in phases (look at
// every path, open and lock every file, empty them unless --append), before any group is
// joined. A new fact about a datagram (its sender, a sequence gap) is a new field of
// Datagram, worked out once in Group::take() before any sink sees it.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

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
        bool severalSenders = false;    ///< the group has had more than one sender so far
        SeqGap gap;                     ///< with --seq: the gap just before it
    };

    // One output of one group.
    class Sink
    {
    public:
        virtual ~Sink();

        virtual void datagram(Datagram const & d) = 0;  ///< one more datagram of the group
        virtual void lastDrops(std::uint64_t n);    ///< at the end: dropped after the last datagram
        virtual void unreadAtStop(std::uint64_t n); ///< at the end: n queued at the stop, not read
        // What a sink holds of its own, beside what the run's files (FileSet) do for
        // every file: nothing, for a sink that writes straight into its OutputFile.
        virtual void flush();           ///< with the files' flush timer: give the file what is whole
        virtual void reopen();          ///< SIGHUP, before the files are opened afresh
        virtual void close();           ///< the end of the run, before the files are closed
        virtual bool wantsTimes() const;    ///< needs Datagram::arrival from the kernel
    };

}

#endif
