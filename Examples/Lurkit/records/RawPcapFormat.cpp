// -w with --raw: a group's datagrams, plain UDP payloads, as a pcap file of IP packets
// (link type LINKTYPE_RAW, 101), each datagram in the IPv4 or IPv6 and UDP headers built
// from its sender, the group and the ports (IpUdpHeaders.hpp), so that readers decode the
// protocol it carries. Nanosecond timestamps; --snaplen keeps at most that many bytes of a
// payload (the headers always whole), and the file's snap length counts the headers in.
// The UDP checksum covers the whole payload: summed where the bytes are rendered when all
// of them are kept, on the receiving thread only when the snap length cuts them.

#include "Examples/Lurkit/records/RecordEnds.hpp"
#include "Examples/Lurkit/records/IpUdpHeaders.hpp"
#include "Examples/Lurkit/records/RecordFormat.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

    using namespace lurkit;

    std::uint32_t const nanosecondMagic = 0xa1b23c4d;
    std::uint32_t const rawIp = 101;
    unsigned const maxSnapLength = 262144;

    // A datagram as given: this, then the bytes kept of its payload.
    struct Given
    {
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        std::uint32_t length;           // of the whole payload
        Endpoint from;
        std::uint16_t sum;              // of the whole payload, when summed
        bool summed;                    // else the bytes kept are all of it, summed at rendering
    };

    class RawPcapFormat : public RecordFormat
    {
    public:
        explicit RawPcapFormat(FormatContext const & c)
            : to_(endpointOf(c.group.group, c.group.ipv6, c.group.port)),
              headers_(c.group.ipv6 ? ipv6UdpHeaders : ipv4UdpHeaders),
              keep_(c.config.snaplen ? c.config.snaplen : maxSnapLength)
        {}

        std::string header() const override
        {
            struct
            {
                std::uint32_t magic;
                std::uint16_t major, minor;
                std::int32_t zone;
                std::uint32_t sigfigs, snapLength, linkType;
            } const h = { nanosecondMagic, 2, 4, 0, 0,
                          snapLength(), rawIp };
            static_assert(sizeof h == 24, "the pcap file header is 24 bytes");
            return std::string(reinterpret_cast<char const *>(&h), sizeof h);
        }

        bool wantsTimes() const override { return true; }

        void give(Datagram const & d, Writers::Buffer & out) const override
        {
            Given g {};
            g.seconds = std::int64_t(d.arrival.tv_sec);
            g.nanoseconds = std::uint32_t(d.arrival.tv_nsec);
            g.length = std::uint32_t(d.bytes.size());
            g.from = endpointOf(d.from, d.fromLength, to_.ipv6);
            std::size_t const kept = std::min<std::size_t>(d.bytes.size(), keep_);
            if (kept < d.bytes.size()) {
                g.sum = onesSum(d.bytes.data(), d.bytes.size());
                g.summed = true;
            }
            giveRecord(out, g, { d.bytes.substr(0, kept) });
        }

        void render(std::string_view record, std::ostream & os) const override
        {
            Given const g = takeHead<Given>(record);
            unsigned char headers[ipUdpHeadersMax];
            std::size_t const n = putIpUdpHeaders(headers, g.from, to_, g.length,
                g.summed ? g.sum : onesSum(record.data(), record.size()));
            // The seconds are 32 bits in the file, as in every reader of it.
            std::uint32_t const h[4] = { std::uint32_t(g.seconds), g.nanoseconds,
                                         std::uint32_t(n + record.size()),
                                         std::uint32_t(n + g.length) };
            os.write(reinterpret_cast<char const *>(h), sizeof h);
            os.write(reinterpret_cast<char const *>(headers), std::streamsize(n));
            os.write(record.data(), std::streamsize(record.size()));
        }

        std::uint64_t wholeEnd(int fd, std::uint64_t size) const override
        {
            return pcapFramesEnd(fd, size);
        }

        // Packets appended are cut as the file's header says its packets are, not longer:
        // the payload gives way, the headers stay whole, so a file cut shorter than them
        // cannot take ours.
        std::string appendTo(int fd, std::uint64_t size) override
        {
            std::uint32_t const theirs = pcapSnapLength(fd, size);
            if (theirs >= snapLength())
                return {};
            if (theirs < headers_)
                throw std::runtime_error("its snap length of " + std::to_string(theirs)
                                         + " bytes is shorter than the " + std::to_string(headers_)
                                         + " bytes of a packet's IP and UDP headers");
            keep_ = theirs - std::uint32_t(headers_);
            return "frames appended are cut to " + std::to_string(theirs) + " bytes, as the file's are";
        }

        std::size_t givenBatch() const override { return 64 * 1024; }

    private:
        // The file's: a packet's headers and the bytes kept of its payload.
        std::uint32_t snapLength() const
        {
            return std::min<std::uint32_t>(keep_ + std::uint32_t(headers_), maxSnapLength);
        }

        Endpoint to_;                   // the group and its port
        std::size_t headers_;           // bytes of the IP and UDP headers
        std::uint32_t keep_;            // of a payload at most
    };

}

namespace lurkit {

    // Its row in the table of RecordFormat.cpp names it.
    std::unique_ptr<RecordFormat> makeRawPcapFormat(FormatContext const & context)
    {
        return std::make_unique<RawPcapFormat>(context);
    }

}
