#ifndef LURKIT_RECORD_HPP
#define LURKIT_RECORD_HPP

#include <ostream>
#include <string>
#include <string_view>

namespace lurkit {

    // Appends the record of one received frame to os: the dump of every layer, the hex
    // dump of the innermost layer's bytes, then two empty lines.
    //
    // A frame cut short inside a header is still recorded, and never ends the monitor:
    // the layers that parsed, then "Truncated packet:", its "  size          : N" line
    // (N: the bytes after the last whole header; the whole datagram when not even the
    // Ethernet header fits), the hex dump of those N bytes and the two empty lines.
    // Returns whether the frame was cut short so.
    bool writeRecord(std::string_view frame, std::ostream & os);

    // Whether writeRecord would find the frame cut short, without writing anything.
    bool frameCutShort(std::string_view frame);

}

#endif
