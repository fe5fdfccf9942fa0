#include "Examples/Lurkit/record.hpp"

#include "Examples/Lurkit/hexdump.hpp"
#include "Packets/EthernetPacket.hpp"
#include "Packets/StreamPut.hpp"

namespace {

    // Every path before it has used up any width left on the stream: written as is.
    void endRecord(std::ostream & os)
    {
        vorn::StreamPut::write(os, "\n\n", 2);
    }

    bool writeTruncated(std::string_view frame, std::size_t offset, std::ostream & os)
    {
        os << "Truncated packet:\n  size          : " << frame.size() - offset << "\n";
        lurkit::hexdump(frame.begin() + offset, frame.end(), os);
        endRecord(os);
        return true;
    }

    // Where the layer after p would have started: the end of p's own header.
    std::size_t headerEnd(vorn::Packet::ptr const & p, vorn::Packet::ptr const & head)
    {
        return std::size_t(p->begin() - head->begin()) + p->headerSize();
    }

}

bool lurkit::writeRecord(std::string_view frame, std::ostream & os)
{
    vorn::Packet::ptr const head =
        vorn::Packet::tryCreate<vorn::EthernetPacket>(frame.begin(), frame.end());
    if (!head)
        return writeTruncated(frame, 0, os);
    if (vorn::Packet::ptr const cut = head->dumpFitting(os))
        return writeTruncated(frame, headerEnd(cut, head), os);
    vorn::Packet::ptr const last = head->last();
    hexdump(last->begin(), last->end(), os);
    endRecord(os);
    return false;
}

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
