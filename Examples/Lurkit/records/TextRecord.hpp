#ifndef LURKIT_RECORDS_TEXTRECORD_HPP
#define LURKIT_RECORDS_TEXTRECORD_HPP

#include <cstddef>
#include <ostream>
#include <string_view>

namespace lurkit {

    // Appends the record of one received frame to os: the dump of every layer, the hex
    // dump of the innermost layer's bytes, then two empty lines.
    //
    // A frame cut short inside a header is still recorded, and never ends the monitor:
    // the layers that parsed, then "Truncated packet:", its "  size          : N" line
    // (N: the bytes after the last whole header; the whole datagram when not even the
    // Ethernet header fits), the hex dump of those N bytes and the two empty lines.
    // Returns whether the frame was cut short so. Nothing is thrown on the way.
    //
    // With a snap length (not 0), the hex dump covers no byte past the frame's first
    // snaplen, the sizes stay the real ones, and a line after the dump says how many
    // bytes it left out: "  left out      : N bytes". The header layers stop there too:
    // after the Ethernet header, a header that ends past snaplen is not shown, nor what
    // follows it; the record ends with the "left out" line counting from its first byte.
    bool writeRecord(std::string_view frame, std::ostream & os, std::size_t snaplen = 0);

    // The record of a datagram that is a plain payload (--raw): the block a frame's record
    // ends with, "Payload:", its size line, the dump (cut at the snap length as above) and
    // the two empty lines. Returns false: a payload has no header to be cut inside.
    bool writePayloadRecord(std::string_view payload, std::ostream & os, std::size_t snaplen = 0);

}

#endif
