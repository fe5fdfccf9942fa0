/*
 * Keeps one group's counters and turns the kernel's wrapping 32-bit drop count into a 64-bit
 * total. Readings come from datagrams and from socketDrops(), and are tracked twice: carried_
 * places a gap in the stream, while latest_ gives the total.
 */
#include "Examples/Lurkit/Stats.hpp"

#include "Utils/Exception.hpp"

#include <cerrno>
#include <linux/sock_diag.h>
#include <sys/socket.h>

std::uint64_t lurkit::RunningCount::advance(std::uint32_t reading)
{
    // Unsigned subtraction survives the wrap: from 4294967290 to 4 is a rise of 10. A step back
    // from 10 to 7 gives 4294967293, over half the range, and is ignored.
    std::uint32_t const rise = reading - last_;
    if (rise == 0 || rise > UINT32_MAX / 2)
        return 0;
    last_ = reading;
    total_ += rise;
    return rise;
}

std::uint64_t lurkit::RunningCount::total() const
{
    return total_;
}

lurkit::GroupStats::GroupStats(GroupConfig const & group)
    : group_(group), label_(group.label())
{}

std::string const & lurkit::GroupStats::label() const
{
    return label_;
}

lurkit::GroupConfig const & lurkit::GroupStats::group() const
{
    return group_;
}

std::uint64_t lurkit::GroupStats::datagram(std::size_t bytes, std::uint32_t dropCount)
{
    ++counts_.datagrams;
    counts_.bytes += bytes;
    // If datagrams have carried 5 and a direct reading gave 8, the next datagram carrying 8 still
    // returns a gap of 3, while the total stays at 8.
    std::uint64_t const gap = carried_.advance(dropCount);
    dropsNow(dropCount);
    return gap;
}

void lurkit::GroupStats::recorded(bool truncated)
{
    ++counts_.records;
    if (truncated)
        ++counts_.truncated;
}

void lurkit::GroupStats::truncatedFrame()
{
    ++counts_.truncated;
}

// Replaces the count instead of adding to it, so n has to be the total so far.
void lurkit::GroupStats::recordsWritten(std::uint64_t n)
{
    counts_.records = n;
}

void lurkit::GroupStats::dropsNow(std::uint32_t dropCount)
{
    latest_.advance(dropCount);
    counts_.drops = latest_.total();
}

lurkit::GroupCounts const & lurkit::GroupStats::counts() const
{
    return counts_;
}

std::vector<lurkit::SenderCounts> const & lurkit::GroupStats::senders() const
{
    return senders_;
}

void lurkit::writeStatsLine(GroupStats const & stats, std::ostream & os)
{
    GroupCounts const & c = stats.counts();
    os << stats.label() << ": " << c.datagrams
       << (c.datagrams == 1 ? " datagram received, " : " datagrams received, ")
       << c.records << " recorded, " << c.truncated << " truncated, "
       << c.drops << " dropped by kernel\n";
}

std::uint32_t lurkit::socketDrops(int fd)
{
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0)
        throw vorn::SystemException(errno);
    // The kernel sets len to what it filled in; if that stops short of the drops entry, the result
    // is 0.
    return len > SK_MEMINFO_DROPS * sizeof info[0] ? info[SK_MEMINFO_DROPS] : 0;
}
