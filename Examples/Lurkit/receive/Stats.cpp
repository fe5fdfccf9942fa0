/*
 * Keeps the counts of one group and writes them as text. count() takes each datagram through
 * drops, sequence numbers and totals, filling in the drop and gap fields on the way. The group's
 * counts and each sender's are updated side by side, and the sequence trackers share the senders'
 * indexes. Drop readings go through two running counts: one for what datagrams carried, one for
 * the latest reading from anywhere.
 */
#include "Examples/Lurkit/receive/Stats.hpp"

#include "Examples/Lurkit/receive/Senders.hpp"
#include "Utils/Exception.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <linux/sock_diag.h>
#include <sys/socket.h>

namespace {

    // The histogram's bounds in nanoseconds, so that a gap on a bound is in its bucket.
    std::array<std::int64_t, std::size(lurkit::interarrivalBounds)> const boundsNs = [] {
        // Rounds instead of truncating, as a product in double may fall just under the whole
        // number and would move the bound down by a nanosecond.
        std::array<std::int64_t, std::size(lurkit::interarrivalBounds)> a{};
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = std::llround(lurkit::interarrivalBounds[i] * 1e9);
        return a;
    }();

}

// The subtraction is modulo 2^32, so a counter that wraps still rises: from 4294967290 to 4 is 10.
// A rise above half the range is taken for an older reading that came late; it adds nothing and
// last_ stays.
std::uint64_t lurkit::RunningCount::advance(std::uint32_t reading)
{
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

void lurkit::RunningCount::restart()
{
    last_ = 0;
}

// Metrics turn on both needs; a status interval turns on only the first, and sequence numbers only
// the second.
lurkit::CountsNeed lurkit::countsNeed(Config const & config)
{
    bool const metrics = !config.metrics.empty() || !config.metricsListen.empty();
    return { config.status > 0 || metrics, metrics || config.seq.on };
}

lurkit::GroupStats::GroupStats(GroupConfig const & group, SeqField const & seq)
    : group_(group), label_(group.label()), seq_(seq)
{}

std::string const & lurkit::GroupStats::label() const
{
    return label_;
}

lurkit::GroupConfig const & lurkit::GroupStats::group() const
{
    return group_;
}

lurkit::SeqField const & lurkit::GroupStats::seq() const
{
    return seq_;
}

// The caller must have set dropCounter, sender and cut already, since they are read here.
void lurkit::GroupStats::count(Datagram & d)
{
    d.dropsBefore = carried(d.dropCounter);
    d.gap = sequence(d.bytes, d.sender);
    datagram(d);
    if (d.cut)
        truncatedFrame();
}

// Moves only the latest count, so drops after the last datagram enter the total without belonging
// to any datagram's dropsBefore.
void lurkit::GroupStats::settle(std::uint32_t dropCount, std::optional<std::uint64_t> records)
{
    dropsNow(dropCount);
    if (records)
        recordsWritten(*records);
}

std::uint64_t lurkit::GroupStats::carried(std::uint32_t dropCount)
{
    std::uint64_t const gap = carried_.advance(dropCount);
    dropsNow(dropCount);
    return gap;
}

lurkit::SeqGap lurkit::GroupStats::sequence(std::string_view bytes, Sender const * sender)
{
    if (!seq_.on)
        return {};
    // Without senders looked up, the group's counts are its one sender's.
    SenderCounts & c = sender ? this->sender(*sender) : unnamed_;
    std::size_t const index = sender ? sender->index : 0;
    std::optional<std::uint64_t> const n = readSeq(bytes, seq_);
    if (!n) {
        ++c.seq.tooShort;
        ++counts_.seq.tooShort;
        return {};
    }
    // The entry "other" mixes the numbers of many senders, which no single tracker could order.
    // Datagrams too short are still counted for it above.
    if (index >= otherSender)
        return {};
    // Also makes trackers for lower indexes that have none yet; they stay unstarted until their
    // sender's first readable number.
    while (trackers_.size() <= index)
        trackers_.emplace_back(seq_.width);
    // If a late datagram takes missing from 3 to 2, the difference is 2^64 - 1, and adding it
    // lowers the group's count by one.
    SeqCounts const before = c.seq;
    SeqGap const gap = trackers_[index].take(*n, c.seq);
    // Missing may fall: the differences are taken modulo 2^64, as the counts add up.
    counts_.seq.missing += c.seq.missing - before.missing;
    counts_.seq.duplicate += c.seq.duplicate - before.duplicate;
    counts_.seq.outOfOrder += c.seq.outOfOrder - before.outOfOrder;
    counts_.seq.restarts += c.seq.restarts - before.restarts;
    return gap;
}

void lurkit::GroupStats::datagram(Datagram const & d)
{
    ++counts_.datagrams;
    counts_.bytes += d.bytes.size();
    // A time of zero stands for no arrival time and leaves the histogram alone.
    if (d.arrival.tv_sec != 0 || d.arrival.tv_nsec != 0)
        arrival(d.arrival);
    if (d.sender) {
        SenderCounts & c = sender(*d.sender);
        ++c.datagrams;
        c.bytes += d.bytes.size();
    }
}

void lurkit::GroupStats::arrival(timespec const & t)
{
    timespec & last = counts_.lastArrival;
    if (last.tv_sec != 0 || last.tv_nsec != 0) {
        // The nanosecond part may be negative: from 1.9 s to 2.1 s is 1000000000 - 800000000,
        // which is 200000000.
        std::int64_t gap = std::int64_t(t.tv_sec - last.tv_sec) * 1000000000
                           + (t.tv_nsec - last.tv_nsec);
        if (gap < 0)                    // the clock was set back
            gap = 0;
        Interarrival & h = counts_.interarrival;
        std::size_t b = 0;
        // A gap above the last bound leaves b equal to the number of bounds, so the buckets need
        // one more entry than the bounds.
        while (b < std::size(boundsNs) && gap > boundsNs[b])
            ++b;
        ++h.buckets[b];
        ++h.count;
        double const seconds = double(gap) * 1e-9;
        h.sum += seconds;
        if (seconds > largestGap_)
            largestGap_ = seconds;
    }
    // Follows the clock even when it was set back, so the next gap is measured from the new time.
    last = t;
}

// Growing the vector may move its entries, so the reference holds only until a sender with a
// higher index comes. Entries made to fill up to an index get their label on their own first use.
lurkit::SenderCounts & lurkit::GroupStats::sender(Sender const & s)
{
    while (senders_.size() <= s.index)
        senders_.emplace_back();
    SenderCounts & c = senders_[s.index];
    if (c.label.empty())
        c.label = s.label;
    return c;
}

void lurkit::GroupStats::truncatedFrame()
{
    ++counts_.truncated;
}

// Replaces the count, so n is the total so far, unlike unreadAtStop(), which adds.
void lurkit::GroupStats::recordsWritten(std::uint64_t n)
{
    counts_.records = n;
}

void lurkit::GroupStats::unreadAtStop(std::uint64_t n)
{
    counts_.unread += n;
}

// For a socket whose counter starts from zero again. The totals stay, and both counts must restart
// together or they would disagree on the next reading.
void lurkit::GroupStats::newCounter()
{
    carried_.restart();
    latest_.restart();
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

// Reading resets the maximum although the method is const, so a second call returns 0 until
// another gap is counted.
double lurkit::GroupStats::takeLargestGap() const
{
    double const gap = largestGap_;
    largestGap_ = 0;
    return gap;
}

namespace {

    void received(std::uint64_t n, std::ostream & os)
    {
        os << n << (n == 1 ? " datagram received" : " datagrams received");
    }

    void sequence(lurkit::SeqCounts const & c, std::ostream & os)
    {
        os << ", " << c.missing << " missing, " << c.duplicate << " duplicate, "
           << c.outOfOrder << " out of order";
    }

}

void lurkit::writeStatsLine(GroupStats const & stats, std::ostream & os)
{
    GroupCounts const & c = stats.counts();
    os << stats.label() << ": ";
    received(c.datagrams, os);
    os << ", " << c.records << " recorded, " << c.truncated << " truncated, "
       << c.drops << " dropped by kernel";
    if (c.unread > 0)
        os << ", " << c.unread << " unread at stop";
    if (stats.seq().on)
        sequence(c.seq, os);
    os << "\n";
    // A single sender's line would only repeat the group's.
    if (stats.senders().size() < 2)
        return;
    for (SenderCounts const & s : stats.senders()) {
        os << "  from " << s.label << ": ";
        received(s.datagrams, os);
        if (stats.seq().on)
            sequence(s.seq, os);
        os << "\n";
    }
}

std::uint32_t lurkit::socketDrops(int fd)
{
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0)
        throw vorn::SystemException(errno);
    // The kernel sets len to the bytes it filled in, so the drop count is used only if the answer
    // reaches that far; otherwise it reads as 0.
    return len > SK_MEMINFO_DROPS * sizeof info[0] ? info[SK_MEMINFO_DROPS] : 0;
}
