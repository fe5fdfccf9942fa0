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

    void writeTruncated(std::string_view frame, std::size_t offset, std::ostream & os)
    {
        os << "Truncated packet:\n  size          : " << frame.size() - offset << "\n";
        lurkit::hexdump(frame.begin() + offset, frame.end(), os);
    }

    // Where the layer after p would have started: the end of p's own header.
    std::size_t headerEnd(vorn::Packet::ptr const & p, vorn::Packet::ptr const & head)
    {
        return std::size_t(p->begin() - head->begin()) + p->headerSize();
    }

}

bool lurkit::writeRecord(std::string_view frame, std::ostream & os)
{
    vorn::Packet::ptr head;
    try {
        head = vorn::Packet::create<vorn::EthernetPacket>(frame.begin(), frame.end());
    } catch (vorn::TruncatedPacketException const &) {
        writeTruncated(frame, 0, os);
        endRecord(os);
        return true;
    }
    try {
        head->dump(os);
    } catch (vorn::TruncatedPacketException const &) {
        // The dump stopped at the first header that does not fit, after writing every
        // layer before it; those layers are all in the chain by now.
        vorn::Packet::ptr p = head;
        for (;;) {
            vorn::Packet::ptr n;
            try {
                n = p->next();
            } catch (vorn::TruncatedPacketException const &) {
                break;
            }
            if (!n)
                break;
            p = n;
        }
        writeTruncated(frame, headerEnd(p, head), os);
        endRecord(os);
        return true;
    }
    vorn::Packet::ptr const last = head->last();
    hexdump(last->begin(), last->end(), os);
    endRecord(os);
    return false;
}

bool lurkit::frameCutShort(std::string_view frame)
{
    std::size_t const ethernet = 14, tag = 4;
    if (frame.size() < ethernet)
        return true;
    std::size_t at = ethernet;
    auto type = [&frame](std::size_t end) {
        return unsigned((unsigned char)frame[end - 2]) << 8 | (unsigned char)frame[end - 1];
    };
    while (type(at) == 0x8100) {
        if (frame.size() - at < tag)
            return true;
        at += tag;
    }
    return false;
}
