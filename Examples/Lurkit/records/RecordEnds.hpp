#ifndef LURKIT_RECORDS_RECORDENDS_HPP
#define LURKIT_RECORDS_RECORDENDS_HPP

// Where the whole records of a file end, for a run that appends to a file an earlier one
// may have left with a torn last record (killed in the middle of a write): the records
// of the new run must not sit behind a broken one. Each reads the open file fd of the
// given size and returns the length of its whole records; size when it ends whole, or
// when what follows them does not begin as a record of ours (text someone else wrote).

#include <cstdint>

namespace lurkit {

    // Text records: a record ends with three newlines, a mark ("Dropped:", "Missing:")
    // with two.
    std::uint64_t textRecordsEnd(int fd, std::uint64_t size);

    // JSON Lines: every line ends with a newline.
    std::uint64_t jsonLinesEnd(int fd, std::uint64_t size);

    // A pcap file: the 24-byte file header, then frames of a 16-byte header and the bytes
    // its captured length gives (the file's own byte order, as its magic number says).
    std::uint64_t pcapFramesEnd(int fd, std::uint64_t size);

}

#endif
