/*
 * Turns arrival times, senders, drop counts and sequence gaps into the text lines that accompany
 * records. A time is computed with integer arithmetic and laid over a fixed-width pattern, which
 * writeTimeLine() wraps in its label; the other lines are streamed directly. Time and source lines
 * end with one newline because a record follows them, while the marks end with an empty line of
 * their own.
 */
#include "Examples/Lurkit/records/RecordMarks.hpp"

#include <cstring>

namespace {

    // Writes v as exactly n decimal digits ending at p, leading zeros included.
    void digits(char * p, std::uint64_t v, int n)
    {
        // Filled from the right: 42 with n = 5 gives 00042. A value with more than n digits loses
        // its leading ones.
        for (int i = 0; i < n; ++i, v /= 10)
            *--p = char('0' + v % 10);
    }

}

char * lurkit::putTimeText(char * out, timespec const & t)
{
    // Days to civil date in the proleptic Gregorian calendar (eras of 400 years), so that
    // no time zone or locale can come in.
    std::int64_t const secs = t.tv_sec < 0 ? 0 : t.tv_sec;
    std::int64_t const days = secs / 86400;
    std::int64_t const daySecs = secs % 86400;
    // Counts days from 1 March of year 0, so that a leap day falls at the end of its year.
    std::int64_t const z = days + 719468;
    std::int64_t const era = z / 146097;
    std::int64_t const doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. For 2000-02-29, doe is 146096 and the sum is
    // 146096 - 100 + 4 - 1 = 145999, giving year 399; without the last term it would reach 400.
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    // (153 * mp + 2) / 5 is the day on which month mp starts, counted from March: 0, 31, 61. With
    // doy 365 and mp 11 it is 337, so the day is 29.
    std::int64_t const day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t const month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a March-based year, so they belong to the next civil one: 399 +
    // 1600 + 1 = 2000.
    std::int64_t const year = yoe + era * 400 + (month <= 2);

    static char const pattern[] = "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ";
    static_assert(sizeof pattern - 1 == timeTextSize);
    std::memcpy(out, pattern, timeTextSize);
    digits(out + 4, std::uint64_t(year), 4);
    digits(out + 7, std::uint64_t(month), 2);
    digits(out + 10, std::uint64_t(day), 2);
    digits(out + 13, std::uint64_t(daySecs / 3600), 2);
    digits(out + 16, std::uint64_t(daySecs / 60 % 60), 2);
    digits(out + 19, std::uint64_t(daySecs % 60), 2);
    // Nanoseconds of a full second or more wrap without a carry into the seconds.
    digits(out + 29, std::uint64_t(t.tv_nsec < 0 ? 0 : t.tv_nsec % 1000000000), 9);
    return out + timeTextSize;
}

void lurkit::writeTimeLine(timespec const & t, std::ostream & os)
{
    char line[] = "Time: YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ\n";
    putTimeText(line + 6, t);
    os.write(line, sizeof line - 1);
}

void lurkit::writeDropLine(std::uint64_t n, std::ostream & os)
{
    os << "Dropped: " << n << (n == 1 ? " datagram\n\n" : " datagrams\n\n");
}

void lurkit::writeUnreadLine(std::uint64_t n, std::ostream & os)
{
    os << "Unread at stop: " << n << (n == 1 ? " datagram\n\n" : " datagrams\n\n");
}

void lurkit::writeSourceLine(std::string_view sender, std::ostream & os)
{
    os << "Source: " << sender << "\n";
}

void lurkit::writeMissingLine(SeqGap const & gap, std::string_view from, std::ostream & os)
{
    // The count is taken from the gap, not worked out from its ends, so a range that wraps, such
    // as 255 to 0, still reads as 2 datagrams.
    os << "Missing: " << gap.missing << (gap.missing == 1 ? " datagram" : " datagrams")
       << " (sequence " << gap.first << " to " << gap.last << ")";
    if (!from.empty())
        os << " from " << from;
    os << "\n\n";
}
