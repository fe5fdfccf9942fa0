/*
 * Defines the single payload entry that all registries share by address.
 */
#include "Packets/PacketRegistry.hpp"

vorn::impl::PkReg_EntryImpl<vorn::DataPacket> vorn::impl::pkreg_dataEntry;
