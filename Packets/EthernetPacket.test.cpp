#include "Packets/EthernetPacket.hpp"

#include <algorithm>
#include <boost/pointer_cast.hpp>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

    std::string be16(unsigned v) { return std::string { char(v >> 8), char(v) }; }

    // Ethernet frame to 01:00:5e:00:00:01 from 00:1b:21:3a:4c:05.
    std::string frame(unsigned type, std::string const & rest = std::string())
    {
        return std::string("\x01\x00\x5e\x00\x00\x01" "\x00\x1b\x21\x3a\x4c\x05", 12) + be16(type) + rest;
    }

    std::string tag(unsigned tci, unsigned type) { return be16(tci) + be16(type); }

    // The Ethernet layer's text after its title, for the addresses of frame().
    std::string const addresses (
        ": \n"
        "  destination   : 01:00:5e:00:00:01\n"
        "  source        : 00:1b:21:3a:4c:05\n"
        "  ethertype     : ");

    std::string payload(unsigned size)
    {
        return "Payload:\n  size          : " + std::to_string(size) + "\n";
    }

    // The tag 0x6064 (priority 3, CFI 0, VLAN 100) over an IPv4 ethertype.
    std::string const vlan100ip (
        "Ethernet 802.1q (VLAN):\n"
        "  priority      : 3\n"
        "  cfi           : 0\n"
        "  vlan-ID       : 100\n"
        "  ethertype     : 0800\n");

    vorn::Packet::ptr_t<vorn::EthernetPacket>::ptr create(std::string const & f)
    {
        return vorn::Packet::create<vorn::EthernetPacket>(f.begin(), f.end());
    }

    std::string dump(vorn::Packet const & p)
    {
        std::ostringstream os;
        p.dump(os);
        return os.str();
    }

    std::string dump(std::string const & f) { return dump(*create(f)); }

    // The type names of the whole chain, outermost first.
    std::vector<std::string> layers(vorn::Packet::ptr p)
    {
        std::vector<std::string> names;
        for (; p; p = p->next())
            names.push_back(typeid(*p).name());
        return names;
    }

    std::string const eth (typeid(vorn::EthernetPacket).name());
    std::string const vlan (typeid(vorn::EthVLanPacket).name());
    std::string const data (typeid(vorn::DataPacket).name());

}

TEST(EthernetPacket, DumpOfAnUntaggedFrame)
{
    EXPECT_EQ(dump(frame(0x0800, std::string(46, 'x'))),
              "Ethernet II (DIX): \n"
              "  destination   : 01:00:5e:00:00:01\n"
              "  source        : 00:1b:21:3a:4c:05\n"
              "  ethertype     : 0800\n"
              "Payload:\n"
              "  size          : 46\n");
}

// The title follows the type field; whatever it is, the payload takes every byte after
// the header: an 802.3 length does not shorten it.
TEST(EthernetPacket, TitleByTypeAndPayloadToTheEnd)
{
    struct Case { unsigned type; char const * title; char const * hex; };
    Case const cases[] = {
        { 0x0000, "Ethernet 802.3", "0000" },
        { 0x002e, "Ethernet 802.3", "002e" },
        { 1500, "Ethernet 802.3", "05dc" },
        { 1501, "Ethernet 802.3 (bad ethertype >1500 and <1536)", "05dd" },
        { 1535, "Ethernet 802.3 (bad ethertype >1500 and <1536)", "05ff" },
        { 1536, "Ethernet II (DIX)", "0600" },
        { 0x86dd, "Ethernet II (DIX)", "86dd" },
        { 0xffff, "Ethernet II (DIX)", "ffff" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.hex);
        vorn::Packet::ptr p (create(frame(c.type, std::string(20, '\0'))));
        EXPECT_EQ(dump(*p), c.title + addresses + c.hex + "\n" + payload(20));
        EXPECT_EQ(layers(p), (std::vector<std::string> { eth, data }));
        EXPECT_EQ(p->next()->size(), 20u);
    }
}

TEST(EthernetPacket, AddressBytesAsTwoLowercaseDigits)
{
    std::string f ("\x05\xab\x00\xff\x10\x0a" "\xAB\xCD\xEF\x01\x02\x03" "\x08\x00", 14);
    EXPECT_EQ(dump(f),
              "Ethernet II (DIX): \n"
              "  destination   : 05:ab:00:ff:10:0a\n"
              "  source        : ab:cd:ef:01:02:03\n"
              "  ethertype     : 0800\n"
              "Payload:\n"
              "  size          : 0\n");
}

TEST(EthernetPacket, HeaderOnlyFrameAndShortData)
{
    vorn::Packet::ptr_t<vorn::EthernetPacket>::ptr p (create(frame(0x0800)));
    EXPECT_EQ(p->size(), 14u);
    EXPECT_EQ(vorn::EthernetPacket::bytes(), 14u);
    EXPECT_EQ(p->next()->size(), 0u);
    EXPECT_EQ(layers(p), (std::vector<std::string> { eth, data }));
    std::string const f (frame(0x0800));
    EXPECT_THROW(vorn::Packet::create<vorn::EthernetPacket>(f.begin(), f.end() - 1),
                 vorn::TruncatedPacketException);
}

TEST(EthernetPacket, FieldsReadAndWriteTheFrame)
{
    vorn::Packet::ptr_t<vorn::EthernetPacket>::ptr p (create(frame(0x8100, tag(0xf001, 0x86dd))));
    EXPECT_EQ(p->destination()[0].value(), 0x01);
    EXPECT_EQ(p->source()[5].value(), 0x05);
    EXPECT_EQ(p->type().value(), 0x8100);
    vorn::Packet::ptr_t<vorn::EthVLanPacket>::ptr t (
        boost::dynamic_pointer_cast<vorn::EthVLanPacket>(p->next()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->priority().value(), 7u);
    EXPECT_TRUE(t->cfi().value());
    EXPECT_EQ(t->vlanId().value(), 1u);
    EXPECT_EQ(t->type().value(), 0x86dd);
    EXPECT_EQ(t->begin() - p->begin(), 14);
    EXPECT_EQ(vorn::EthVLanPacket::bytes(), 4u);

    // A layer once built stays what it is when its type field is changed in place.
    p->type() = 0x0800;
    t->vlanId() = 4095;
    EXPECT_EQ(p->begin()[12], 0x08);
    EXPECT_EQ(p->begin()[15], 0xff);
    EXPECT_EQ(p->next(), t);
}

TEST(EthernetPacket, DumpOfVLanTags)
{
    struct Case { unsigned tci, type; char const * text; };
    Case const cases[] = {
        { 0x6064, 0x0800, "  priority      : 3\n  cfi           : 0\n  vlan-ID       : 100\n"
                          "  ethertype     : 0800\n" },
        { 0x1000, 0x0001, "  priority      : 0\n  cfi           : 1\n  vlan-ID       : 0\n"
                          "  ethertype     : 0001\n" },
        { 0xffff, 0x86dd, "  priority      : 7\n  cfi           : 1\n  vlan-ID       : 4095\n"
                          "  ethertype     : 86dd\n" },
        { 0xe00a, 0x05dc, "  priority      : 7\n  cfi           : 0\n  vlan-ID       : 10\n"
                          "  ethertype     : 05dc\n" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.tci);
        vorn::Packet::ptr p (create(frame(0x8100, tag(c.tci, c.type) + "abc")));
        EXPECT_EQ(dump(*p), "Ethernet II (DIX)" + addresses + "8100\n"
                  "Ethernet 802.1q (VLAN):\n" + c.text + payload(3));
        EXPECT_EQ(layers(p), (std::vector<std::string> { eth, vlan, data }));
        EXPECT_EQ(dump(*p->next()), std::string("Ethernet 802.1q (VLAN):\n") + c.text + payload(3));
    }
}

TEST(EthernetPacket, StackedTags)
{
    vorn::Packet::ptr p (create(frame(0x8100, tag(0x2001, 0x8100) + tag(0x6064, 0x0800))));
    EXPECT_EQ(layers(p), (std::vector<std::string> { eth, vlan, vlan, data }));
    EXPECT_EQ(dump(*p),
              "Ethernet II (DIX)" + addresses + "8100\n"
              "Ethernet 802.1q (VLAN):\n"
              "  priority      : 1\n"
              "  cfi           : 0\n"
              "  vlan-ID       : 1\n"
              "  ethertype     : 8100\n" + vlan100ip + payload(0));
}

// Each layer starts where the header before it ends; the payload has none.
TEST(EthernetPacket, HeaderSizes)
{
    vorn::Packet::ptr p (create(frame(0x8100, tag(0x2001, 0x8100) + tag(0x6064, 0x0800) + "abc")));
    std::vector<std::size_t> sizes;
    for (vorn::Packet::ptr l (p); l; l = l->next()) {
        sizes.push_back(l->headerSize());
        if (vorn::Packet::ptr n = l->next()) {
            EXPECT_EQ(std::size_t(n->begin() - l->begin()), l->headerSize());
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t> { vorn::EthernetPacket::bytes(),
                                                 vorn::EthVLanPacket::bytes(),
                                                 vorn::EthVLanPacket::bytes(), 0 }));
}

// Outside the state the Ethernet dump leaves, the tag's numbers are the stream's own.
TEST(EthernetPacket, VLanDumpInAnyStreamState)
{
    vorn::Packet::ptr p (create(frame(0x8100, tag(0xf00a, 0x86dd) + "abc")));
    vorn::Packet::ptr t (p->next());
    struct Case { char const * name; void (*set)(std::ostream &); };
    Case const cases[] = {
        { "plain", [](std::ostream &) {} },
        { "boolalpha", [](std::ostream & os) { os << std::boolalpha; } },
        { "showpos", [](std::ostream & os) { os << std::showpos; } },
        { "hex", [](std::ostream & os) { os << std::hex << std::showbase << std::uppercase; } },
        { "oct", [](std::ostream & os) { os << std::oct; } },
        { "width", [](std::ostream & os) { os.fill('*'); os.width(30); } },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream expected;
        c.set(expected);
        expected << "Ethernet 802.1q (VLAN):\n" << "  priority      : " << 7u
                 << "\n  cfi           : " << true << "\n  vlan-ID       : " << 10u
                 << "\n  ethertype     : 86dd\n" << "Payload:\n  size          : " << 3u << '\n';
        std::ostringstream os;
        c.set(os);
        t->dump(os);
        EXPECT_EQ(os.str(), expected.str());
        EXPECT_EQ(os.flags(), expected.flags());
        EXPECT_EQ(os.fill(), expected.fill());
        EXPECT_EQ(os.width(), expected.width());
    }
}

// A tag announced with fewer than 4 bytes left: no payload takes over, the layers before
// stay, the dump has written them, and asking again fails again.
TEST(EthernetPacket, TruncatedTags)
{
    for (std::size_t left = 0; left < 4; ++left) {
        SCOPED_TRACE(left);
        vorn::Packet::ptr p (create(frame(0x8100, std::string(left, '\x60'))));
        EXPECT_THROW(p->next(), vorn::TruncatedPacketException);
        EXPECT_THROW(p->last(), vorn::TruncatedPacketException);
        std::ostringstream os;
        EXPECT_THROW(p->dump(os), vorn::TruncatedPacketException);
        EXPECT_EQ(os.str(), "Ethernet II (DIX)" + addresses + "8100\n");
        EXPECT_EQ(p->size(), 14 + left);
    }

    vorn::Packet::ptr p (create(frame(0x8100, tag(0x6064, 0x8100) + "\x60\x64")));
    std::ostringstream os;
    EXPECT_THROW(p->dump(os), vorn::TruncatedPacketException);
    EXPECT_EQ(os.str(), "Ethernet II (DIX)" + addresses + "8100\n"
              + vlan100ip.substr(0, vlan100ip.size() - 5) + "8100\n");
    vorn::Packet::ptr t (p->next());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 6u);
    EXPECT_THROW(t->next(), vorn::TruncatedPacketException);
}

// The same frames without an exception: the layers and the text that the throwing calls
// leave, and next() still throwing at the cut.
TEST(EthernetPacket, TruncatedTagsWithoutThrowing)
{
    // cutAt: where the last layer written, the one that finds no room after it, begins.
    struct Case { std::string frame; std::size_t cutAt; std::string text; };
    std::string const ethernet ("Ethernet II (DIX)" + addresses + "8100\n");
    Case const cases[] = {
        { frame(0x8100), 0, ethernet },
        { frame(0x8100, "\x60\x64\x08"), 0, ethernet },
        { frame(0x8100, tag(0x6064, 0x8100) + "\x60\x64"), 14,
          ethernet + vlan100ip.substr(0, vlan100ip.size() - 5) + "8100\n" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.frame.size());
        vorn::Packet::ptr p (vorn::Packet::tryCreate<vorn::EthernetPacket>(c.frame.begin(),
                                                                           c.frame.end()));
        ASSERT_TRUE(p);
        std::ostringstream os;
        vorn::Packet::ptr cut (p->dumpFitting(os));
        ASSERT_TRUE(cut);
        EXPECT_EQ(os.str(), c.text);
        EXPECT_EQ(typeid(*cut).name(), c.cutAt == 0 ? eth : vlan);
        EXPECT_EQ(std::size_t(cut->begin() - p->begin()), c.cutAt);
        EXPECT_FALSE(cut->nextFits());
        EXPECT_THROW(cut->next(), vorn::TruncatedPacketException);
    }
    std::string const whole (frame(0x8100, tag(0x6064, 0x0800) + "abc"));
    vorn::Packet::ptr p (create(whole));
    std::ostringstream os;
    EXPECT_FALSE(p->dumpFitting(os));
    EXPECT_EQ(os.str(), dump(whole));
    EXPECT_EQ(layers(p), (std::vector<std::string> { eth, vlan, data }));
}

TEST(EthernetPacket, TryCreateRefusesARunt)
{
    std::string const f (frame(0x0800));
    for (std::size_t n = 0; n < f.size(); ++n)
        EXPECT_FALSE(vorn::Packet::tryCreate<vorn::EthernetPacket>(f.begin(), f.begin() + n)) << n;
    EXPECT_TRUE(vorn::Packet::tryCreate<vorn::EthernetPacket>(f.begin(), f.end()));
}

// The Ethernet dump writes its hex digits itself; it leaves the stream as switching to
// hexadecimal, width and fill '0' field by field would: decimal, fill '0', width 0.
TEST(EthernetPacket, StreamStateAroundTheDump)
{
    std::string const f (frame(0x8100, tag(0x6064, 0x0800) + "abc"));
    std::string const text (dump(f));

    std::ostringstream os;
    os << std::hex << std::showbase;
    create(f)->dump(os);
    EXPECT_EQ(os.str(), text);
    EXPECT_EQ(os.flags() & std::ios_base::basefield, std::ios_base::dec);
    EXPECT_TRUE(os.flags() & std::ios_base::showbase);
    EXPECT_EQ(os.fill(), '0');
    EXPECT_EQ(os.width(), 0);
    os << 42;
    EXPECT_EQ(os.str(), text + "42");

    // A width left on the stream pads the title only, as a formatted write of it would.
    std::ostringstream padded;
    padded.fill('*');
    padded.width(20);
    create(f)->dump(padded);
    EXPECT_EQ(padded.str(), "***" + text);
}

// The largest datagram as one run of about 16 000 stacked tags: built, dumped and freed
// with no recursion growing per layer.
TEST(EthernetPacket, DeepestStackOfTags)
{
    std::size_t const size = 65507;
    std::size_t const header = vorn::EthernetPacket::bytes(), tagSize = vorn::EthVLanPacket::bytes();
    std::size_t const tags = (size - header) / tagSize;
    std::string f (frame(0x8100));
    std::string expected ("Ethernet II (DIX)" + addresses + "8100\n");
    std::string const inner (vlan100ip.substr(0, vlan100ip.size() - 5) + "8100\n");
    for (std::size_t i = 1; i < tags; ++i) {
        f += tag(0x6064, 0x8100);
        expected += inner;
    }
    f += tag(0x6064, 0x0800);
    expected += vlan100ip;
    f.resize(size, 'p');
    expected += payload(unsigned(size - header - tagSize * tags));

    vorn::Packet::ptr p (create(f));
    std::string const text (dump(*p));
    EXPECT_TRUE(text == expected) << "sizes " << text.size() << " and " << expected.size()
                                  << ", first difference at "
                                  << std::mismatch(text.begin(), text.end(), expected.begin(),
                                                   expected.end()).first - text.begin();
    vorn::Packet::ptr last (p->last());
    EXPECT_EQ(last->size(), 1u);
    EXPECT_EQ(typeid(*last).name(), data);
    std::size_t n = 0;
    for (vorn::Packet::ptr l (p); l; l = l->next())
        ++n;
    EXPECT_EQ(n, tags + 2);
    EXPECT_EQ(dump(*last->prev()), vlan100ip + payload(1));
}
