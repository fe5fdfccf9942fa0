/*
 * Checks the registries at two levels: through packet chains, where a small test layer reads a key
 * and asks its tag's registry for the next layer, and on a local registry object, where lookups,
 * reverse lookups and duplicates are tried apart from the shared ones. The chain tests rely on
 * registrations made during static initialisation, here and in the Ethernet packet code.
 */
#include "Packets/PacketRegistry.hpp"
#include "Packets/EthernetPacket.hpp"
#include "Utils/TypeInfo.hpp"

#include <gtest/gtest.h>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

    // Keys of one byte, in a registry of their own.
    struct Numbers { typedef unsigned char key_type; };

    // A layer whose first two bytes are a key of Tag; what follows is the next layer.
    template <class Tag>
    class Keyed
        : public vorn::Packet,
          public vorn::PacketRegistryMixin<Tag, Keyed<Tag> >
    {
    public:
        // v_nextInterpreter reads two bytes without a check of its own; nothing need follow them.
        template <class I>
        static bool check(I const & b, I const & e) { return e - b >= 2; }

    private:
        template <class Op> explicit Keyed(Op const & op) : Packet(op) {}
        void v_nextInterpreter() const override
        {
            // Big-endian, then cut to the key type: bytes 0x81 0x00 are 0x8100 as an ethertype but
            // 0 as a one-byte number.
            typedef typename Tag::key_type Key;
            vorn::PacketRegistryMixin<Tag, Keyed>::registerInterpreter(
                Key((begin()[0] << 8) | begin()[1]), begin() + 2, end());
        }
        void v_finalize() override {}
        void v_dump(std::ostream &) const override {}
        std::size_t v_headerSize() const override { return 2; }

        friend class vorn::Packet;
    };

    vorn::PacketRegistry<Numbers>::RegistrationProxy<Keyed<Numbers> > registerKeyed (1);

    template <class Tag>
    std::string nextType(std::vector<unsigned char> const & bytes)
    {
        vorn::Packet::ptr p (vorn::Packet::create<Keyed<Tag> >(bytes.begin(), bytes.end()));
        vorn::Packet::ptr n (p->next());
        return n ? vorn::prettyName(typeid(*n)) : "none";
    }

    typedef vorn::impl::PacketRegistryImpl<unsigned short> Registry;

}

TEST(PacketRegistry, EtherTypesGiveVLanTagsOrPayload)
{
    struct Case { std::vector<unsigned char> bytes; char const * type; };
    Case const cases[] = {
        { { 0x81, 0x00, 0, 0, 0, 0 }, "vorn::EthVLanPacket" },
        { { 0x08, 0x00, 0, 0, 0, 0 }, "vorn::DataPacket" },
        { { 0x00, 0x00 }, "vorn::DataPacket" },
        { { 0x81, 0x01, 0, 0, 0, 0 }, "vorn::DataPacket" },
        { { 0x00, 0x01, 0, 0, 0, 0 }, "vorn::DataPacket" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(nextType<vorn::EtherTypes>(c.bytes), c.type);
    }
    // The registered type still checks its length: no payload takes over a short tag.
    EXPECT_THROW(nextType<vorn::EtherTypes>({ 0x81, 0x00, 0, 0, 0 }), vorn::TruncatedPacketException);
}

// Each tag has its own registry, filled by its own registrations and falling back to
// the payload type like every other.
TEST(PacketRegistry, RegistriesAreSeparate)
{
    EXPECT_EQ(nextType<Numbers>({ 0x00, 0x01, 0x00, 0x02 }), vorn::prettyName(typeid(Keyed<Numbers>)));
    EXPECT_EQ(nextType<Numbers>({ 0x81, 0x00, 0, 0, 0, 0 }), "vorn::DataPacket");
    EXPECT_EQ(nextType<vorn::EtherTypes>({ 0x00, 0x01, 0x00, 0x02 }), "vorn::DataPacket");
}

TEST(PacketRegistry, LooksUpBothWays)
{
    Registry r;
    r.registerPacket<vorn::EthVLanPacket>(7);
    vorn::impl::PkReg_Entry * e (r.lookup(7));
    EXPECT_TRUE(dynamic_cast<vorn::impl::PkReg_EntryImpl<vorn::EthVLanPacket> *>(e));
    // Compared by address, since unknown keys share one entry.
    EXPECT_EQ(r.lookup(8), &vorn::impl::pkreg_dataEntry);
    EXPECT_EQ(r.key(vorn::typeIdValue<vorn::EthVLanPacket>()), 7);

    // The entry also replaces a layer by its type.
    std::vector<unsigned char> bytes { 0x08, 0x00, 0x60, 0x64, 0x08, 0x00 };
    // 0x0800 is not registered, so the four bytes after it first become a payload layer, which is
    // then reread as a four-byte tag.
    vorn::Packet::ptr head (vorn::Packet::create<Keyed<vorn::EtherTypes> >(bytes.begin(), bytes.end()));
    vorn::Packet::ptr data (head->next());
    vorn::Packet::ptr tag (e->reinterpret(data.get()));
    EXPECT_EQ(vorn::prettyName(typeid(*tag)), "vorn::EthVLanPacket");
    // The new layer takes the old one's place in the chain, and the old one, still held by data,
    // is left with no bytes.
    EXPECT_EQ(head->next(), tag);
    EXPECT_EQ(data->size(), 0u);
}

TEST(PacketRegistryDeathTest, DuplicatesAreFatal)
{
    Registry r;
    r.registerPacket<vorn::EthVLanPacket>(7);
    // Each death happens in a child process, so r still holds just the one registration for the
    // next check.
    EXPECT_DEATH(r.registerPacket<vorn::DataPacket>(7), "key registered twice");
    EXPECT_DEATH(r.registerPacket<vorn::EthVLanPacket>(8), "type registered twice");
    // The payload type answers unknown keys but has no key of its own until it is registered.
    EXPECT_DEATH(r.key(vorn::typeIdValue<vorn::DataPacket>()), "not registered");
    EXPECT_DEATH(vorn::PacketRegistry<vorn::EtherTypes>::registerPacket<vorn::DataPacket>(0x8100),
                 "key registered twice");
    // 0x8101 is free, so it is the type, already under 0x8100, that collides.
    EXPECT_DEATH(vorn::PacketRegistry<vorn::EtherTypes>::registerPacket<vorn::EthVLanPacket>(0x8101),
                 "type registered twice");
}
