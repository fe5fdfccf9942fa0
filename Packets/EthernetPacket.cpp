#include "Packets/EthernetPacket.hpp"

#include "Packets/StreamPut.hpp"

#include <boost/format.hpp>
#include <cstring>
#include <locale>
#include <ostream>
#include <string_view>

namespace {

    vorn::PacketRegistry<vorn::EtherTypes>::RegistrationProxy<vorn::EthVLanPacket>
        registerEthVLanPacket (vorn::EthVLanPacket::etherType);

    char const hexDigits[] = "0123456789abcdef";

    char * put(char * o, std::string_view text)
    {
        std::memcpy(o, text.data(), text.size());
        return o + text.size();
    }

    char * putHex2(char * o, unsigned v)
    {
        *o++ = hexDigits[(v >> 4) & 0xf];
        *o++ = hexDigits[v & 0xf];
        return o;
    }

    template <class MAC>
    char * putMAC(char * o, MAC const & mac)
    {
        for (typename MAC::iterator i (mac.begin()); i != mac.end(); ++i) {
            if (i != mac.begin())
                *o++ = ':';
            o = putHex2(o, (*i).value());
        }
        return o;
    }

    // A layer's first text goes through formatted output when the caller left a width
    // on the stream, which pads it and is used up; otherwise it joins the buffer.
    char * putTitle(std::ostream & os, char * o, std::string_view title)
    {
        if (os.width() == 0)
            return put(o, title);
        os << title;
        return o;
    }

    std::string_view ethernetTitle(unsigned type)
    {
        if (type <= 1500)
            return "Ethernet 802.3";
        if (type < 1536)
            return "Ethernet 802.3 (bad ethertype >1500 and <1536)";
        return "Ethernet II (DIX)";
    }

}

vorn::EthernetPacket::~EthernetPacket()
{}

void vorn::EthernetPacket::v_nextInterpreter() const
{
    PacketRegistryMixin<EtherTypes, EthernetPacket>::registerInterpreter(
        type(), begin() + bytes(), end());
}

void vorn::EthernetPacket::v_finalize()
{}

std::size_t vorn::EthernetPacket::v_headerSize() const
{
    return bytes();
}

// Formatted into a local buffer in one go; the stream is then left as field-by-field
// hex output with fill '0' would leave it: decimal, fill '0', width 0.
void vorn::EthernetPacket::v_dump(std::ostream & os) const
{
    char buffer[160];
    unsigned t (type());
    char * o (putTitle(os, buffer, ethernetTitle(t)));
    o = put(o, ": \n  destination   : ");
    o = putMAC(o, destination());
    o = put(o, "\n  source        : ");
    o = putMAC(o, source());
    o = put(o, "\n  ethertype     : ");
    o = putHex2(putHex2(o, t >> 8), t);
    *o++ = '\n';
    StreamPut::write(os, buffer, std::size_t(o - buffer));
    os.setf(std::ios_base::dec, std::ios_base::basefield);
    os.fill('0');
    os.width(0);
}

vorn::EthVLanPacket::~EthVLanPacket()
{}

void vorn::EthVLanPacket::v_nextInterpreter() const
{
    PacketRegistryMixin<EtherTypes, EthVLanPacket>::registerInterpreter(
        type(), begin() + bytes(), end());
}

void vorn::EthVLanPacket::v_finalize()
{}

std::size_t vorn::EthVLanPacket::v_headerSize() const
{
    return bytes();
}

// In the usual state the lines are formatted here, in one write. Otherwise the numbers
// go through the stream's own output, and the ethertype through a formatter of its own,
// which uses the global locale; a label joins the line end before it once a number has
// used up any width the caller left.
void vorn::EthVLanPacket::v_dump(std::ostream & os) const
{
    if (impl::plainDecimal(os) && std::locale() == std::locale::classic()) {
        char buffer[128];
        char * o (put(buffer, "Ethernet 802.1q (VLAN):\n  priority      : "));
        o = impl::putDecimal(o, priority().value());
        o = put(o, "\n  cfi           : ");
        *o++ = cfi().value() ? '1' : '0';
        o = put(o, "\n  vlan-ID       : ");
        o = impl::putDecimal(o, vlanId().value());
        o = put(o, "\n  ethertype     : ");
        unsigned const t (type().value());
        o = putHex2(putHex2(o, t >> 8), t);
        *o++ = '\n';
        StreamPut::write(os, buffer, std::size_t(o - buffer));
        return;
    }
    // Parsed once; a copy per line costs less than parsing again.
    static boost::format const ethertype ("%04x");
    os << "Ethernet 802.1q (VLAN):\n" << "  priority      : " << priority()
       << "\n  cfi           : " << cfi()
       << "\n  vlan-ID       : " << vlanId()
       << "\n  ethertype     : " << boost::format(ethertype) % unsigned(type()) << '\n';
}
