#include "Examples/Lurkit/JsonSink.hpp"

lurkit::JsonSink::JsonSink(GroupConfig const & group, Config const & config, OutputFile & file)
    : ctx_(group.group, group.port, config.snaplen),
      markDrops_(config.markDrops),
      markGaps_(config.markGaps),
      file_(file)
{}

void lurkit::JsonSink::datagram(Datagram const & d)
{
    std::ostream & os = file_.stream();
    if (markDrops_ && d.dropsBefore != 0)
        writeJsonDropped(d.dropsBefore, d.arrival, ctx_, os);
    if (markGaps_ && d.gap.missing != 0)
        writeJsonMissing(d.gap, d.sender, d.arrival, ctx_, os);
    writeJsonRecord(d, ctx_, os);
    file_.recorded();
}

void lurkit::JsonSink::flush()
{
    file_.flush();
}

void lurkit::JsonSink::reopen()
{
    file_.reopen();
}

void lurkit::JsonSink::close()
{
    file_.close();
}

bool lurkit::JsonSink::wantsTimes() const
{
    return true;
}
