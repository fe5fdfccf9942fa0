#ifndef VORN_PACKETS_PACKETREGISTRY_IMPL_HPP
#define VORN_PACKETS_PACKETREGISTRY_IMPL_HPP

#include "Packets/Packet.hpp"
#include "Packets/typeidvalue.hpp"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <map>

namespace vorn {

    class DataPacket;

namespace impl {

    // What the registry knows of one packet type: how to make it.
    class PkReg_Entry
    {
    public:
        virtual ~PkReg_Entry() {}
        // Makes a layer of the entry's type over [b, e) the next one after p.
        virtual void registerInterpreter(Packet const * p, Packet::iterator b, Packet::iterator e) const = 0;
        // Replaces p by a layer of the entry's type.
        virtual Packet::ptr reinterpret(Packet * p) const = 0;
    };

    template <class P>
    class PkReg_EntryImpl : public PkReg_Entry
    {
    public:
        void registerInterpreter(Packet const * p, Packet::iterator b, Packet::iterator e) const override;
        Packet::ptr reinterpret(Packet * p) const override;
    };

    // Keys to packet types and back; filled during static initialisation only.
    template <class KeyType>
    class PacketRegistryImpl : boost::noncopyable
    {
    public:
        typedef boost::shared_ptr<PkReg_Entry> Entry_ptr;

        template <class OtherPacket>
        void registerPacket(KeyType key);              ///< a second key or type is fatal
        PkReg_Entry * lookup(KeyType key) const;       ///< the payload entry when unknown
        KeyType key(TypeIdValue const & type) const;   ///< an unregistered type is fatal

    private:
        std::map<KeyType, Entry_ptr> registry_;
        std::map<TypeIdValue, KeyType> reverseRegistry_;
    };

    // The entry of every failed lookup, in every registry.
    extern PkReg_EntryImpl<DataPacket> pkreg_dataEntry;

}}

#endif
