// -w: a group's frames as a pcap file beside its records. Ethernet link type, nanosecond
// timestamps (the kernel's arrival times), one frame per datagram, at most the snap
// length of it kept (the frame's header says its real length). The 24-byte file header
// and each frame's 16-byte header are written here, in this machine's byte order, as
// readers of the format expect (the magic number tells them the order).

#include "Examples/Lurkit/records/RecordEnds.hpp"
#include "Examples/Lurkit/records/RecordFormat.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

    using namespace lurkit;

    std::uint32_t const nanosecondMagic = 0xa1b23c4d;
    std::uint32_t const ethernet = 1;
    unsigned const maxSnapLength = 262144;      // nothing over UDP is longer

    // A frame as given: this, then the bytes kept of it.
    struct Given
    {
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        std::uint32_t length;           // of the whole frame
    };

    class PcapFormat : public RecordFormat
    {
    public:
        explicit PcapFormat(FormatContext const & c)
            : snapLength_(std::min(c.config.snaplen ? c.config.snaplen : maxSnapLength, maxSnapLength))
        {}

        std::string header() const override
        {
            struct
            {
                std::uint32_t magic;
                std::uint16_t major, minor;
                std::int32_t zone;
                std::uint32_t sigfigs, snapLength, linkType;
            } const h = { nanosecondMagic, 2, 4, 0, 0, snapLength_, ethernet };
            static_assert(sizeof h == 24, "the pcap file header is 24 bytes");
            return std::string(reinterpret_cast<char const *>(&h), sizeof h);
        }

        bool wantsTimes() const override { return true; }

        void give(Datagram const & d, Writers::Buffer & out) const override
        {
            Given const g = { std::int64_t(d.arrival.tv_sec), std::uint32_t(d.arrival.tv_nsec),
                              std::uint32_t(d.bytes.size()) };
            std::size_t const kept = std::min<std::size_t>(d.bytes.size(), snapLength_);
            giveRecord(out, g, { d.bytes.substr(0, kept) });
        }

        void render(std::string_view record, std::ostream & os) const override
        {
            Given const g = takeHead<Given>(record);
            // The seconds are 32 bits in the file, as in every reader of it.
            std::uint32_t const h[4] = { std::uint32_t(g.seconds), g.nanoseconds,
                                         std::uint32_t(record.size()), g.length };
            os.write(reinterpret_cast<char const *>(h), sizeof h);
            os.write(record.data(), std::streamsize(record.size()));
        }

        std::uint64_t wholeEnd(int fd, std::uint64_t size) const override
        {
            return pcapFramesEnd(fd, size);
        }

        // Frames appended are cut as the file's header says its frames are, not longer.
        std::string appendTo(int fd, std::uint64_t size) override
        {
            std::uint32_t const theirs = pcapSnapLength(fd, size);
            if (theirs >= snapLength_)
                return {};
            snapLength_ = theirs;
            return "frames appended are cut to " + std::to_string(theirs) + " bytes, as the file's are";
        }

        // Rendered, a frame is 8 bytes more than given.
        std::size_t givenBatch() const override { return 64 * 1024; }

    private:
        unsigned snapLength_;
    };

}

namespace lurkit {

    // Its row in the table of RecordFormat.cpp names it.
    std::unique_ptr<RecordFormat> makePcapFormat(FormatContext const & context)
    {
        return std::make_unique<PcapFormat>(context);
    }

}
