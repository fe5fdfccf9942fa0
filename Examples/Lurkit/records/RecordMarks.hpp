#ifndef LURKIT_RECORDS_RECORDMARKS_HPP
#define LURKIT_RECORDS_RECORDMARKS_HPP

// Lines a record file gets beside the records when asked for: the kernel's arrival time
// and the sender at the head of a record, and a mark where the kernel dropped datagrams or
// sequence numbers are missing.

#include "Examples/Lurkit/receive/Sink.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string_view>

namespace lurkit {

    inline constexpr std::size_t timeTextSize = 30;    ///< "2026-12-30T04:53:23.123456789Z"

    // t as "2026-12-30T04:53:23.123456789Z" at out, timeTextSize characters; returns their end.
    char * putTimeText(char * out, timespec const & t);

    // "Time: 2026-12-30T04:53:23.123456789Z\n": UTC, nanoseconds, for times from 1970 to 9999.
    void writeTimeLine(timespec const & t, std::ostream & os);

    // "Dropped: N datagrams\n\n" ("1 datagram"), between the records around the gap.
    void writeDropLine(std::uint64_t n, std::ostream & os);

    // "Unread at stop: N datagrams\n\n" ("1 datagram"), after the last record: what the
    // stop found queued and did not read.
    void writeUnreadLine(std::uint64_t n, std::ostream & os);

    // "Source: 10.0.0.1:5000\n", "Source: [2001:db8::1]:5000\n"
    void writeSourceLine(std::string_view sender, std::ostream & os);

    // "Missing: N datagrams (sequence A to B)\n\n" ("1 datagram"), before the record that
    // revealed the gap; " from ADDRESS:PORT" after the parenthesis unless from is empty.
    void writeMissingLine(SeqGap const & gap, std::string_view from, std::ostream & os);

}

#endif
