#ifndef VORN_PACKETS_PACKETREGISTRY_HPP
#define VORN_PACKETS_PACKETREGISTRY_HPP

// One registry per kind of protocol number (the tag), filled before main by
// RegistrationProxy objects; a number nobody registered gives the payload type.

#include "Packets/Packet.hpp"
#include "Packets/DataPacket.hpp"
#include "Packets/PacketRegistry.impl.hpp"

namespace vorn {

    template <class Tag, class Self> class PacketRegistryMixin;

    // Ethertypes: the type field of Ethernet headers and VLAN tags.
    struct EtherTypes
    {
        typedef unsigned short key_type;
    };

    template <class Tag>
    class PacketRegistry
    {
    public:
        typedef typename Tag::key_type key_type;

        template <class P>
        static void registerPacket(key_type key);      ///< make key lead to P

        // A namespace-scope object of this type registers P before main.
        template <class P>
        struct RegistrationProxy
        {
            explicit RegistrationProxy(key_type key) { registerPacket<P>(key); }
        };

    private:
        static impl::PacketRegistryImpl<key_type> & registry();   ///< created on first use

        template <class T, class S> friend class PacketRegistryMixin;
    };

    // Base of a packet type Self that finds its next layer in the registry of Tag.
    template <class Tag, class Self>
    class PacketRegistryMixin
    {
    protected:
        // Appends a layer of the type registered under key over [b, e).
        void registerInterpreter(typename Tag::key_type key,
                                 Packet::iterator b, Packet::iterator e) const;
    };

}

#include "Packets/PacketRegistry.inl"

#endif
