// Joins a group on the loopback interface, sends itself one Ethernet frame and prints
// the packet library's dump of what came back. Run it in a private network namespace.

#include "Packets/EthernetPacket.hpp"
#include "Socket/INetAddressing.hpp"
#include "Socket/UDPSocketHandle.hpp"

#include <iostream>
#include <string>
#include <unistd.h>

int main()
{
    vorn::INet4Address const group("239.255.77.1:42999");
    vorn::UDPv4ClientSocketHandle sock;
    sock.protocol().bind(group);
    sock.protocol().mcTTL(1);
    sock.protocol().mcLoop(true);
    sock.protocol().mcAddMembership(group);

    std::string const frame("\x01\x00\x5e\x7f\x4d\x01" "\x02\x00\x00\x00\x00\x01" "\x08\x00"
                            "hello", 19);
    sock.writeto(group, frame);
    alarm(5);                           // a datagram that never comes ends the run
    std::string const got = sock.read();
    vorn::Packet::ptr p = vorn::Packet::create<vorn::EthernetPacket>(got.begin(), got.end());
    p->dump(std::cout);
    return 0;
}
