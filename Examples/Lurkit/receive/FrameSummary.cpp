#include "Examples/Lurkit/receive/FrameSummary.hpp"

#include "Packets/EthernetPacket.hpp"

// The chain's own length test for each header, on the bytes where they lie.
lurkit::FrameSummary lurkit::summarizeFrame(std::string_view frame)
{
    typedef unsigned char const * Bytes;
    Bytes const b = reinterpret_cast<Bytes>(frame.data());
    Bytes const e = b + frame.size();
    FrameSummary s { true, 0, 0 };
    if (!vorn::check<vorn::EthernetPacket>(b, e))
        return s;
    unsigned type = vorn::Parse_Ethernet<Bytes>(b).type();
    s.headerEnd = vorn::EthernetPacket::bytes();
    for (; type == vorn::EthVLanPacket::etherType; ++s.tags) {
        if (!vorn::check<vorn::EthVLanPacket>(b + s.headerEnd, e))
            return s;
        type = vorn::Parse_EthVLan<Bytes>(b + s.headerEnd).type();
        s.headerEnd += vorn::EthVLanPacket::bytes();
    }
    s.cut = false;
    return s;
}

bool lurkit::frameCutShort(std::string_view frame)
{
    return summarizeFrame(frame).cut;
}
