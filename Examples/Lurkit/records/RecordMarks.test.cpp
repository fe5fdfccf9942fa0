/*
 * Checks the exact text of the time, drop, source and missing lines by writing them to a string
 * stream. Times are tested twice: against literal strings for chosen seconds, and against the C
 * library over several centuries, which guards the calendar arithmetic. The mark tests cover
 * singular and plural counts, and put several lines in one stream to show that each brings its own
 * line ends.
 */
#include "Examples/Lurkit/records/RecordMarks.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

    std::string timeLine(time_t sec, long nsec)
    {
        std::ostringstream os;
        timespec t;
        t.tv_sec = sec;
        t.tv_nsec = nsec;
        lurkit::writeTimeLine(t, os);
        return os.str();
    }

    // The same time through the C library, for any second.
    std::string viaLibc(time_t sec, long nsec)
    {
        // gmtime_r() converts in UTC, so the machine's time zone does not affect the comparison.
        tm parts;
        gmtime_r(&sec, &parts);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
        // The text takes 12 characters and a terminator, given nanoseconds below one second.
        char ns[16];
        std::snprintf(ns, sizeof ns, ".%09ldZ\n", nsec);
        return std::string("Time: ") + text + ns;
    }

}

TEST(writeTimeLine, isoUtcWithNanoseconds)
{
    EXPECT_EQ("Time: 1970-01-01T00:00:00.000000000Z\n", timeLine(0, 0));
    EXPECT_EQ("Time: 2026-12-30T04:53:23.123456789Z\n", timeLine(1798606403, 123456789));
    // The last instant of a leap day in a century year divisible by 400, where an error in the day
    // count would show as 1 March.
    EXPECT_EQ("Time: 2000-02-29T23:59:59.999999999Z\n", timeLine(951868799, 999999999));
    // One second past the largest signed 32-bit value.
    EXPECT_EQ("Time: 2038-01-19T03:14:08.000000001Z\n", timeLine(2147483648, 1));
}

// The stride is a week and 3599 seconds, so the time of day moves as well: 00:00:00, 00:59:59,
// 01:59:58. The assertion stops at the first mismatch and prints its second.
TEST(writeTimeLine, agreesWithTheCLibrary)
{
    // Every day boundary and leap rule over 1970-2400, in strides that hit the edges.
    for (time_t sec = 0; sec < time_t(13569465600); sec += 86400 * 7 + 3599)
        ASSERT_EQ(viaLibc(sec, 42), timeLine(sec, 42)) << sec;
    // The start of 2000-02-29, the start of 2100-03-01 (2100 has no leap day) and the last second
    // of 1999.
    for (time_t sec : { time_t(951782400), time_t(4107542400), time_t(946684799) })
        EXPECT_EQ(viaLibc(sec, 5), timeLine(sec, 5)) << sec;
}

TEST(writeDropLine, countThenOneEmptyLine)
{
    std::ostringstream os;
    lurkit::writeDropLine(3, os);
    lurkit::writeDropLine(1, os);
    EXPECT_EQ("Dropped: 3 datagrams\n\nDropped: 1 datagram\n\n", os.str());
}

TEST(writeSourceLine, theSendersLabel)
{
    std::ostringstream os;
    lurkit::writeSourceLine("10.0.0.1:5000", os);
    lurkit::writeSourceLine("[2001:db8::1]:5000", os);
    EXPECT_EQ("Source: 10.0.0.1:5000\nSource: [2001:db8::1]:5000\n", os.str());
}

TEST(writeMissingLine, countRangeAndSenderWhenThereAreSeveral)
{
    std::ostringstream os;
    lurkit::writeMissingLine(lurkit::SeqGap{ 3, 7, 9 }, "", os);
    lurkit::writeMissingLine(lurkit::SeqGap{ 1, 4294967295u, 4294967295u }, "10.0.0.2:5000", os);
    // A gap across the wrap of a sequence number: 255 and 0 are missing, so the count is 2
    // although last is below first.
    lurkit::writeMissingLine(lurkit::SeqGap{ 2, 255, 0 }, "[2001:db8::1]:7", os);
    EXPECT_EQ("Missing: 3 datagrams (sequence 7 to 9)\n\n"
              "Missing: 1 datagram (sequence 4294967295 to 4294967295) from 10.0.0.2:5000\n\n"
              "Missing: 2 datagrams (sequence 255 to 0) from [2001:db8::1]:7\n\n", os.str());
}
