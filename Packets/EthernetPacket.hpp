#ifndef VORN_PACKETS_ETHERNETPACKET_HPP
#define VORN_PACKETS_ETHERNETPACKET_HPP

// The Ethernet header and the 802.1q tag; each finds its next layer by ethertype,
// 0x8100 giving another tag. Linking EthernetPacket (its virtual functions live in the
// same object file as the VLAN registration) brings that registration into a program.
//
// The Ethernet dump writes its hex digits lowercase and unprefixed whatever the stream's
// flags, and leaves the stream decimal, fill '0', width 0. The tag dump's numbers are
// what the stream's own output writes (decimal after the Ethernet dump), its ethertype
// four lowercase hex digits; it leaves the stream's flags as they were. A width left on
// the stream pads the first dumped layer's title, as a formatted write of it would.

#include "Packets/Packet.hpp"
#include "Packets/ParseArray.hpp"
#include "Packets/ParseInt.hpp"
#include "Packets/PacketRegistry.hpp"

namespace vorn {

    // Destination MAC, source MAC, ethertype: 14 bytes.
    template <class Iterator = nil, class Owner = nil>
    class Parse_Ethernet : public ParserBase<Iterator, Owner>
    {
    public:
        typedef Parse_Array<6, Parse_UInt8<>, Iterator> Parse_MAC;
        typedef Parse_UInt16<Iterator> Parse_Type;

        Parse_Ethernet() {}
        explicit Parse_Ethernet(Iterator const & i) : ParserBase<Iterator, Owner>(i) {}

        static unsigned bytes() { return 2 * Parse_MAC::bytes() + Parse_Type::bytes(); }
        Parse_MAC destination() const { return Parse_MAC(this->i()); }
        Parse_MAC source() const { return Parse_MAC(this->i() + Parse_MAC::bytes()); }
        Parse_Type type() const { return Parse_Type(this->i() + 2 * Parse_MAC::bytes()); }
    };

    // Priority, CFI, VLAN id, ethertype: 4 bytes.
    template <class Iterator = nil, class Owner = nil>
    class Parse_EthVLan : public ParserBase<Iterator, Owner>
    {
    public:
        typedef Parse_UIntField<0, 3, Iterator> Parse_Priority;
        typedef Parse_Flag<3, Iterator> Parse_CFI;
        typedef Parse_UIntField<4, 16, Iterator> Parse_VLanId;
        typedef Parse_UInt16<Iterator> Parse_Type;

        Parse_EthVLan() {}
        explicit Parse_EthVLan(Iterator const & i) : ParserBase<Iterator, Owner>(i) {}

        static unsigned bytes() { return Parse_VLanId::bytes() + Parse_Type::bytes(); }
        Parse_Priority priority() const { return Parse_Priority(this->i()); }
        Parse_CFI cfi() const { return Parse_CFI(this->i()); }
        Parse_VLanId vlanId() const { return Parse_VLanId(this->i()); }
        Parse_Type type() const { return Parse_Type(this->i() + Parse_VLanId::bytes()); }
    };

    // The outermost layer of a frame; made only by Packet::create.
    class EthernetPacket
        : public Packet,
          public Parse_Ethernet<Packet::iterator, EthernetPacket>,
          public PacketRegistryMixin<EtherTypes, EthernetPacket>
    {
    public:
        using Parse_Ethernet<Packet::iterator, EthernetPacket>::bytes;
        using Packet::begin;
        using Packet::end;

    private:
        template <class Operation>
        explicit EthernetPacket(Operation const & op) : Packet(op) {}
        ~EthernetPacket() override;

        void v_nextInterpreter() const override;
        void v_finalize() override;
        void v_dump(std::ostream & os) const override;
        std::size_t v_headerSize() const override;

        friend class Packet;
    };

    // One 802.1q tag; made through the ethertype registry.
    class EthVLanPacket
        : public Packet,
          public Parse_EthVLan<Packet::iterator, EthVLanPacket>,
          public PacketRegistryMixin<EtherTypes, EthVLanPacket>
    {
    public:
        using Parse_EthVLan<Packet::iterator, EthVLanPacket>::bytes;
        using Packet::begin;
        static constexpr EtherTypes::key_type etherType = 0x8100;   ///< its key in the registry
        using Packet::end;

    private:
        template <class Operation>
        explicit EthVLanPacket(Operation const & op) : Packet(op) {}
        ~EthVLanPacket() override;

        void v_nextInterpreter() const override;
        void v_finalize() override;
        void v_dump(std::ostream & os) const override;
        std::size_t v_headerSize() const override;

        friend class Packet;
    };

}

#endif
