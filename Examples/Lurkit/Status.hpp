#ifndef LURKIT_STATUS_HPP
#define LURKIT_STATUS_HPP

// The live status: per group the records so far, the datagrams per second since the last
// showing and the kernel's drops, with groups that have received nothing for a while
// flagged as silent.
//
// On a terminal it is one line, rewritten in place and cut to the terminal's width so that
// it never wraps, and erased by clear(); elsewhere (a file, a pipe) each showing is a line
// of its own and clear() writes nothing.

#include "Examples/Lurkit/Stats.hpp"

#include "Utils/MicroTime.hpp"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace lurkit {

    class StatusLine
    {
    public:
        // width: the terminal's columns; 0 for a stream that is not a terminal.
        StatusLine(std::ostream & os, std::size_t width, vorn::MicroTime start);

        void show(std::vector<GroupStats const *> const & groups, vorn::MicroTime now);
        void clear();                   ///< erases a terminal's line; flushes

        // The text of one showing, without line control; moves the rates on.
        std::string text(std::vector<GroupStats const *> const & groups, vorn::MicroTime now);

        static unsigned const silentSeconds = 10;   ///< flagged after this long without data

    private:
        struct Seen
        {
            std::uint64_t datagrams = 0;
            vorn::MicroTime lastData = 0;
        };

        std::ostream & os_;
        std::size_t width_;
        vorn::MicroTime start_;
        vorn::MicroTime last_;
        std::vector<Seen> seen_;
        bool shown_ = false;
    };

    std::size_t terminalWidth(int fd);  ///< the terminal's columns (80 if unknown); 0: no terminal

}

#endif
