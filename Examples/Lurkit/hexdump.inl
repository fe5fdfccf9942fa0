#ifndef LURKIT_HEXDUMP_INL
#define LURKIT_HEXDUMP_INL

#include <cstddef>
#include <cstring>
#include <ostream>
#include <iterator>
#include <streambuf>
#include <type_traits>

namespace lurkit {
namespace detail {

    inline constexpr char hexDigits[] = "0123456789abcdef";

    // Per byte value: " xx " (its hex digits between spaces, four bytes so that one
    // copy places a byte), and its character in the text column.
    struct HexdumpTables
    {
        char hex[256][4];
        char text[256];
    };

    inline constexpr HexdumpTables makeHexdumpTables()
    {
        HexdumpTables t {};
        for (unsigned b = 0; b < 256; ++b) {
            t.hex[b][0] = ' ';
            t.hex[b][1] = hexDigits[b >> 4];
            t.hex[b][2] = hexDigits[b & 0xf];
            t.hex[b][3] = ' ';
            t.text[b] = (b >= 32 && b <= 125) ? static_cast<char>(b) : '.';
        }
        return t;
    }

    inline constexpr HexdumpTables hexdumpTables = makeHexdumpTables();

    // Room for the longest line: a 16-digit offset, 16 bytes, both columns.
    inline constexpr std::size_t hexdumpLineMax = 2 + 16 + 1 + 16 * 3 + 1 + 2 + 17 + 1;

    // The offset in lowercase hex, at least 4 digits; returns the end of what it wrote.
    inline char * hexdumpOffset(char * out, std::size_t offset)
    {
        unsigned digits = 4;
        while (digits < 2 * sizeof(offset) && (offset >> (4 * digits)) != 0)
            ++digits;
        for (unsigned d = digits; d > 0; --d)
            *out++ = hexDigits[(offset >> (4 * (d - 1))) & 0xf];
        return out;
    }

    // One line of n (1 to 16) bytes; returns the end of what it wrote. A full line,
    // the common case, takes no branch per byte: each byte is one four-byte copy whose
    // trailing space the next one overwrites.
    inline char * hexdumpLine(char * out, std::size_t offset, unsigned char const * line,
                              unsigned n)
    {
        *out++ = ' ';
        *out++ = ' ';
        out = hexdumpOffset(out, offset);
        *out++ = ' ';
        if (n == 16) {
            for (unsigned k = 0; k < 8; ++k, out += 3)
                std::memcpy(out, hexdumpTables.hex[line[k]], 4);
            *out++ = ' ';
            for (unsigned k = 8; k < 16; ++k, out += 3)
                std::memcpy(out, hexdumpTables.hex[line[k]], 4);
            *out++ = ' ';
            *out++ = ' ';
            for (unsigned k = 0; k < 8; ++k)
                *out++ = hexdumpTables.text[line[k]];
            *out++ = ' ';
            for (unsigned k = 8; k < 16; ++k)
                *out++ = hexdumpTables.text[line[k]];
            *out++ = '\n';
            return out;
        }
        for (unsigned k = 0; k < 16; ++k) {
            if (k == 8)
                *out++ = ' ';
            if (k < n)
                std::memcpy(out, hexdumpTables.hex[line[k]], 3);
            else
                std::memcpy(out, "   ", 3);
            out += 3;
        }
        *out++ = ' ';
        *out++ = ' ';
        for (unsigned k = 0; k < n; ++k) {
            if (k == 8)
                *out++ = ' ';
            *out++ = hexdumpTables.text[line[k]];
        }
        *out++ = '\n';
        return out;
    }

    // The put area of any stream buffer: a pointer to a protected member, named through
    // a derived class, applies to every object of the base.
    struct PutArea : std::streambuf
    {
        static char * next(std::streambuf & b) { return (b.*&PutArea::pptr)(); }
        static char * end(std::streambuf & b) { return (b.*&PutArea::epptr)(); }
        static void advance(std::streambuf & b, int n) { (b.*&PutArea::pbump)(n); }
    };

    // Takes the next line (up to 16 bytes) of [i, i_end); returns its length.
    template <class Iterator>
    unsigned hexdumpTake(Iterator & i, Iterator const & i_end, unsigned char * line)
    {
        unsigned n = 0;
        if constexpr (std::is_base_of_v<std::random_access_iterator_tag,
                          typename std::iterator_traits<Iterator>::iterator_category>) {
            // A whole line ahead: copy it without testing for the end at every byte.
            if (i_end - i >= 16) {
                for (; n < 16; ++n)
                    line[n] = static_cast<unsigned char>(i[n]);
                i += 16;
                return n;
            }
        }
        for (; n < 16 && i != i_end; ++i)
            line[n++] = static_cast<unsigned char>(*i);
        return n;
    }

}}

// While the stream's buffer has room for a line, the lines are formatted straight into
// it, as the stream's own write would copy them there. Otherwise (no room, no buffer, a
// stream that is not good, tied or flushed after each output) they go through write()
// in blocks under 1 KiB: libstdc++'s filebuf hands any write of 1 KiB or more straight
// to the kernel, a system call per record, instead of buffering it.
template <class Iterator>
void lurkit::hexdump(Iterator i, Iterator const & i_end, std::ostream & stream)
{
    using detail::PutArea;
    std::streambuf * const buf = stream.rdbuf();
    bool const direct = buf && !stream.tie() && !(stream.flags() & std::ios_base::unitbuf);
    std::size_t offset = 0;
    while (i != i_end) {
        unsigned char line[16];
        if (direct && stream.good()) {
            char * const start = PutArea::next(*buf);
            char * const end = PutArea::end(*buf);
            if (std::size_t(end - start) >= detail::hexdumpLineMax) {
                char * out = start;
                do {
                    unsigned const n = detail::hexdumpTake(i, i_end, line);
                    out = detail::hexdumpLine(out, offset, line, n);
                    offset += n;
                } while (i != i_end && std::size_t(end - out) >= detail::hexdumpLineMax);
                PutArea::advance(*buf, int(out - start));
                continue;
            }
        }
        char buffer[1000];
        char * const limit = buffer + sizeof(buffer) - detail::hexdumpLineMax;
        char * out = buffer;
        do {
            unsigned const n = detail::hexdumpTake(i, i_end, line);
            out = detail::hexdumpLine(out, offset, line, n);
            offset += n;
        } while (i != i_end && out <= limit);
        stream.write(buffer, out - buffer);
    }
}

#endif
