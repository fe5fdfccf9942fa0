#include "Examples/Lurkit/JsonSink.hpp"

#include "Examples/Lurkit/Tails.hpp"

#include <ctime>

lurkit::JsonSink::JsonSink(GroupConfig const & group, Config const & config, OutputFile & file)
    : ctx_(group.group, group.port, config.snaplen),
      markDrops_(config.markDrops),
      markGaps_(config.markGaps),
      file_(file), tally_(file.tally())
{
    file_.wholeEnd(jsonLinesEnd);
}

void lurkit::JsonSink::datagram(Datagram const & d)
{
    std::ostream & os = file_.stream();
    if (markDrops_ && d.dropsBefore != 0)
        writeJsonDropped(d.dropsBefore, d.arrival, ctx_, os);
    if (markGaps_ && d.gap.missing != 0)
        writeJsonMissing(d.gap, d.sender, d.arrival, ctx_, os);
    writeJsonRecord(d, ctx_, os);
    file_.recorded(tally_);
}

void lurkit::JsonSink::lastDrops(std::uint64_t n)
{
    if (!markDrops_ || n == 0)
        return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    writeJsonDropped(n, now, ctx_, file_.stream());
    file_.recorded();
}

std::uint64_t lurkit::JsonSink::written() const
{
    return file_.written(tally_);
}

bool lurkit::JsonSink::wantsTimes() const
{
    return true;
}
