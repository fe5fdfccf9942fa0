#include "Examples/Lurkit/JsonSink.hpp"

#include "Examples/Lurkit/Tails.hpp"

#include <string>

lurkit::JsonSink::JsonSink(GroupConfig const & group, Config const & config, OutputFile & file)
    : ctx_(group.group, group.port, config.snaplen),
      markDrops_(config.markDrops),
      markGaps_(config.markGaps),
      file_(file)
{
    file_.wholeEnd(jsonLinesEnd, '\n');
    // What a reader of standard output did not take in time, where it goes on.
    file_.unwrittenMark([](std::uint64_t n) {
        return "{\"event\":\"unwritten\",\"count\":" + std::to_string(n) + "}\n";
    });
}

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

bool lurkit::JsonSink::wantsTimes() const
{
    return true;
}
