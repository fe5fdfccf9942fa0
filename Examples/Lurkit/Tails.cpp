#include "Examples/Lurkit/Tails.hpp"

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

    // Where the first byte that is not zero lies in [from, size): size when there is none.
    std::uint64_t nonZero(int fd, std::uint64_t from, std::uint64_t size)
    {
        std::vector<char> buf;
        while (from < size) {
            buf.resize(std::size_t(std::min<std::uint64_t>(size - from, chunk)));
            readAt(fd, from, buf.size(), buf.data());
            for (std::size_t i = 0; i < buf.size(); ++i)
                if (buf[i] != '\0')
                    return from + i;
            from += buf.size();
        }
        return size;
    }

    std::uint32_t const maxSnap = 262144;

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

namespace {

    // Where the zero bytes that end the file begin: no line of text ends with one.
    std::uint64_t withoutZeros(int fd, std::uint64_t size)
    {
        return backwards(fd, size, [](std::string_view t, bool) {
            std::size_t const last = t.find_last_not_of('\0');
            return last == std::string_view::npos ? last : last + 1;
        });
    }

}

std::uint64_t lurkit::textRecordsEnd(int fd, std::uint64_t fileSize)
{
    std::uint64_t const size = withoutZeros(fd, fileSize);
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

std::uint64_t lurkit::jsonLinesEnd(int fd, std::uint64_t fileSize)
{
    std::uint64_t const size = withoutZeros(fd, fileSize);
    std::uint64_t const whole = backwards(fd, size, [](std::string_view t, bool) {
        std::size_t const nl = t.rfind('\n');
        return nl == std::string_view::npos ? nl : nl + 1;
    });
    if (whole == size || !ours(fd, whole, size, { "{\"" }))
        return size;
    return whole;
}

namespace {

    bool swappedPcap(char const * head)
    {
        std::uint32_t magic;
        std::memcpy(&magic, head, 4);
        return magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1;
    }

}

std::uint32_t lurkit::pcapSnapLength(int fd, std::uint64_t size)
{
    char head[24];
    if (size < sizeof head)
        return maxSnap;
    readAt(fd, 0, sizeof head, head);
    std::uint32_t const snap = word(head + 16, swappedPcap(head));
    return snap == 0 || snap > maxSnap ? maxSnap : snap;
}

std::uint64_t lurkit::pcapFramesEnd(int fd, std::uint64_t size)
{
    std::size_t const fileHeader = 24, frameHeader = 16;
    if (size < fileHeader)
        return 0;
    char head[fileHeader];
    readAt(fd, 0, fileHeader, head);
    bool const swapped = swappedPcap(head);
    std::uint32_t const most = pcapSnapLength(fd, size);
    std::uint64_t at = fileHeader;
    std::uint64_t zerosUntil = 0;       // where the run of zero bytes last looked at ends
    std::uint64_t longest = 0;          // the longest whole frame so far, its header too
    char h[frameHeader];
    while (size - at >= frameHeader) {
        readAt(fd, at, frameHeader, h);
        // A frame header of zeros is no frame of ours (no frame is empty, no time 0):
        // zeros to the end are a tail, zeros with frames behind them are read as frames.
        if (at >= zerosUntil && std::all_of(h, h + frameHeader, [](char c) { return c == 0; })) {
            zerosUntil = nonZero(fd, at, size);
            if (zerosUntil == size)
                break;
        }
        std::uint32_t const caplen = word(h + 8, swapped);
        // No write of ours leaves such a frame: only a rest shorter than a frame of the
        // file's may be the remains of a last one, anything longer hides frames behind it.
        if (caplen > most) {
            if (size - at >= longest)
                throw UnsafeTail("the frame at byte " + std::to_string(at) + " claims "
                                 + std::to_string(caplen) + " bytes, more than the "
                                 + std::to_string(most) + " a frame of this file holds");
            break;
        }
        std::uint64_t const next = at + frameHeader + caplen;
        if (next > size)
            break;
        longest = std::max(longest, next - at);
        at = next;
    }
    return at;
}
