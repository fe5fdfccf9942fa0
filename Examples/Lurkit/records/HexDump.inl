#ifndef LURKIT_HEXDUMP_INL
#define LURKIT_HEXDUMP_INL

#include "Packets/StreamPut.hpp"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lurkit {
namespace detail {

    inline constexpr char hexDigits[] = "0123456789abcdef";

    // Per byte value: its two hex digits, and its character in the text column.
    struct HexdumpTables
    {
        char hex[256][2];
        char text[256];
    };

    inline constexpr HexdumpTables makeHexdumpTables()
    {
        HexdumpTables t {};
        for (unsigned b = 0; b < 256; ++b) {
            t.hex[b][0] = hexDigits[b >> 4];
            t.hex[b][1] = hexDigits[b & 0xf];
            t.text[b] = (b >= 32 && b <= 125) ? static_cast<char>(b) : '.';
        }
        return t;
    }

    inline constexpr HexdumpTables hexdumpTables = makeHexdumpTables();

    // A line after its offset, blank: the bytes' columns, the text column, the newline.
    inline constexpr char hexdumpBlank[] =
        "                                                 " "                    \n";
    inline constexpr std::size_t hexdumpBlankSize = sizeof(hexdumpBlank) - 1;
    static_assert(hexdumpBlankSize == 1 + 16 * 3 + 1 + 2 + 17 + 1, "a full line after its offset");

    // Where, after the offset, byte k's hex digits and its character go.
    inline constexpr std::size_t hexdumpCell(unsigned k) { return 2 + 3 * k + (k >= 8); }
    inline constexpr std::size_t hexdumpChar(unsigned k) { return 52 + k + (k >= 8); }

    // Room for the longest line: a 16-digit offset, 16 bytes, both columns.
    inline constexpr std::size_t hexdumpLineMax = 2 + 16 + hexdumpBlankSize;

    // The 16 bytes at line as 32 lowercase hex digits at pairs, two a byte.
    inline void hexPairs(char * pairs, unsigned char const * line)
    {
#if defined(__SSE2__)
        // All 16 bytes at once: each nibble to its digit, the pairs interleaved.
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const *>(line));
        __m128i const nibble = _mm_set1_epi8(0x0f);
        auto digits = [](__m128i n) {
            __m128i const letter = _mm_cmpgt_epi8(n, _mm_set1_epi8(9));
            return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')),
                                _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10)));
        };
        __m128i const high = digits(_mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        __m128i const low = digits(_mm_and_si128(v, nibble));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pairs), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pairs + 16), _mm_unpackhi_epi8(high, low));
#else
        for (unsigned k = 0; k < 16; ++k)
            std::memcpy(pairs + 2 * k, hexdumpTables.hex[line[k]], 2);
#endif
    }

    // The digits and characters of a full line into the blank after its offset.
    inline void hexdumpFull(char * c, unsigned char const * line)
    {
#if defined(__SSE2__)
        char pairs[32];
        hexPairs(pairs, line);
        for (unsigned k = 0; k < 16; ++k)
            std::memcpy(c + hexdumpCell(k), pairs + 2 * k, 2);
        // A byte outside 32..125 (compared as signed, shifted by 128) to '.'.
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const *>(line));
        __m128i const s = _mm_xor_si128(v, _mm_set1_epi8(char(0x80)));
        __m128i const shown = _mm_and_si128(_mm_cmpgt_epi8(s, _mm_set1_epi8(32 - 128 - 1)),
                                            _mm_cmplt_epi8(s, _mm_set1_epi8(125 - 128 + 1)));
        __m128i const text = _mm_or_si128(_mm_and_si128(shown, v),
                                          _mm_andnot_si128(shown, _mm_set1_epi8('.')));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(c + hexdumpChar(0)), text);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(c + hexdumpChar(8)), _mm_srli_si128(text, 8));
#else
        for (unsigned k = 0; k < 16; ++k) {
            std::memcpy(c + hexdumpCell(k), hexdumpTables.hex[line[k]], 2);
            c[hexdumpChar(k)] = hexdumpTables.text[line[k]];
        }
#endif
    }

    // One line of n (1 to 16) bytes; returns the end of what it wrote. The blank line goes
    // first in one copy, then each byte's digits and character into their places.
    inline char * hexdumpLine(char * out, std::size_t offset, unsigned char const * line,
                              unsigned n)
    {
        out[0] = ' ';
        out[1] = ' ';
        char * c;
        if (offset <= 0xffff) {
            std::memcpy(out + 2, hexdumpTables.hex[offset >> 8], 2);
            std::memcpy(out + 4, hexdumpTables.hex[offset & 0xff], 2);
            c = out + 6;
        } else {
            unsigned digits = 4;
            while (digits < 2 * sizeof(offset) && (offset >> (4 * digits)) != 0)
                ++digits;
            c = out + 2;
            for (unsigned d = digits; d > 0; --d)
                *c++ = hexDigits[(offset >> (4 * (d - 1))) & 0xf];
        }
        std::memcpy(c, hexdumpBlank, hexdumpBlankSize);
        if (n == 16) {
            hexdumpFull(c, line);
            return c + hexdumpBlankSize;
        }
        // A short line as a full one of its bytes and zeros, the cells past its bytes
        // blanked again and the newline after its last character.
        unsigned char padded[16] = {};
        std::memcpy(padded, line, n);
        hexdumpFull(c, padded);
        std::memset(c + hexdumpCell(n), ' ', hexdumpCell(15) + 2 - hexdumpCell(n));
        std::size_t const end = hexdumpChar(n - 1) + 1;
        c[end] = '\n';
        return c + end + 1;
    }

    // Iterators over bytes that lie one after the other in memory.
    template <class Iterator>
    inline constexpr bool contiguousBytes =
        (std::is_pointer_v<Iterator> && sizeof(*std::declval<Iterator>()) == 1)
        || std::is_same_v<Iterator, std::vector<unsigned char>::iterator>
        || std::is_same_v<Iterator, std::vector<unsigned char>::const_iterator>
        || std::is_same_v<Iterator, std::string::iterator>
        || std::is_same_v<Iterator, std::string::const_iterator>
        || std::is_same_v<Iterator, std::string_view::const_iterator>;

    // The next line (up to 16 bytes) of [i, i_end): its length, and where it is, in place
    // for bytes in memory in a row, else copied to `copy`.
    template <class Iterator>
    unsigned hexdumpTake(Iterator & i, Iterator const & i_end, unsigned char * copy,
                         unsigned char const *& line)
    {
        unsigned n = 0;
        line = copy;
        if constexpr (contiguousBytes<Iterator>) {
            if (i_end - i >= 16) {
                line = reinterpret_cast<unsigned char const *>(&*i);
                i += 16;
                return 16;
            }
        } else if constexpr (std::is_base_of_v<std::random_access_iterator_tag,
                                 typename std::iterator_traits<Iterator>::iterator_category>) {
            // A whole line ahead: copy it without testing for the end at every byte.
            if (i_end - i >= 16) {
                for (; n < 16; ++n)
                    copy[n] = static_cast<unsigned char>(i[n]);
                i += 16;
                return n;
            }
        }
        for (; n < 16 && i != i_end; ++i)
            copy[n++] = static_cast<unsigned char>(*i);
        return n;
    }

}}

// While the stream's buffer has room for a line, the lines are formatted straight into
// it. Otherwise (no room, no buffer, a stream that is not good, tied or flushed after
// each output) they go through write() in blocks under 1 KiB: libstdc++'s filebuf hands
// any write of 1 KiB or more straight to the kernel, a system call per record, instead
// of buffering it.
template <class Iterator>
void lurkit::hexdump(Iterator i, Iterator const & i_end, std::ostream & stream)
{
    std::size_t offset = 0;
    while (i != i_end) {
        unsigned char copy[16];
        unsigned char const * line;
        char * start = nullptr;
        std::size_t room = vorn::StreamPut::room(stream, start);
        if (room >= detail::hexdumpLineMax) {
            char * out = start;
            do {
                unsigned const n = detail::hexdumpTake(i, i_end, copy, line);
                char * const end = detail::hexdumpLine(out, offset, line, n);
                room -= std::size_t(end - out);
                out = end;
                offset += n;
            } while (i != i_end && room >= detail::hexdumpLineMax);
            vorn::StreamPut::commit(stream, out);
            continue;
        }
        char buffer[1000];
        char * const limit = buffer + sizeof(buffer) - detail::hexdumpLineMax;
        char * out = buffer;
        do {
            unsigned const n = detail::hexdumpTake(i, i_end, copy, line);
            out = detail::hexdumpLine(out, offset, line, n);
            offset += n;
        } while (i != i_end && out <= limit);
        stream.write(buffer, out - buffer);
    }
}

#endif
