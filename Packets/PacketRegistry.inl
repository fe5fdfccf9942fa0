#include "Utils/Assert.hpp"

template <class P>
void vorn::impl::PkReg_EntryImpl<P>::registerInterpreter(Packet const * p, Packet::iterator b,
                                                         Packet::iterator e) const
{
    p->registerInterpreter<P>(b, e);
}

template <class P>
vorn::Packet::ptr vorn::impl::PkReg_EntryImpl<P>::reinterpret(Packet * p) const
{
    return p->reinterpret<P>();
}

template <class KeyType>
template <class OtherPacket>
void vorn::impl::PacketRegistryImpl<KeyType>::registerPacket(KeyType key)
{
    bool newKey (registry_.insert(std::make_pair(key, Entry_ptr(new PkReg_EntryImpl<OtherPacket>())))
                 .second);
    bool newType (reverseRegistry_.insert(std::make_pair(typeIdValue<OtherPacket>(), key)).second);
    VORN_ASSERT(newKey, "packet key registered twice");
    VORN_ASSERT(newType, "packet type registered twice");
}

template <class KeyType>
vorn::impl::PkReg_Entry * vorn::impl::PacketRegistryImpl<KeyType>::lookup(KeyType key) const
{
    typename std::map<KeyType, Entry_ptr>::const_iterator i (registry_.find(key));
    if (i == registry_.end())
        return &pkreg_dataEntry;
    return i->second.get();
}

template <class KeyType>
KeyType vorn::impl::PacketRegistryImpl<KeyType>::key(TypeIdValue const & type) const
{
    typename std::map<TypeIdValue, KeyType>::const_iterator i (reverseRegistry_.find(type));
    VORN_ASSERT(i != reverseRegistry_.end(), "packet type not registered");
    return i->second;
}

template <class Tag>
template <class P>
void vorn::PacketRegistry<Tag>::registerPacket(key_type key)
{
    registry().template registerPacket<P>(key);
}

// A function-local static: registrations from other files' static initialisers may
// come first, whatever the order of initialisation.
template <class Tag>
vorn::impl::PacketRegistryImpl<typename vorn::PacketRegistry<Tag>::key_type> &
vorn::PacketRegistry<Tag>::registry()
{
    static impl::PacketRegistryImpl<key_type> instance;
    return instance;
}

template <class Tag, class Self>
void vorn::PacketRegistryMixin<Tag, Self>::registerInterpreter(typename Tag::key_type key,
                                                               Packet::iterator b,
                                                               Packet::iterator e) const
{
    Packet const * p (static_cast<Self const *>(this));
    PacketRegistry<Tag>::registry().lookup(key)->registerInterpreter(p, b, e);
}
