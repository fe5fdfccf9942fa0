/*
 * Writes UDP payloads through the raw pcap sink into a file in a temporary directory and reads
 * that file back with libpcap, so a reader other than the program's own judges the result. Both
 * tests go through capture(), which sets up the sink, gives it the datagrams, closes the file and
 * returns what readBack() finds. One compares a cut capture with an uncut one of the same
 * payloads; the other appends to files libpcap made with small snap lengths.
 */
#include "Examples/Lurkit/testing/RecordSinks.test.hpp"

#include "Examples/Lurkit/Stats.test.hpp"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <arpa/inet.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace {

    struct Capture
    {
        // No link type has this value, so a capture that could not be opened does not pass for a
        // real one.
        int linkType = -1;
        unsigned snapLength = 0;
        std::vector<std::string> packets;
        std::vector<unsigned> lengths;
    };

    // A file that cannot be opened is reported as a failure and gives an empty Capture. The loop
    // ends at the end of the file and at a read error alike, so a damaged file shows up as too few
    // packets.
    Capture readBack(std::string const & path)
    {
        char err[PCAP_ERRBUF_SIZE];
        pcap_t * p = pcap_open_offline(path.c_str(), err);
        Capture c;
        if (!p) {
            ADD_FAILURE() << err;
            return c;
        }
        c.linkType = pcap_datalink(p);
        c.snapLength = unsigned(pcap_snapshot(p));
        pcap_pkthdr * h;
        u_char const * data;
        while (pcap_next_ex(p, &h, &data) == 1) {
            // Copied, since libpcap may reuse the buffer on its next read. The size is caplen, the
            // bytes in the file; len, kept beside it, is the packet's size before any cut.
            c.packets.push_back(std::string((char const *)data, h->caplen));
            c.lengths.push_back(h->len);
        }
        pcap_close(p);
        return c;
    }

    // The datagrams' capture, as a run with that snap length writes it.
    Capture capture(std::string const & path, std::string const & group, unsigned snaplen,
                    std::vector<std::string> const & payloads, bool append = false)
    {
        static auto * timer = new lurkit::FlushTimer;     // outlives every file's flush
        lurkit::Config config;
        config.raw = true;
        config.pcap = true;
        config.snaplen = snaplen;
        lurkit::GroupConfig const g = lurkit::test::group(group, 5004);
        sockaddr_in in = {};
        in.sin_family = AF_INET;
        in.sin_port = htons(40000);
        inet_pton(AF_INET, "198.18.0.2", &in.sin_addr);
        sockaddr_in6 in6 = {};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(40000);
        inet_pton(AF_INET6, "fe80::2", &in6.sin6_addr);
        {
            lurkit::OutputFile file(path, *timer);
            // The sink writes to file, so it is declared after it and destroyed before it.
            auto sink = lurkit::test::recordSink("raw pcap", g, config, file);
            file.check();
            file.open();
            // verify() keeps what the file holds and lets the format take over its snap length;
            // empty() starts afresh. An append that is refused leaves this function as an
            // exception, with nothing read back.
            if (append)
                file.verify();
            else
                file.empty();
            for (std::string const & p : payloads) {
                lurkit::Datagram d;
                d.bytes = p;
                // The sender's address family has to be the group's, as both addresses go into the
                // same IP header.
                d.from = g.ipv6 ? (sockaddr const *)&in6 : (sockaddr const *)&in;
                d.fromLength = g.ipv6 ? sizeof in6 : sizeof in;
                sink->datagram(d);
            }
            // Closed before readBack() opens the path, so that the packets are in the file by
            // then.
            file.close();
        }
        return readBack(path);
    }

    class RawPcapFormatTest : public lurkit::test::TempDirTest {};

}

// A payload cut at the snap length keeps the headers of the whole one, its checksum
// included: the file's snap length counts them in, the packets' lengths are the real ones.
TEST_F(RawPcapFormatTest, aCutPayloadKeepsTheHeadersOfTheWholeOne)
{
    // Empty, odd and even sizes, as the UDP checksum takes 16-bit words and an odd last byte needs
    // padding. The largest, 65507, is the most IPv4 carries: 65535 less 20 and 8 bytes of headers.
    std::vector<std::string> payloads = { "", "a", "ab", std::string(1500, '\x80') + "odd" };
    std::string big(65507, '\0');
    for (std::size_t k = 0; k < big.size(); ++k)
        big[k] = char(k * 7 + 1);
    payloads.push_back(big);
    struct Case { char const * group; std::size_t headers; unsigned snaplen; };
    // Headers are 20 + 8 bytes for IPv4 and 40 + 8 for IPv6. A snap length of 1501 cuts the
    // 1503-byte payload by two bytes; 65535 cuts none of them, but still sets the file's snap
    // length to 65583.
    Case const cases[] = {
        { "239.1.1.1", 28, 1 },
        { "239.1.1.1", 28, 1501 },
        { "ff15::1", 48, 2 },
        { "ff15::1", 48, 65535 },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(std::string(c.group) + ", snap length " + std::to_string(c.snaplen));
        Capture const whole = capture(dir_ + "/whole.pcap", c.group, 0, payloads);
        Capture const cut = capture(dir_ + "/cut.pcap", c.group, c.snaplen, payloads);
        EXPECT_EQ(DLT_RAW, cut.linkType);
        // Without a snap length the payload limit is 262144, and the sum with the headers is
        // capped at that same number.
        EXPECT_EQ(262144u, whole.snapLength);
        EXPECT_EQ(c.headers + c.snaplen, cut.snapLength);
        ASSERT_EQ(payloads.size(), whole.packets.size());
        ASSERT_EQ(payloads.size(), cut.packets.size());
        for (std::size_t k = 0; k < payloads.size(); ++k) {
            std::string const & p = payloads[k];
            // The two checksums are computed at different points: in give() for a payload that is
            // cut, in render() for one kept whole. Equal headers show that both cover the whole
            // payload.
            EXPECT_EQ(whole.packets[k].substr(0, c.headers), cut.packets[k].substr(0, c.headers)) << k;
            EXPECT_EQ(p, whole.packets[k].substr(c.headers)) << k;
            EXPECT_EQ(p.substr(0, c.snaplen), cut.packets[k].substr(c.headers)) << k;
            EXPECT_EQ(c.headers + p.size(), whole.lengths[k]) << k;
            EXPECT_EQ(c.headers + p.size(), cut.lengths[k]) << k;
        }
    }
}

// Appending to a capture of IP packets cut shorter than the run would cut them: the
// payloads give way to the file's snap length, the headers stay whole; one cut shorter
// than the headers themselves cannot take a packet of ours and is left as it was.
TEST_F(RawPcapFormatTest, packetsAppendedAreCutAsTheFilesOwnAre)
{
    std::string const path = dir_ + "/g.pcap";
    std::string const payload(100, 'p');
    struct Case { char const * group; unsigned theirs; std::size_t kept; };  // of the payload
    // What is kept is the file's snap length less the headers: 40 - 28 = 12 and 60 - 48 = 12. At
    // 28 nothing of the payload fits, but the packet is still written.
    Case const cases[] = {
        { "239.1.1.1", 40, 12 },
        { "ff15::1", 60, 12 },
        { "239.1.1.1", 28, 0 },                  // the headers alone
        { "239.1.1.1", 20, 0 },                  // shorter than the headers: refused
        { "ff15::1", 40, 0 },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(std::string(c.group) + ", theirs " + std::to_string(c.theirs));
        std::size_t const headers = std::string(c.group).find(':') == std::string::npos ? 28 : 48;
        {
            // Makes a file of just the pcap header, so the one packet read back later is the
            // appended one. Opening the dump truncates the path, which lets the cases share it.
            pcap_t * p = pcap_open_dead_with_tstamp_precision(DLT_RAW, int(c.theirs),
                                                             PCAP_TSTAMP_PRECISION_NANO);
            ASSERT_TRUE(p);
            pcap_dumper_t * out = pcap_dump_open(p, path.c_str());
            ASSERT_TRUE(out);
            pcap_dump_close(out);
            pcap_close(p);
        }
        std::ifstream in(path, std::ios::binary);
        std::string const before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (c.theirs < headers) {
            try {
                capture(path, c.group, 0, { payload }, true);
                ADD_FAILURE() << "appended";
            } catch (std::runtime_error const & e) {
                EXPECT_EQ(path + ": its snap length of " + std::to_string(c.theirs)
                          + " bytes is shorter than the " + std::to_string(headers)
                          + " bytes of a packet's IP and UDP headers: cannot append to it",
                          e.what());
            }
            // A new stream, since the first one has been read to its end.
            std::ifstream again(path, std::ios::binary);
            EXPECT_EQ(before, std::string((std::istreambuf_iterator<char>(again)),
                                          std::istreambuf_iterator<char>()));
            continue;
        }
        testing::internal::CaptureStderr();
        Capture const got = capture(path, c.group, 0, { payload }, true);
        EXPECT_EQ("lurkit: " + path + ": frames appended are cut to " + std::to_string(c.theirs)
                  + " bytes, as the file's are\n", testing::internal::GetCapturedStderr());
        // Appending leaves the file's header alone, so the snap length is still the one libpcap
        // wrote.
        EXPECT_EQ(c.theirs, got.snapLength);
        ASSERT_EQ(1u, got.packets.size());
        EXPECT_EQ(headers + c.kept, got.packets[0].size());
        EXPECT_EQ(payload.substr(0, c.kept), got.packets[0].substr(headers));
        // The real length stays in the packet's record: 28 + 100 = 128 in the first case, where 40
        // bytes are stored.
        EXPECT_EQ(headers + payload.size(), got.lengths[0]);
    }
}
