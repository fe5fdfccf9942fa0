#ifndef VORN_PACKETS_STREAMPUT_HPP
#define VORN_PACKETS_STREAMPUT_HPP

// Text formatted straight into an output stream's buffer, where write() would copy it.
// A stream offers room only while a write() would do nothing but that copy: it is good,
// tied to no other stream and not flushed after each output. The stream's format and
// error state are neither used nor changed; what is committed is written, as if by
// write(), the next time the buffer goes out.

#include <cstddef>
#include <iosfwd>

namespace vorn {

    struct StreamPut
    {
        // Where characters can go straight into os's buffer, and how many (0: none).
        static std::size_t room(std::ostream & os, char *& at);
        // The characters put from room()'s `at` up to end are written.
        static void commit(std::ostream & os, char * end);
        // As os.write(s, n), copied straight into the buffer when it has the room.
        static void write(std::ostream & os, char const * s, std::size_t n);
    };

}

#include "Packets/StreamPut.inl"

#endif
