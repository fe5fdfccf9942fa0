#include "Examples/Lurkit/TextSink.hpp"

#include "Examples/Lurkit/RecordMarks.hpp"
#include "Examples/Lurkit/Tails.hpp"
#include "Examples/Lurkit/record.hpp"
#include "Packets/StreamPut.hpp"

#include <cstring>
#include <initializer_list>

lurkit::TextSink::TextSink(GroupConfig const & group, Config const & config, OutputFile & file,
                           bool headed, std::uint64_t & given)
    : file_(file), given_(given), head_(headed ? "Group: " + group.label() + "\n" : ""),
      markDrops_(config.markDrops), markGaps_(config.markGaps), timestamps_(config.timestamps),
      showSource_(config.showSource), snaplen_(config.snaplen)
{
    file_.wholeEnd(textRecordsEnd);
    file_.renderWith(&TextSink::renderText);
}

bool lurkit::TextSink::wantsTimes() const
{
    return timestamps_;
}

namespace {

    // A record as the sink hands it to its file: this, then the head text, the sender's
    // label and the frame. Only copies on the receiving thread; the text is made where
    // the file is written (renderText).
    struct Given
    {
        enum : std::uint8_t {
            dropLine = 1,               // "Dropped:" first
            datagram = 2,               // a datagram's record follows (else the drop line alone)
            missingLine = 4,            // "Missing:" before it
            missingFrom = 8,            // ... naming the sender
            timeLine = 16,
            sourceLine = 32,
            unreadLine = 64,            // "Unread at stop:" alone, its count in drops
        };

        timespec arrival;
        std::uint64_t drops;
        lurkit::SeqGap gap;
        std::uint32_t frame;            // bytes of the frame
        std::uint32_t snaplen;
        std::uint16_t head;             // bytes of the head text
        std::uint16_t label;            // bytes of the sender's label
        std::uint8_t lines;
    };

    void give(std::ostream & os, Given const & g, std::string_view head, std::string_view label,
              std::string_view frame)
    {
        // This is all the receiving thread does for a record: straight into the buffer.
        std::size_t const n = sizeof g + head.size() + label.size() + frame.size();
        char * at = nullptr;
        if (vorn::StreamPut::room(os, at) >= n) {
            std::memcpy(at, &g, sizeof g);
            at += sizeof g;
            for (std::string_view part : { head, label, frame }) {
                if (!part.empty())      // an empty view may hold no pointer at all
                    std::memcpy(at, part.data(), part.size());
                at += part.size();
            }
            vorn::StreamPut::commit(os, at);
            return;
        }
        os.write(reinterpret_cast<char const *>(&g), sizeof g);
        os.write(head.data(), std::streamsize(head.size()));
        os.write(label.data(), std::streamsize(label.size()));
        os.write(frame.data(), std::streamsize(frame.size()));
    }

}

void lurkit::TextSink::renderText(std::string_view record, std::ostream & os)
{
    Given g {};
    std::memcpy(&g, record.data(), sizeof g);
    record.remove_prefix(sizeof g);
    std::string_view const head = record.substr(0, g.head);
    std::string_view const label = record.substr(g.head, g.label);
    std::string_view const frame = record.substr(std::size_t(g.head) + g.label, g.frame);
    if (g.lines & Given::dropLine) {
        os << head;
        writeDropLine(g.drops, os);
    }
    if (g.lines & Given::unreadLine) {
        os << head;
        writeUnreadLine(g.drops, os);
    }
    if (!(g.lines & Given::datagram))
        return;
    if (g.lines & Given::missingLine) {
        os << head;
        writeMissingLine(g.gap, g.lines & Given::missingFrom ? label : std::string_view(), os);
    }
    os << head;
    if (g.lines & Given::timeLine)
        writeTimeLine(g.arrival, os);
    if (g.lines & Given::sourceLine)
        writeSourceLine(label, os);
    writeRecord(frame, os, g.snaplen);
}

void lurkit::TextSink::datagram(Datagram const & d)
{
    Given g {};
    g.arrival = d.arrival;
    g.drops = d.dropsBefore;
    g.gap = d.gap;
    g.frame = std::uint32_t(d.bytes.size());
    g.snaplen = snaplen_;
    g.lines = Given::datagram;
    if (markDrops_ && d.dropsBefore > 0)
        g.lines |= Given::dropLine;
    if (markGaps_ && d.gap.missing > 0)
        g.lines |= Given::missingLine | (d.severalSenders && d.sender ? Given::missingFrom : 0);
    if (timestamps_)
        g.lines |= Given::timeLine;
    if (showSource_ && d.sender)
        g.lines |= Given::sourceLine;
    std::string_view const label = d.sender && (g.lines & (Given::missingFrom | Given::sourceLine))
        ? std::string_view(d.sender->label) : std::string_view();
    g.head = std::uint16_t(head_.size());
    g.label = std::uint16_t(label.size());
    give(file_.stream(), g, head_, label, d.bytes);
    handed(true);
}

void lurkit::TextSink::lastDrops(std::uint64_t n)
{
    if (!markDrops_ || n == 0)
        return;
    Given g {};
    g.drops = n;
    g.lines = Given::dropLine;
    g.head = std::uint16_t(head_.size());
    give(file_.stream(), g, head_, {}, {});
    handed(false);
}

void lurkit::TextSink::unreadAtStop(std::uint64_t n)
{
    if (!markDrops_ || n == 0)
        return;
    Given g {};
    g.drops = n;
    g.lines = Given::unreadLine;
    g.head = std::uint16_t(head_.size());
    give(file_.stream(), g, head_, {}, {});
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
