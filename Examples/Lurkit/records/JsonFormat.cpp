// --format=json: a group's datagrams as JSON Lines (JsonRecord.hpp has the keys). A
// datagram's marks (--mark-drops, --mark-gaps) are lines before its record, all one
// piece; the drops after the last datagram are a mark alone at the end, timed when they
// were read.

#include "Examples/Lurkit/records/JsonRecord.hpp"
#include "Examples/Lurkit/records/RecordEnds.hpp"
#include "Examples/Lurkit/records/FormatBodies.hpp"
#include "Examples/Lurkit/records/RecordFormat.hpp"

#include <cstring>
#include <string>
#include <utility>

namespace {

    using namespace lurkit;

    // A record as given: this, then the sender's label and the frame.
    struct Given
    {
        enum : std::uint8_t {
            dropped = 1,                // a dropped mark first
            missing = 2,                // a missing mark before the record
            sender = 4,                 // the sender is known
            record = 8,                 // a datagram's record (else a dropped mark alone)
            unread = 16,                // an unread mark alone, its count in drops
        };

        timespec arrival;
        std::uint64_t drops;
        SeqGap gap;
        std::uint32_t frame;
        std::uint16_t label;
        std::uint8_t lines;
    };

    class JsonFormat : public RecordFormat
    {
    public:
        JsonFormat(FormatContext const & c, JsonBody body)
            : body_(std::move(body)),
              ctx_(c.group.group, c.group.port, c.config.snaplen,
                   c.group.ownIface ? c.group.iface : ""),
              markDrops_(c.config.markDrops), markGaps_(c.config.markGaps)
        {}

        bool wantsTimes() const override { return true; }
        bool wantsSenders() const override { return true; }    // "source"
        bool marksDrops() const override { return markDrops_; }

        void give(Datagram const & d, Writers::Buffer & out) const override
        {
            Given g {};
            g.arrival = d.arrival;
            g.drops = d.dropsBefore;
            g.gap = d.gap;
            g.frame = std::uint32_t(d.bytes.size());
            g.lines = Given::record;
            if (markDrops_ && d.dropsBefore != 0)
                g.lines |= Given::dropped;
            if (markGaps_ && d.gap.missing != 0)
                g.lines |= Given::missing;
            std::string_view label;
            if (d.sender) {
                g.lines |= Given::sender;
                label = d.sender->label;
            }
            g.label = std::uint16_t(label.size());
            giveRecord(out, g, { label, d.bytes });
        }

        void giveLastDrops(std::uint64_t n, timespec const & when, Writers::Buffer & out) const override
        {
            Given g {};
            g.arrival = when;
            g.drops = n;
            g.lines = Given::dropped;
            out.put(&g, sizeof g);
        }

        void giveUnread(std::uint64_t n, timespec const & when, Writers::Buffer & out) const override
        {
            Given g {};
            g.arrival = when;
            g.drops = n;
            g.lines = Given::unread;
            out.put(&g, sizeof g);
        }

        void render(std::string_view record, std::ostream & os) const override
        {
            Given g {};
            std::memcpy(&g, record.data(), sizeof g);
            record.remove_prefix(sizeof g);
            // One a thread, its label's room kept from record to record.
            static thread_local Sender sender;
            sender.label.assign(record.data(), g.label);
            Sender const * const from = g.lines & Given::sender ? &sender : nullptr;
            if (g.lines & Given::dropped)
                writeJsonDropped(g.drops, g.arrival, ctx_, os);
            if (g.lines & Given::unread)
                writeJsonUnread(g.drops, g.arrival, ctx_, os);
            if (!(g.lines & Given::record))
                return;
            if (g.lines & Given::missing)
                writeJsonMissing(g.gap, from, g.arrival, ctx_, os);
            Datagram d;
            d.bytes = record.substr(g.label, g.frame);
            d.arrival = g.arrival;
            d.dropsBefore = g.drops;
            d.gap = g.gap;
            d.sender = from;
            body_(d, ctx_, os);
        }

        std::uint64_t wholeEnd(int fd, std::uint64_t size) const override
        {
            return jsonLinesEnd(fd, size);
        }

        char boundary() const override { return '\n'; }

        std::string unwrittenMark(std::uint64_t n) const override
        {
            return "{\"event\":\"unwritten\",\"count\":" + std::to_string(n) + "}\n";
        }

        // A line is about twice its frame: hex, and the keys around it.
        std::size_t givenBatch() const override { return 32 * 1024; }

    private:
        JsonBody body_;                 // the datagram's own line
        JsonContext ctx_;
        bool markDrops_;
        bool markGaps_;
    };

}

namespace lurkit {

    // Its row in the table of RecordFormat.cpp names it.
    std::unique_ptr<RecordFormat> makeJsonFormat(FormatContext const & context)
    {
        return std::make_unique<JsonFormat>(context, &writeJsonRecord);
    }

    std::unique_ptr<RecordFormat> makeJsonFormat(FormatContext const & context, JsonBody body)
    {
        return std::make_unique<JsonFormat>(context, std::move(body));
    }

}
