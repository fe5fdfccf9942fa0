/*
 * Reads the two system clocks and folds seconds and fraction into one microsecond count.
 */
#include "Utils/MicroTime.hpp"
#include "Utils/Exception.hpp"

#include <cerrno>
#include <ctime>
#include <sys/time.h>

vorn::MicroTime vorn::now()
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) < 0)
        throw SystemException(errno);
    // Widened before multiplying, so a 32-bit time_t cannot overflow the product.
    return MicroTime(std::int64_t(tv.tv_sec) * 1000000 + std::int64_t(tv.tv_usec));
}

vorn::MicroTime vorn::monotonicNow()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) < 0)
        throw SystemException(errno);
    // Division drops the remainder: 1 s and 2999 ns give 1000002.
    return MicroTime(std::int64_t(ts.tv_sec) * 1000000 + std::int64_t(ts.tv_nsec) / 1000);
}
