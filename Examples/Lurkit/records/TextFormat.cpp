// The readable records: per datagram, the marks that belong before it (the kernel's drops
// with --mark-drops, missing sequence numbers with --mark-gaps), its head lines (Group: on
// a stream shared by several groups, Time: with -t, Source: with -S), then the record
// itself (TextRecord.hpp). The drops after the last datagram are a Dropped: line alone, what a
// stop found queued an "Unread at stop:" line after it.

#include "Examples/Lurkit/records/RecordMarks.hpp"
#include "Examples/Lurkit/records/RecordEnds.hpp"
#include "Examples/Lurkit/records/TextRecord.hpp"
#include "Examples/Lurkit/records/FormatBodies.hpp"
#include "Examples/Lurkit/records/RecordFormat.hpp"

#include <cstring>
#include <string>

namespace {

    using namespace lurkit;

    // A record as given: this, then the sender's label and the frame.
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
        SeqGap gap;
        std::uint32_t frame;            // bytes of the frame
        std::uint16_t label;            // bytes of the sender's label
        std::uint8_t lines;
    };

    class TextFormat : public RecordFormat
    {
    public:
        TextFormat(FormatContext const & c, TextBody body)
            : body_(body), head_(c.headed ? "Group: " + c.group.label() + "\n" : ""),
              markDrops_(c.config.markDrops), markGaps_(c.config.markGaps),
              timestamps_(c.config.timestamps), showSource_(c.config.showSource),
              snaplen_(c.config.snaplen)
        {}

        bool wantsTimes() const override { return timestamps_; }
        bool wantsSenders() const override { return showSource_; }
        bool marksDrops() const override { return markDrops_; }

        void give(Datagram const & d, Writers::Buffer & out) const override
        {
            Given g {};
            g.arrival = d.arrival;
            g.drops = d.dropsBefore;
            g.gap = d.gap;
            g.frame = std::uint32_t(d.bytes.size());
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
            g.label = std::uint16_t(label.size());
            giveRecord(out, g, { label, d.bytes });
        }

        void giveLastDrops(std::uint64_t n, timespec const &, Writers::Buffer & out) const override
        {
            Given g {};
            g.drops = n;
            g.lines = Given::dropLine;
            out.put(&g, sizeof g);
        }

        void giveUnread(std::uint64_t n, timespec const &, Writers::Buffer & out) const override
        {
            Given g {};
            g.drops = n;
            g.lines = Given::unreadLine;
            out.put(&g, sizeof g);
        }

        void render(std::string_view record, std::ostream & os) const override
        {
            Given g {};
            std::memcpy(&g, record.data(), sizeof g);
            record.remove_prefix(sizeof g);
            std::string_view const label = record.substr(0, g.label);
            std::string_view const frame = record.substr(g.label, g.frame);
            if (g.lines & Given::dropLine) {
                os << head_;
                writeDropLine(g.drops, os);
            }
            if (g.lines & Given::unreadLine) {
                os << head_;
                writeUnreadLine(g.drops, os);
            }
            if (!(g.lines & Given::datagram))
                return;
            if (g.lines & Given::missingLine) {
                os << head_;
                writeMissingLine(g.gap, g.lines & Given::missingFrom ? label : std::string_view(), os);
            }
            os << head_;
            if (g.lines & Given::timeLine)
                writeTimeLine(g.arrival, os);
            if (g.lines & Given::sourceLine)
                writeSourceLine(label, os);
            body_(frame, os, snaplen_);
        }

        std::uint64_t wholeEnd(int fd, std::uint64_t size) const override
        {
            return textRecordsEnd(fd, size);
        }

        char boundary() const override { return '\n'; }

        std::string unwrittenMark(std::uint64_t n) const override
        {
            return "Unwritten: " + std::to_string(n) + (n == 1 ? " record" : " records")
                   + " (standard output did not keep up)\n\n";
        }

    private:
        TextBody body_;                 // the datagram's own part of its record
        std::string head_;              // "Group: LABEL\n", or "" when not headed
        bool markDrops_;
        bool markGaps_;
        bool timestamps_;
        bool showSource_;
        unsigned snaplen_;
    };

}

namespace lurkit {

    // Its row in the table of RecordFormat.cpp names it.
    std::unique_ptr<RecordFormat> makeTextFormat(FormatContext const & context)
    {
        return std::make_unique<TextFormat>(context, &writeRecord);
    }

    std::unique_ptr<RecordFormat> makeTextFormat(FormatContext const & context, TextBody body)
    {
        return std::make_unique<TextFormat>(context, body);
    }

}
