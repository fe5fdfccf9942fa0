// Built as a program of its own against the static library, using the packet library
// only as the monitor does: nothing here names the VLAN type or the registry, so the
// tag layer below is there only if the registration was linked in with EthernetPacket.

#include "Packets/EthernetPacket.hpp"
#include "Utils/TypeInfo.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <typeinfo>

TEST(EthernetPacketLink, VLanRegistrationComesWithEthernetPacket)
{
    std::string const frame ("\x01\x00\x5e\x00\x00\x01" "\x00\x1b\x21\x3a\x4c\x05"
                             "\x81\x00" "\x60\x64" "\x08\x00" "xyz", 21);
    vorn::Packet::ptr p (vorn::Packet::create<vorn::EthernetPacket>(frame.begin(), frame.end()));
    vorn::Packet::ptr tag (p->next());
    ASSERT_TRUE(tag);
    EXPECT_EQ(vorn::prettyName(typeid(*tag)), "vorn::EthVLanPacket");
    std::ostringstream os;
    p->dump(os);
    EXPECT_NE(os.str().find("\nEthernet 802.1q (VLAN):\n  priority      : 3\n"), std::string::npos);
    EXPECT_EQ(vorn::prettyName(typeid(*p->last())), "vorn::DataPacket");
}
