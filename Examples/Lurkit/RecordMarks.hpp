#ifndef LURKIT_RECORDMARKS_HPP
#define LURKIT_RECORDMARKS_HPP

// Lines a record file gets beside the records when asked for: the kernel's arrival time
// at the head of a record, and a mark where the kernel dropped datagrams.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>

namespace lurkit {

    inline constexpr std::size_t timeTextSize = 30;    ///< "2026-12-30T04:53:23.123456789Z"

    // t as "2026-12-30T04:53:23.123456789Z" at out, timeTextSize characters; returns their end.
    char * putTimeText(char * out, timespec const & t);

    // "Time: 2026-12-30T04:53:23.123456789Z\n": UTC, nanoseconds, for times from 1970 to 9999.
    void writeTimeLine(timespec const & t, std::ostream & os);

    // "Dropped: N datagrams\n\n" ("1 datagram"), between the records around the gap.
    void writeDropLine(std::uint64_t n, std::ostream & os);

}

#endif
