#include "Examples/Lurkit/TextSink.hpp"

#include "Examples/Lurkit/RecordMarks.hpp"
#include "Examples/Lurkit/Tails.hpp"
#include "Examples/Lurkit/record.hpp"

lurkit::TextSink::TextSink(GroupConfig const & group, Config const & config, OutputFile & file,
                           bool headed, std::uint64_t & given)
    : file_(file), given_(given), head_(headed ? "Group: " + group.label() + "\n" : ""),
      markDrops_(config.markDrops), markGaps_(config.markGaps), timestamps_(config.timestamps),
      showSource_(config.showSource), snaplen_(config.snaplen)
{
    file_.wholeEnd(textRecordsEnd);
}

bool lurkit::TextSink::wantsTimes() const
{
    return timestamps_;
}

void lurkit::TextSink::datagram(Datagram const & d)
{
    std::ostream & os = file_.stream();
    if (markDrops_ && d.dropsBefore > 0) {
        os << head_;
        writeDropLine(d.dropsBefore, os);
    }
    if (markGaps_ && d.gap.missing > 0) {
        os << head_;
        writeMissingLine(d.gap, d.severalSenders && d.sender ? d.sender->label : "", os);
    }
    os << head_;
    if (timestamps_)
        writeTimeLine(d.arrival, os);
    if (showSource_ && d.sender)
        writeSourceLine(*d.sender, os);
    writeRecord(d.bytes, os, snaplen_);
    handed(true);
}

void lurkit::TextSink::lastDrops(std::uint64_t n)
{
    if (!markDrops_ || n == 0)
        return;
    std::ostream & os = file_.stream();
    os << head_;
    writeDropLine(n, os);
    handed(false);
}

void lurkit::TextSink::handed(bool ofDatagram)
{
    if (ofDatagram)
        pending_.push_back(given_);
    ++given_;
    file_.recorded();
}

std::uint64_t lurkit::TextSink::written()
{
    // The file takes its records in the order it was given them.
    while (!pending_.empty() && pending_.front() < file_.written()) {
        pending_.pop_front();
        ++written_;
    }
    return written_;
}
