/*
 * Checks the text of frame records against hand-written blocks and reference texts, then the
 * cut-short result, the frame summary, concurrent use and the snap length. Frames are mostly built
 * by frame(), which puts 12 address bytes before what it is given, so that starts with the
 * ethertype and the Ethernet header ends at 14. Each VLAN tag adds 4 bytes to that offset. The
 * sizes, dumps and "left out" counts expected below follow from these offsets. A small layer type
 * registered here shows that the writer depends on the packet interface and not on a fixed list of
 * layers.
 */
#include "Examples/Lurkit/records/TextRecord.hpp"
#include "Examples/Lurkit/receive/FrameSummary.hpp"

#include "Examples/Lurkit/testing/Reference.hpp"
#include "Packets/EthernetPacket.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

    using lurkit::reference::frame;

    std::string recordOf(std::string const & bytes)
    {
        std::ostringstream os;
        lurkit::writeRecord(bytes, os);
        return os.str();
    }

    // The length must be given, since most headers here hold zero bytes that would end a plain C
    // string. It has to match the literal: too small a number silently shortens the frame and
    // turns a whole one into a truncated one.
    std::string bytes(char const * text, std::size_t n)
    {
        return std::string(text, n);
    }

    // A layer type the record writer has never heard of: a 2-byte header holding the
    // ethertype of what follows.
    class Shim
        : public vorn::Packet,
          public vorn::PacketRegistryMixin<vorn::EtherTypes, Shim>
    {
    public:
        // With fewer than 2 bytes left the layer does not fit, so the two reads of
        // v_nextInterpreter stay within the header.
        template <class I>
        static bool check(I const & b, I const & e) { return e - b >= 2; }

    private:
        template <class Op> explicit Shim(Op const & op) : Packet(op) {}
        void v_nextInterpreter() const override
        {
            // The two header bytes are read high byte first: 81 00 gives key 0x8100, so a VLAN tag
            // is looked for in the bytes from begin() + 2 on.
            PacketRegistryMixin::registerInterpreter(
                vorn::EtherTypes::key_type(begin()[0] << 8 | begin()[1]),
                begin() + 2, end());
        }
        void v_finalize() override {}
        void v_dump(std::ostream & os) const override { os << "Shim:\n"; }
        // Must agree with the begin() + 2 above: the writer adds this size to the layer's start to
        // find where a truncated part begins.
        std::size_t v_headerSize() const override { return 2; }

        friend class vorn::Packet;
    };

    // Constructed at static initialization, before the tests run. While it exists, ethertype fffe
    // leads to a Shim for every test in this program, so a frame meant to end in a plain payload
    // must use another value.
    vorn::PacketRegistry<vorn::EtherTypes>::RegistrationProxy<Shim> registerShim (0xfffe);

}

TEST(writeRecord, handWrittenRecords)
{
    struct Case { std::string frame; std::string text; };
    // The sizes follow from the headers. 17 payload bytes need a second dump row for the last one.
    // In the tag 60 64 the top three bits give priority 3, the next bit cfi 0 and the low twelve
    // bits 100. A tag of 4 bytes with only 2 present leaves size 2, and 13 bytes are one short of
    // an Ethernet header, so all 13 are dumped. The empty frame has a size line but no dump row.
    Case const cases[] = {
        { frame(bytes("\x08\x00", 2) + "0123456789abcdefg"),
          "Ethernet II (DIX): \n"
          "  destination   : 01:00:5e:7b:f0:01\n"
          "  source        : 02:00:00:00:00:2a\n"
          "  ethertype     : 0800\n"
          "Payload:\n"
          "  size          : 17\n"
          "  0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  01234567 89abcdef\n"
          "  0010  67                                                g\n"
          "\n\n" },
        { frame(bytes("\x81\x00\x60\x64\x05\xdd}~ ", 9)),
          "Ethernet II (DIX): \n"
          "  destination   : 01:00:5e:7b:f0:01\n"
          "  source        : 02:00:00:00:00:2a\n"
          "  ethertype     : 8100\n"
          "Ethernet 802.1q (VLAN):\n"
          "  priority      : 3\n"
          "  cfi           : 0\n"
          "  vlan-ID       : 100\n"
          "  ethertype     : 05dd\n"
          "Payload:\n"
          "  size          : 3\n"
          "  0000  7d 7e 20                                          }. \n"
          "\n\n" },
        { frame(bytes("\x81\x00\x60\x64", 4)),
          "Ethernet II (DIX): \n"
          "  destination   : 01:00:5e:7b:f0:01\n"
          "  source        : 02:00:00:00:00:2a\n"
          "  ethertype     : 8100\n"
          "Truncated packet:\n"
          "  size          : 2\n"
          "  0000  60 64                                             `d\n"
          "\n\n" },
        { bytes("\x01\x00\x5e\x7b\xf0\x01\x02\x00\x00\x00\x00\x2a\x08", 13),
          "Truncated packet:\n"
          "  size          : 13\n"
          "  0000  01 00 5e 7b f0 01 02 00  00 00 00 2a 08           ..^{.... ...*.\n"
          "\n\n" },
        { "",
          "Truncated packet:\n"
          "  size          : 0\n"
          "\n\n" },
    };
    for (auto const & c : cases)
        EXPECT_EQ(c.text, recordOf(c.frame)) << "frame of " << c.frame.size() << " bytes";
}

TEST(writeRecord, matchesTheReferenceTexts)
{
    std::string big(65000 - 14, '\0');
    // Since 7 is odd, the low byte of k * 7 runs through all 256 values before it repeats, so the
    // dump's text column meets every byte. With its 14 header bytes the frame is 65000 bytes long,
    // and the last of its dump rows holds 10 bytes.
    for (std::size_t k = 0; k < big.size(); ++k)
        big[k] = char(k * 7);
    // The type field is tried at 1500, 1501, 1535 and 1536, around the border between 802.3
    // lengths and ethertypes. The tags cover cfi set (10 01) and the largest priority and ID (ef
    // ff: 7 and 4095), and the short ones end after 0, 1 or 2 of their 4 bytes.
    std::string const cases[] = {
        frame(bytes("\x08\x00", 2)),                                    // 14 bytes
        frame(bytes("\x08\x00", 2) + std::string(16, 'x')),
        frame(bytes("\x86\xdd", 2) + std::string(17, '\x7f')),
        frame(bytes("\x00\x2e", 2) + std::string(46, '\x80')),          // 802.3
        frame(bytes("\x05\xdc", 2) + "1500"),
        frame(bytes("\x05\xdd", 2) + "1501"),
        frame(bytes("\x05\xff", 2) + "1535"),
        frame(bytes("\x06\x00", 2) + "1536"),
        frame(bytes("\x81\x00\x10\x01\x08\x00", 6) + "cfi set"),
        frame(bytes("\x81\x00\xef\xff\x81\x00\x00\x02\x08\x06", 10) + "stacked"),
        frame(bytes("\x81\x00\x00\x01\x81\x00\x00\x02\x81\x00\x00\x03\x88\xb5", 14)),
        frame(bytes("\x81\x00", 2)),                                    // no tag at all
        frame(bytes("\x81\x00\x01", 3)),
        frame(bytes("\x81\x00\x01\x02\x03", 5)),
        frame(bytes("\x81\x00\x00\x01\x81\x00\x00", 7)),                // second tag short
        frame(bytes("\x81\x00\x00\x01\x81\x00", 6)),
        bytes("\xff", 1),
        frame(bytes("\x88\xb5", 2) + big),
    };
    for (auto const & f : cases)
        EXPECT_EQ(lurkit::reference::record(f), recordOf(f)) << "frame of " << f.size() << " bytes";
}

TEST(writeRecord, truncatedFrameLeavesTheStreamReadyForTheNext)
{
    // Whole and truncated records alternate on one stream, so number formatting or an error state
    // left behind by either kind would spoil the record after it.
    std::string const good = frame(bytes("\x08\x00", 2) + "after");
    std::string const shortTag = frame(bytes("\x81\x00\x0a", 3));
    std::ostringstream os;
    lurkit::writeRecord(shortTag, os);
    lurkit::writeRecord(good, os);
    lurkit::writeRecord("", os);
    lurkit::writeRecord(good, os);
    EXPECT_TRUE(os.good());
    EXPECT_EQ(lurkit::reference::record(shortTag) + lurkit::reference::record(good)
              + lurkit::reference::record("") + lurkit::reference::record(good), os.str());
}

// A frame cut short after a layer of a new type is cut where that layer's header ends.
TEST(writeRecord, truncatedAfterALayerTypeItDoesNotKnow)
{
    // The Ethernet block is taken from the reference record of a frame that ends at ethertype
    // fffe, up to its Payload: title. In f the Shim occupies bytes 14 to 15, so its header ends at
    // 16; the frame has 17 bytes, and the single byte 60 is too short for the tag that 8100
    // announces.
    std::string const ethernet = lurkit::reference::record(frame(bytes("\xff\xfe", 2)));
    std::string const f = frame(bytes("\xff\xfe\x81\x00\x60", 5));
    EXPECT_EQ(ethernet.substr(0, ethernet.find("Payload:\n")) + "Shim:\n"
              + "Truncated packet:\n" + lurkit::reference::sizeLine(1)
              + lurkit::reference::hexdump("\x60") + "\n\n",
              recordOf(f));
}

TEST(writeRecord, saysWhetherTheFrameWasCutShort)
{
    struct Case { std::string frame; bool cut; };
    Case const cases[] = {
        { frame(bytes("\x08\x00", 2) + "whole"), false },
        { frame(bytes("\x08\x00", 2)), false },                     // no payload: still whole
        { frame(bytes("\x81\x00\x60\x64", 4)), true },              // tag cut short
        { bytes("\x01\x00\x5e", 3), true },                         // not even Ethernet
        { "", true },
    };
    for (auto const & c : cases) {
        std::ostringstream os;
        EXPECT_EQ(c.cut, lurkit::writeRecord(c.frame, os)) << c.frame.size() << " bytes";
    }
}

// The summary read from the bytes alone tells what the record says: cut short or not,
// and where the bytes of its last part, payload or cut header, begin.
TEST(summarizeFrame, agreesWithTheRecord)
{
    struct Case { std::string frame; bool cut; std::size_t headerEnd; unsigned tags; };
    // headerEnd is the end of the last whole header: three tags give 14 + 3 * 4 = 26. With one
    // whole tag and one byte of a second it stays at 18 with one tag counted, and below 14 bytes
    // it is 0.
    Case const cases[] = {
        { frame(bytes("\x08\x00", 2) + "whole"), false, 14, 0 },
        { frame(bytes("\x08\x00", 2)), false, 14, 0 },
        { frame(bytes("\x00\x2e", 2) + std::string(46, '\x80')), false, 14, 0 },
        { frame(bytes("\x81\x00\x60\x64\x08\x00", 6) + "x"), false, 18, 1 },
        { frame(bytes("\x81\x00\x00\x01\x81\x00\x00\x02\x81\x00\x00\x03\x88\xb5", 14)), false, 26, 3 },
        { frame(bytes("\x81\x00", 2)), true, 14, 0 },
        { frame(bytes("\x81\x00\x60\x64", 4)), true, 14, 0 },
        { frame(bytes("\x81\x00\x00\x01\x81\x00\x00", 7)), true, 18, 1 },
        { frame(bytes("\x08", 1)), true, 0, 0 },
        { "", true, 0, 0 },
    };
    for (auto const & c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame of " << c.frame.size() << " bytes");
        lurkit::FrameSummary const s = lurkit::summarizeFrame(c.frame);
        EXPECT_EQ(c.cut, s.cut);
        EXPECT_EQ(c.headerEnd, s.headerEnd);
        EXPECT_EQ(c.tags, s.tags);
        EXPECT_EQ(c.cut, lurkit::frameCutShort(c.frame));
        std::ostringstream os;
        EXPECT_EQ(c.cut, lurkit::writeRecord(c.frame, os));
        // Ties the summary to the text: a 19-byte frame with headerEnd 18 must show size 1 under
        // "Truncated packet:".
        std::string const last = (c.cut ? "Truncated packet:\n" : "Payload:\n")
                                 + lurkit::reference::sizeLine(c.frame.size() - c.headerEnd);
        EXPECT_NE(os.str().find(last), std::string::npos) << os.str();
    }
}

// Records written on several threads at once, each over chains of its own.
TEST(writeRecord, onSeveralThreadsAtOnce)
{
    std::string const frames[] = {
        frame(bytes("\x81\x00\x60\x64\x08\x00", 6) + std::string(100, 'x')),
        frame(bytes("\x81\x00\x60", 3)),
        bytes("\x01\x00\x5e", 3),
    };
    std::string one;
    for (auto const & f : frames)
        one += lurkit::reference::record(f);
    std::size_t const rounds = 300;
    // Sized before the threads start and not resized after, so the reference each thread holds to
    // its own element stays valid. The elements are read only after every join.
    std::vector<std::string> texts (4);
    std::vector<std::thread> threads;
    for (auto & text : texts)
        threads.emplace_back([&frames, &text] {
            std::ostringstream os;
            for (std::size_t r = 0; r < rounds; ++r)
                for (auto const & f : frames)
                    lurkit::writeRecord(f, os);
            text = os.str();
        });
    for (auto & t : threads)
        t.join();
    for (auto const & text : texts) {
        // The length comes first, so that each round's slice lies inside the text; comparing round
        // by round then names the first bad round instead of printing the whole text.
        ASSERT_EQ(text.size(), rounds * one.size());
        for (std::size_t r = 0; r < rounds; ++r)
            ASSERT_EQ(text.compare(r * one.size(), one.size(), one), 0) << "round " << r;
    }
}

// A snap length cuts the dump, never the sizes, and says what it left out.
TEST(writeRecord, aSnapLengthCutsTheDumpOnly)
{
    std::string const whole = frame(bytes("\x08\x00", 2) + "0123456789abcdefg");   // 31 bytes
    std::string const head =
        "Ethernet II (DIX): \n"
        "  destination   : 01:00:5e:7b:f0:01\n"
        "  source        : 02:00:00:00:00:2a\n"
        "  ethertype     : 0800\n"
        "Payload:\n"
        "  size          : 17\n";
    struct Case { std::string frame; std::size_t snaplen; std::string text; };
    // The payload starts at 14, so a snap length of 30 dumps 16 of its 17 bytes and 17 dumps 3,
    // leaving out 14. At 10 the limit falls inside the Ethernet header: that header is still
    // shown, the payload keeps its title and size, and all 17 bytes are left out. At 0 nothing is
    // cut. The 5-byte frame is dumped from its start, so 2 bytes appear and 3 are left out.
    Case const cases[] = {
        { whole, 0, head
          + "  0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  01234567 89abcdef\n"
            "  0010  67                                                g\n\n\n" },
        { whole, 31, lurkit::reference::record(whole) },
        { whole, 1000, lurkit::reference::record(whole) },
        { whole, 30, head
          + "  0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  01234567 89abcdef\n"
            "  left out      : 1 byte\n\n\n" },
        { whole, 17, head + "  0000  30 31 32                                          012\n"
                            "  left out      : 14 bytes\n\n\n" },
        { whole, 10, head + "  left out      : 17 bytes\n\n\n" },
        { bytes("\x01\x00\x5e\x7b\xf0", 5), 2,
          "Truncated packet:\n  size          : 5\n"
          "  0000  01 00                                             ..\n"
          "  left out      : 3 bytes\n\n\n" },
    };
    for (Case const & c : cases) {
        std::ostringstream os;
        lurkit::writeRecord(c.frame, os, c.snaplen);
        EXPECT_EQ(c.text, os.str()) << c.snaplen;
    }
}

// A snap length bounds the header layers too: a tag is shown only when it ends within
// it, and what follows the last one shown is left out, counted. The sizes stay real.
TEST(writeRecord, aSnapLengthBoundsTheHeaderLayers)
{
    // Ethernet (14 bytes), tags ending at 18 and 22, a 2-byte payload: 24 bytes.
    std::string const f = frame(bytes("\x81\x00\x00\x05\x81\x00\x00\x06\x08\x00", 10) + "ab");
    std::string const full = recordOf(f);
    // From the second search on it starts one past the previous match, or it would find the same
    // tag block again.
    auto upToTag = [&](unsigned n) {    // the record before its n-th tag block (from 0)
        std::size_t at = 0;
        for (unsigned k = 0; k <= n; ++k)
            at = full.find("Ethernet 802.1q", at + (k > 0));
        return full.substr(0, at);
    };
    std::size_t const payload = full.find("Payload:");
    // The first dump row comes after the Payload: title and size line, so a prefix up to here
    // keeps both.
    std::size_t const dump = full.find("  0000");
    struct Case { std::size_t snaplen; std::string text; };
    // At 22 both tags fit and just the 2 payload bytes go. At 21 and 18 the second tag, which ends
    // at 22, is dropped from its start: 24 - 18 = 6 bytes. At 17 and 1 the first tag goes too: 24
    // - 14 = 10.
    Case const cases[] = {
        { 0, full },
        { 100, full },
        { 24, full },
        { 23, full.substr(0, dump) + "  0000  61                                                a\n"
                                     "  left out      : 1 byte\n\n\n" },
        { 22, full.substr(0, dump) + "  left out      : 2 bytes\n\n\n" },
        { 21, upToTag(1) + "  left out      : 6 bytes\n\n\n" },
        { 18, upToTag(1) + "  left out      : 6 bytes\n\n\n" },
        { 17, upToTag(0) + "  left out      : 10 bytes\n\n\n" },
        { 1, upToTag(0) + "  left out      : 10 bytes\n\n\n" },
    };
    ASSERT_NE(std::string::npos, payload);
    for (Case const & c : cases) {
        std::ostringstream os;
        // False although layers were dropped: the result tells whether the frame itself was cut
        // short, not whether the snap length hid part of it.
        EXPECT_FALSE(lurkit::writeRecord(f, os, c.snaplen));
        EXPECT_EQ(c.text, os.str()) << c.snaplen;
    }

    // The largest frame of stacked tags: its record stays within a few lines.
    std::string tags;
    // Stops at 65492 bytes, which is 16373 tags; the addresses and the last ethertype bring the
    // frame to 65506.
    while (tags.size() + 4 + 14 <= 65507)
        tags += bytes("\x81\x00\x00\x07", 4);
    std::string const flood = frame(tags + bytes("\x08\x00", 2));
    std::ostringstream os;
    lurkit::writeRecord(flood, os, 64);
    EXPECT_LT(os.str().size(), 2000u);
    // Tags end at 18, 22 and so on, so within 64 bytes the twelfth, ending at 62, is the last
    // shown. The next would end at 66, and the count runs from its start at 62.
    EXPECT_NE(std::string::npos, os.str().find("  left out      : " + std::to_string(flood.size() - 62)
                                               + " bytes\n\n\n"));
}
