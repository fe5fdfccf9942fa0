#ifndef LURKIT_RECORDS_HEXDUMP_HPP
#define LURKIT_RECORDS_HEXDUMP_HPP

#include <ostream>

namespace lurkit {

    // Writes the bytes of [i, i_end) to stream, 16 a line: two spaces, the line's offset
    // (4 lowercase hex digits, more only past 0xffff), a space, the bytes as " xx" with an
    // extra space after the eighth, two spaces, and the bytes as characters (32 to 125
    // as themselves, every other byte as "."), with a space after the eighth. A short
    // last line is padded so its character column lines up. An empty range writes
    // nothing. The lines are formatted straight into the stream's buffer, or in blocks
    // under 1 KiB through write(): the stream's format state (base, fill, width) is
    // neither used nor changed, and its error state changes as write() would change it.
    template <class Iterator>
    void hexdump(Iterator i, Iterator const & i_end, std::ostream & stream);

}

#include "Examples/Lurkit/records/HexDump.inl"

#endif
