#include "Utils/MicroTime.hpp"

#include <gtest/gtest.h>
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
