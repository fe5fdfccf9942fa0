#include "Examples/Lurkit/GroupWatch.hpp"

#include "Examples/Lurkit/RecordMarks.hpp"

lurkit::GroupWatch::GroupWatch(GroupConfig const & group, Options const & options,
                               PcapFile * pcap)
    : stats_(group), options_(options), pcap_(pcap)
{}

bool lurkit::GroupWatch::wantsTimes() const
{
    return options_.timestamps || pcap_;
}

void lurkit::GroupWatch::datagram(vorn::DatagramBatch::Datagram const & d, std::ostream & os)
{
    std::uint64_t const gap = stats_.datagram(d.length(), d.drops());
    if (gap > 0 && options_.markDrops)
        writeDropLine(gap, os);
    if (!wantsTimes())
        return;
    timespec t = d.timestamp();
    if (!d.hasTimestamp())
        clock_gettime(CLOCK_REALTIME, &t);
    if (options_.timestamps)
        writeTimeLine(t, os);
    if (pcap_)
        pcap_->write(std::string_view(d.data(), d.size()), t);
}

void lurkit::GroupWatch::recorded(bool truncated)
{
    stats_.recorded(truncated);
}

void lurkit::GroupWatch::dropsNow(int fd)
{
    stats_.dropsNow(socketDrops(fd));
}

lurkit::GroupStats const & lurkit::GroupWatch::stats() const
{
    return stats_;
}
