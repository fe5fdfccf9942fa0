#ifndef VORN_UTILS_MICROTIME_HPP
#define VORN_UTILS_MICROTIME_HPP

#include <cstdint>

namespace vorn {

    // A count of microseconds: since the Unix epoch from now(), since an unspecified
    // start from monotonicNow().
    typedef std::uint64_t MicroTime;

    // The current time of day; throws SystemException when the clock cannot be read.
    MicroTime now();

    // CLOCK_MONOTONIC, which setting the time of day does not move: the clock for
    // deadlines and intervals. Throws SystemException when the clock cannot be read.
    MicroTime monotonicNow();

}

#endif
