#ifndef LURKIT_GROUPWATCH_HPP
#define LURKIT_GROUPWATCH_HPP

// What the monitor keeps of each datagram of a group beside its record: the counters
// always; with their options, the mark of the kernel's drops just before it, the arrival-time
// line at the head of its record, and its frame in the group's pcap file.
//
// For one datagram: datagram() before its record is written, recorded() after, so that
// the mark, the time line and the record reach the file as one piece.

#include "Examples/Lurkit/PcapFile.hpp"
#include "Examples/Lurkit/Stats.hpp"

#include "Socket/DatagramBatch.hpp"

#include <ostream>

namespace lurkit {

    class GroupWatch
    {
    public:
        struct Options
        {
            bool markDrops = false;     ///< "Dropped: N datagrams" where the gap is
            bool timestamps = false;    ///< "Time: ..." at the head of every record
        };

        // pcap: where the frames go too, or null.
        GroupWatch(GroupConfig const & group, Options const & options, PcapFile * pcap);

        bool wantsTimes() const;        ///< the socket must give arrival times

        void datagram(vorn::DatagramBatch::Datagram const & d, std::ostream & os);
        void recorded(bool truncated);  ///< its record is written; whether it was cut short
        void dropsNow(int fd);          ///< reads the socket's drop counter between datagrams

        GroupStats const & stats() const;

    private:
        GroupStats stats_;
        Options options_;
        PcapFile * pcap_;
    };

}

#endif
