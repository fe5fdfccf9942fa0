#ifndef LURKIT_TAILS_HPP
#define LURKIT_TAILS_HPP

// Where the whole records of a file end, for a run that appends to a file an earlier one
// may have left with a torn last record (killed in the middle of a write): the records
// of the new run must not sit behind a broken one. Each reads the open file fd of the
// given size and returns the length of its whole records; size when it ends whole, or
// when what follows them does not begin as a record of ours (text someone else wrote).
// Zero bytes are a tail to cut as well, what a power loss leaves where the blocks of a
// last write were never filled: those that end a text or JSON file (no line ends with
// one), and in a pcap file frame headers of zeros from one to the end.

#include <cstdint>
#include <stdexcept>

namespace lurkit {

    // A file whose whole records cannot be told from what follows them, so that nothing
    // may be appended: what() says where (without the file's name).
    class UnsafeTail : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Text records: a record ends with three newlines, a mark ("Dropped:", "Missing:")
    // with two.
    std::uint64_t textRecordsEnd(int fd, std::uint64_t size);

    // JSON Lines: every line ends with a newline.
    std::uint64_t jsonLinesEnd(int fd, std::uint64_t size);

    // A pcap file: the 24-byte file header, then frames of a 16-byte header and the bytes
    // its captured length gives (the file's own byte order, as its magic number says).
    // A frame claiming more than the file's snap length (or 262 144) is cut only where
    // the rest of the file is shorter than its longest whole frame; with more behind it,
    // frames could not be told from garbage: it throws UnsafeTail.
    std::uint64_t pcapFramesEnd(int fd, std::uint64_t size);

    // The snap length in the pcap file header of fd (of size bytes): 262 144 where the
    // header says 0, more, or is not all there.
    std::uint32_t pcapSnapLength(int fd, std::uint64_t size);

}

#endif
