// --raw: readable records of datagrams that are plain UDP payloads (an RTP or MPEG-TS feed,
// anything but Ethernet in UDP). The text format's marks and head lines, each datagram then
// the payload block a frame's record ends with: "Payload:", its size, the dump (cut at
// --snaplen), two empty lines. No Ethernet or VLAN layer is read into the bytes.

#include "Examples/Lurkit/records/TextRecord.hpp"
#include "Examples/Lurkit/records/FormatBodies.hpp"

namespace lurkit {

    // Its row in the table of RecordFormat.cpp names it.
    std::unique_ptr<RecordFormat> makeRawTextFormat(FormatContext const & context)
    {
        return makeTextFormat(context, &writePayloadRecord);
    }

}
