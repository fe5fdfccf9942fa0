#include "Examples/Lurkit/records/TextRecord.hpp"

#include "Examples/Lurkit/receive/FrameSummary.hpp"
#include "Examples/Lurkit/records/HexDump.hpp"
#include "Packets/DataPacket.hpp"
#include "Packets/EthernetPacket.hpp"
#include "Packets/StreamPut.hpp"

#include <algorithm>

namespace {

    // Every path before it has used up any width left on the stream: written as is.
    void endRecord(std::ostream & os)
    {
        vorn::StreamPut::write(os, "\n\n", 2);
    }

    // The bytes from offset to the frame's end as a hex dump, cut at the snap length.
    void dumpFrom(std::string_view frame, std::size_t offset, std::size_t snaplen,
                  std::ostream & os)
    {
        std::size_t const end = snaplen && snaplen < frame.size() ? snaplen : frame.size();
        std::size_t const stop = std::max(offset, end);
        lurkit::hexdump(frame.begin() + offset, frame.begin() + stop, os);
        if (stop < frame.size())
            os << "  left out      : " << frame.size() - stop
               << (frame.size() - stop == 1 ? " byte\n" : " bytes\n");
    }

    bool writeTruncated(std::string_view frame, std::size_t offset, std::size_t snaplen,
                        std::ostream & os)
    {
        os << "Truncated packet:\n  size          : " << frame.size() - offset << "\n";
        dumpFrom(frame, offset, snaplen, os);
        endRecord(os);
        return true;
    }

    // Where the layer after p would have started: the end of p's own header.
    std::size_t headerEnd(vorn::Packet::ptr const & p, vorn::Packet::ptr const & head)
    {
        return std::size_t(p->begin() - head->begin()) + p->headerSize();
    }

    // With a snap length the layers too stop at it: the first is always there, each after
    // it only if its header ends within the snap length, so that a frame of stacked tags
    // makes a record as short as its snap length asks. Otherwise as without one.
    bool writeSnapped(std::string_view frame, vorn::Packet::ptr const & head, std::size_t snaplen,
                      std::ostream & os)
    {
        for (vorn::Packet::ptr p = head;;) {
            std::size_t const begin = std::size_t(p->begin() - head->begin());
            if (p != head && headerEnd(p, head) > snaplen && p->headerSize() > 0) {
                std::size_t const left = frame.size() - begin;
                os << "  left out      : " << left << (left == 1 ? " byte\n" : " bytes\n");
                endRecord(os);
                return lurkit::frameCutShort(frame);
            }
            p->dumpLayer(os);
            if (!p->nextFits())
                return writeTruncated(frame, headerEnd(p, head), snaplen, os);
            vorn::Packet::ptr const next = p->next();
            if (!next) {
                dumpFrom(frame, begin, snaplen, os);
                endRecord(os);
                return false;
            }
            p = next;
        }
    }

}

bool lurkit::writeRecord(std::string_view frame, std::ostream & os, std::size_t snaplen)
{
    vorn::Packet::ptr const head =
        vorn::Packet::tryCreate<vorn::EthernetPacket>(frame.begin(), frame.end());
    if (!head)
        return writeTruncated(frame, 0, snaplen, os);
    if (snaplen > 0)
        return writeSnapped(frame, head, snaplen, os);
    if (vorn::Packet::ptr const cut = head->dumpFitting(os))
        return writeTruncated(frame, headerEnd(cut, head), snaplen, os);
    vorn::Packet::ptr const last = head->last();
    if (snaplen == 0)
        hexdump(last->begin(), last->end(), os);
    else
        dumpFrom(frame, std::size_t(last->begin() - head->begin()), snaplen, os);
    endRecord(os);
    return false;
}

bool lurkit::writePayloadRecord(std::string_view payload, std::ostream & os, std::size_t snaplen)
{
    // The payload layer every frame's chain ends with, alone: the same title and size line.
    vorn::Packet::ptr const p =
        vorn::Packet::tryCreate<vorn::DataPacket>(payload.begin(), payload.end());
    p->dumpFitting(os);
    dumpFrom(payload, 0, snaplen, os);
    endRecord(os);
    return false;
}
