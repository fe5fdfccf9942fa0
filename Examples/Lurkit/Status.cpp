/*
 * Turns the groups' running counts into a status text and writes it to a stream. Each showing goes
 * through text(), which compares the counts with those remembered from the call before, so a
 * direct call to text() also restarts the period that the next show() measures. Groups are matched
 * to that memory by position, so callers must keep their order.
 */
#include "Examples/Lurkit/Status.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

lurkit::StatusLine::StatusLine(std::ostream & os, std::size_t width, vorn::MicroTime start)
    : os_(os), width_(width), start_(start), last_(start)
{}

std::string lurkit::StatusLine::text(std::vector<GroupStats const *> const & groups,
                                     vorn::MicroTime now)
{
    // A group without any data yet is silent since start_, not since time 0.
    if (seen_.size() != groups.size())
        seen_.assign(groups.size(), Seen{0, start_});
    double const seconds = now > last_ ? double(now - last_) / 1e6 : 0;
    std::string t;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        GroupCounts const & c = groups[i]->counts();
        Seen & s = seen_[i];
        std::uint64_t const fresh = c.datagrams - s.datagrams;
        // Silence is counted from the showing that noticed the data, not from its arrival.
        if (fresh > 0)
            s.lastData = now;
        s.datagrams = c.datagrams;
        // Rounds to the nearest: 100 datagrams in 8 s are 12.5, shown as 13.
        unsigned long long const rate =
            seconds > 0 ? (unsigned long long)(double(fresh) / seconds + 0.5) : 0;
        if (i > 0)
            t += " | ";
        t += groups[i]->label() + ": " + std::to_string(c.records) + " records, "
             + std::to_string(rate) + "/s, " + std::to_string(c.drops) + " dropped";
        vorn::MicroTime const quiet = now > s.lastData ? now - s.lastData : 0;
        if (quiet >= silentSeconds * 1000000ull)
            t += ", silent " + std::to_string(quiet / 1000000) + " s";
    }
    last_ = now;
    return t;
}

void lurkit::StatusLine::show(std::vector<GroupStats const *> const & groups,
                              vorn::MicroTime now)
{
    std::string t = text(groups, now);
    if (width_ == 0) {
        os_ << t << "\n" << std::flush;
        return;
    }
    // The last column stays free: a line that fills it would wrap on some terminals.
    if (t.size() >= width_)
        t.resize(width_ - 1);
    // The erase comes after the text, to remove what a longer earlier line left.
    os_ << "\r" << t << "\x1b[K" << std::flush;
    shown_ = true;
}

void lurkit::StatusLine::clear()
{
    if (shown_)
        os_ << "\r\x1b[K";
    shown_ = false;
    os_ << std::flush;
}

std::size_t lurkit::terminalWidth(int fd)
{
    if (!isatty(fd))
        return 0;
    winsize ws = {};
    // A width of 0 would make show() treat the terminal as a plain file.
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
        return 80;
    return ws.ws_col;
}
