#include "Examples/Lurkit/records/RecordEnds.hpp"

#include "Utils/Exception.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

    std::size_t const chunk = 1 << 20;

    // n bytes at offset into buf; throws on a failed read.
    void readAt(int fd, std::uint64_t offset, std::size_t n, char * buf)
    {
        std::size_t done = 0;
        while (done < n) {
            ssize_t const r = ::pread(fd, buf + done, n - done, off_t(offset + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                throw vorn::SystemException(errno);
            if (r == 0)
                throw vorn::SystemException(EIO);
            done += std::size_t(r);
        }
    }

    // Goes back from the end, a chunk at a time, until whole() finds an end in what was
    // read (the text from the file's start or from a chunk boundary to where it stops).
    template <class Whole>
    std::uint64_t backwards(int fd, std::uint64_t size, Whole whole)
    {
        std::vector<char> buf;
        std::uint64_t from = size;
        while (from > 0) {
            std::uint64_t const start = from > chunk ? from - chunk : 0;
            // Keep a little of the later chunk, so that an end across the boundary is seen.
            std::size_t const overlap = std::size_t(std::min<std::uint64_t>(size - from, 64));
            buf.resize(std::size_t(from - start) + overlap);
            readAt(fd, start, buf.size(), buf.data());
            std::size_t const end = whole(std::string_view(buf.data(), buf.size()), start == 0);
            if (end != std::string_view::npos)
                return start + end;
            from = start;
        }
        return 0;
    }

    std::uint32_t word(char const * p, bool swapped)
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return swapped ? __builtin_bswap32(v) : v;
    }

}

namespace {

    // Only a tail that begins as a record of ours does is ours to cut: text someone else
    // put into the file stays.
    bool ours(int fd, std::uint64_t from, std::uint64_t size,
              std::initializer_list<std::string_view> starts)
    {
        char head[32];
        std::size_t const n = std::size_t(std::min<std::uint64_t>(size - from, sizeof head));
        readAt(fd, from, n, head);
        std::string_view const tail(head, n);
        for (std::string_view s : starts)
            if (tail.substr(0, s.size()) == s.substr(0, tail.size()))
                return true;
        return false;
    }

}

std::uint64_t lurkit::textRecordsEnd(int fd, std::uint64_t size)
{
    std::uint64_t const whole = backwards(fd, size, [](std::string_view t, bool) {
        for (std::size_t p = t.size(); p >= 2; --p) {
            if (t[p - 1] != '\n' || t[p - 2] != '\n')
                continue;
            if (p >= 3 && t[p - 3] == '\n')
                return p;
            // Two newlines end a mark line, which is whole on its own.
            std::size_t const line = p >= 3 ? t.rfind('\n', p - 3) : std::string_view::npos;
            std::string_view const l = t.substr(line == std::string_view::npos ? 0 : line + 1);
            if (l.substr(0, 9) == "Dropped: " || l.substr(0, 9) == "Missing: ")
                return p;
        }
        return std::string_view::npos;
    });
    if (whole == size || !ours(fd, whole, size, { "Ethernet ", "Truncated packet:", "Time: ",
                                                  "Source: ", "Group: ", "Dropped: ", "Missing: " }))
        return size;
    return whole;
}

std::uint64_t lurkit::jsonLinesEnd(int fd, std::uint64_t size)
{
    std::uint64_t const whole = backwards(fd, size, [](std::string_view t, bool) {
        std::size_t const nl = t.rfind('\n');
        return nl == std::string_view::npos ? nl : nl + 1;
    });
    if (whole == size || !ours(fd, whole, size, { "{\"" }))
        return size;
    return whole;
}

std::uint64_t lurkit::pcapFramesEnd(int fd, std::uint64_t size)
{
    std::size_t const fileHeader = 24, frameHeader = 16;
    if (size < fileHeader)
        return 0;
    char head[fileHeader];
    readAt(fd, 0, fileHeader, head);
    std::uint32_t magic;
    std::memcpy(&magic, head, 4);
    bool const swapped = magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1;
    std::uint64_t at = fileHeader;
    char h[frameHeader];
    while (size - at >= frameHeader) {
        readAt(fd, at, frameHeader, h);
        std::uint64_t const next = at + frameHeader + word(h + 8, swapped);
        if (next > size)
            break;
        at = next;
    }
    return at;
}
