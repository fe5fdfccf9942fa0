/*
 * Reads each clock directly just before calling the function under test, whose result must then
 * lie less than a second later.
 */
#include "Utils/MicroTime.hpp"

#include <gtest/gtest.h>
#include <ctime>
#include <sys/time.h>

TEST(MicroTime, IsTheWallClockInMicroseconds)
{
    struct timeval before;
    gettimeofday(&before, nullptr);
    vorn::MicroTime t = vorn::now();
    vorn::MicroTime b = vorn::MicroTime(before.tv_sec) * 1000000 + before.tv_usec;
    EXPECT_GE(t, b);
    EXPECT_LT(t - b, 1000000u);
    EXPECT_GE(vorn::now(), t);
}

TEST(MicroTime, MonotonicIsClockMonotonicInMicroseconds)
{
    struct timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    vorn::MicroTime t = vorn::monotonicNow();
    // Truncates to whole microseconds as monotonicNow() does, so rounding cannot put b above t.
    vorn::MicroTime b = vorn::MicroTime(before.tv_sec) * 1000000 + before.tv_nsec / 1000;
    EXPECT_GE(t, b);
    EXPECT_LT(t - b, 1000000u);
    EXPECT_GE(vorn::monotonicNow(), t);
}
