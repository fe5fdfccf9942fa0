#ifndef VORN_UTILS_MICROTIME_HPP
#define VORN_UTILS_MICROTIME_HPP

#include <cstdint>

namespace vorn {

    // Microseconds since the Unix epoch, on the wall clock.
    typedef std::uint64_t MicroTime;

    // The current time of day; throws SystemException when the clock cannot be read.
    MicroTime now();

}

#endif
