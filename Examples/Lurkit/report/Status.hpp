#ifndef LURKIT_REPORT_STATUS_HPP
#define LURKIT_REPORT_STATUS_HPP

// The live status: per group the records so far (the datagrams, when the run writes no
// records), the datagrams per second since the last showing, the kernel's drops and with
// sequence numbers the missing ones, with groups that have received nothing for the silence
// time flagged as silent.
//
// On a terminal each group has a line of its own, with the bytes per second and the largest
// time between two datagrams since the last showing beside the rest, redrawn in place and
// fitted to the terminal's size at each showing: every line cut to its width so that none
// wraps, and when the groups do not fit its height, the last line sums up those left out.
// clear() erases them. Elsewhere (a file, a pipe) each showing is one line, the groups'
// parts joined by " | ", and clear() writes nothing.

#include "Examples/Lurkit/receive/Stats.hpp"

#include "Utils/MicroTime.hpp"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lurkit {

    struct TerminalSize
    {
        std::size_t columns = 0;        ///< 0: not a terminal
        std::size_t rows = 0;
    };

    // The size of the terminal the status goes to, asked at every showing.
    using Screen = std::function<TerminalSize()>;

    class StatusLine
    {
    public:
        // silence: seconds without a datagram until a group is flagged; records: whether
        // the run writes records (without, the datagrams are counted instead). Whether the
        // status goes to a terminal is what screen says now.
        StatusLine(std::ostream & os, Screen screen, vorn::MicroTime start, double silence = 10,
                   bool records = true);
        // A terminal of width columns and 24 rows that never changes; width 0: no terminal.
        StatusLine(std::ostream & os, std::size_t width, vorn::MicroTime start);

        void show(std::vector<GroupStats const *> const & groups, vorn::MicroTime now);
        void redraw();                  ///< the last showing again at the terminal's size now
        void clear();                   ///< erases a terminal's lines; flushes

        // The text of one showing off a terminal; moves the rates on.
        std::string text(std::vector<GroupStats const *> const & groups, vorn::MicroTime now);

    private:
        struct Seen
        {
            std::uint64_t datagrams = 0;
            std::uint64_t bytes = 0;
            std::uint64_t gaps = 0;
            vorn::MicroTime lastData = 0;
        };

        // One group at one showing.
        struct Row
        {
            std::string label;
            std::uint64_t records = 0;      // or datagrams, without records
            std::uint64_t drops = 0;
            std::uint64_t missing = 0;
            bool seq = false;               // missing is shown
            std::uint64_t rate = 0;         // datagrams per second
            double byteRate = 0;
            double largestGap = -1;         // seconds; below 0 for none
            vorn::MicroTime quiet = 0;      // since data came, when silent; else 0
        };

        void measure(std::vector<GroupStats const *> const & groups, vorn::MicroTime now);
        std::vector<std::string> lines(TerminalSize size) const;
        std::string summary(std::size_t from, bool alone) const;
        std::string counted(std::uint64_t n) const;    // "N records" or "N datagrams"

        std::ostream & os_;
        Screen screen_;
        bool terminal_;
        bool records_;
        vorn::MicroTime silence_;
        vorn::MicroTime start_;
        vorn::MicroTime last_;
        std::vector<Seen> seen_;
        std::vector<Row> rows_;
        std::size_t drawn_ = 0;         // lines on the terminal; the cursor ends the last
    };

    TerminalSize terminalSize(int fd);  ///< {0, 0} for no terminal; 80 by 24 where it says nothing
    std::size_t terminalWidth(int fd);  ///< terminalSize(fd).columns

    std::string byteRateText(double bytesPerSecond);   ///< "512 B/s", "60 kB/s", "1.23 MB/s"
    std::string durationText(double seconds);          ///< "25 us", "1.02 ms", "12.3 s"

}

#endif
