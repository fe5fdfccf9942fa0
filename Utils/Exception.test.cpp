/*
 * Checks the message format, the public fields and copying of SystemException.
 */
#include "Utils/Exception.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

TEST(SystemException, MessageIsNumberAndSystemText)
{
    vorn::SystemException e(EBADF);
    EXPECT_EQ(std::string(e.what()), std::string("(9) ") + std::strerror(9));
    EXPECT_EQ(e.err, 9);
    EXPECT_EQ(e.where, nullptr);
}

TEST(SystemException, LocationPrecedesTheSameMessage)
{
    vorn::SystemException plain(ENOTCONN);
    vorn::SystemException located("shutdown", ENOTCONN);
    // Comparing with plain.what() ties the two constructors together: a location may only add a
    // prefix.
    EXPECT_EQ(std::string(located.what()), std::string("shutdown: ") + plain.what());
    EXPECT_STREQ(located.where, "shutdown");
}

TEST(SystemException, CopiesCarryTheMessage)
{
    vorn::SystemException e(EINTR);
    vorn::SystemException c(e);
    // Compares text, not pointers, since each copy owns its buffer_.
    EXPECT_STREQ(c.what(), e.what());
    EXPECT_EQ(c.err, EINTR);
}
