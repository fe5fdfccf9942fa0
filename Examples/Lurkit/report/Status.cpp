/*
 * Turns the groups' counters into a live status: a block of lines redrawn in place on a terminal,
 * or one appended line per call elsewhere. show() has measure() compare the counters with those of
 * the previous call and keep the result in rows_; text() or lines() words the rows. redraw()
 * paints rows_ without measuring again and notes in drawn_ how many lines stand on the screen,
 * which the next redraw() or clear() needs to find its way back. The free functions at the end ask
 * for the terminal's size and word rates and durations.
 */
#include "Examples/Lurkit/report/Status.hpp"

#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace {

    // "%.3g" of v and a unit.
    std::string threeDigits(double v, char const * unit)
    {
        // Three digits keep the text short; the callers scale v to below 999.5 where a larger unit
        // is left, as %.3g would turn 1000 into 1e+03.
        char text[32];
        std::snprintf(text, sizeof text, "%.3g %s", v, unit);
        return text;
    }

}

// Whether this is a terminal is settled here, by one call of screen_; the size is asked for again
// at each drawing. silence comes in seconds and is kept in microseconds: 2.5 becomes 2500000.
lurkit::StatusLine::StatusLine(std::ostream & os, Screen screen, vorn::MicroTime start,
                               double silence, bool records)
    : os_(os), screen_(std::move(screen)), terminal_(screen_().columns > 0), records_(records),
      silence_(vorn::MicroTime(std::llround(silence * 1e6))), start_(start), last_(start)
{}

// A fixed width in place of a real terminal, with 24 rows; width 0 stands for no terminal.
lurkit::StatusLine::StatusLine(std::ostream & os, std::size_t width, vorn::MicroTime start)
    : StatusLine(os, [width] { return TerminalSize{ width, width > 0 ? 24u : 0u }; }, start)
{}

// Each call closes one interval and starts the next, so it belongs to show() and text() alone;
// calling it for a mere redraw would cut the interval short. For example, 1500 new datagrams over
// 2 s give a rate of 750.
void lurkit::StatusLine::measure(std::vector<GroupStats const *> const & groups,
                                 vorn::MicroTime now)
{
    // On the first call, or when the number of groups changes, all counts start from zero and
    // silence is measured from the start time.
    if (seen_.size() != groups.size())
        seen_.assign(groups.size(), Seen{ 0, 0, 0, start_ });
    rows_.resize(groups.size());
    // A clock that stood still or went back gives 0, and the rates below are then 0 instead of a
    // division by zero.
    double const seconds = now > last_ ? double(now - last_) / 1e6 : 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        GroupCounts const & c = groups[i]->counts();
        Seen & s = seen_[i];
        Row & r = rows_[i];
        std::uint64_t const fresh = c.datagrams - s.datagrams;
        if (fresh > 0)
            s.lastData = now;
        r.label = groups[i]->label();
        r.records = records_ ? c.records : c.datagrams;
        r.drops = c.drops;
        r.seq = groups[i]->seq().on;
        r.missing = c.seq.missing;
        r.rate = seconds > 0 ? std::uint64_t(double(fresh) / seconds + 0.5) : 0;
        r.byteRate = seconds > 0 ? double(c.bytes - s.bytes) / seconds : 0;
        double const gap = groups[i]->takeLargestGap();
        // -1 marks an interval in which no new gap was measured, and lines() then leaves the gap
        // out; a true gap of 0 is still told.
        r.largestGap = c.interarrival.count > s.gaps ? gap : -1;
        vorn::MicroTime const quiet = now > s.lastData ? now - s.lastData : 0;
        // Silence shorter than the limit counts as none. With a limit of 5 s, a group last heard
        // 7.2 s ago has 7200000 here and is told as "silent 7 s".
        r.quiet = quiet >= silence_ ? quiet : 0;
        s.datagrams = c.datagrams;
        s.bytes = c.bytes;
        s.gaps = c.interarrival.count;
    }
    last_ = now;
}

std::string lurkit::StatusLine::text(std::vector<GroupStats const *> const & groups,
                                     vorn::MicroTime now)
{
    measure(groups, now);
    std::string t;
    for (Row const & r : rows_) {
        if (!t.empty())
            t += " | ";
        t += r.label + ": " + counted(r.records) + ", " + std::to_string(r.rate)
             + "/s, " + std::to_string(r.drops) + " dropped";
        if (r.seq)
            t += ", " + std::to_string(r.missing) + " missing";
        if (r.quiet > 0)
            t += ", silent " + std::to_string(r.quiet / 1000000) + " s";
    }
    return t;
}

// One line for the rows from index from on. With ten rows and from 3 it begins "and 7 more groups:
// "; with alone set, when no row has its own line, "10 groups: ". Missing datagrams are told if at
// least one of these groups tracks sequence numbers.
std::string lurkit::StatusLine::summary(std::size_t from, bool alone) const
{
    std::uint64_t records = 0, rate = 0, drops = 0, missing = 0, silent = 0;
    bool seq = false;
    double byteRate = 0;
    for (std::size_t i = from; i < rows_.size(); ++i) {
        records += rows_[i].records;
        rate += rows_[i].rate;
        drops += rows_[i].drops;
        missing += rows_[i].missing;
        seq = seq || rows_[i].seq;
        byteRate += rows_[i].byteRate;
        silent += rows_[i].quiet > 0;
    }
    std::string t = (alone ? "" : "and ") + std::to_string(rows_.size() - from)
                    + (alone ? " groups: " : " more groups: ") + counted(records) + ", "
                    + std::to_string(rate) + "/s, " + std::to_string(drops) + " dropped"
                    + (seq ? ", " + std::to_string(missing) + " missing" : "") + ", "
                    + byteRateText(byteRate);
    if (silent > 0)
        t += ", " + std::to_string(silent) + " silent";
    return t;
}

std::vector<std::string> lurkit::StatusLine::lines(TerminalSize size) const
{
    // One row stays for what was on the terminal before.
    std::size_t const room = size.rows > 2 ? size.rows - 1 : 1;
    // When not all rows fit, the last line goes to the summary. On 24 rows there is room for 23
    // lines: 23 groups get one each, while 30 get 22 lines and a summary of the other 8. With room
    // for one line, several groups are only summed up.
    std::size_t const shown = rows_.size() <= room ? rows_.size() : room - 1;
    std::vector<std::string> l;
    for (std::size_t i = 0; i < shown; ++i) {
        Row const & r = rows_[i];
        std::string t = r.label + ": " + counted(r.records) + ", "
                        + std::to_string(r.rate) + "/s, " + std::to_string(r.drops)
                        + " dropped" + (r.seq ? ", " + std::to_string(r.missing) + " missing" : "")
                        + ", " + byteRateText(r.byteRate);
        if (r.largestGap >= 0)
            t += ", max gap " + durationText(r.largestGap);
        if (r.quiet > 0)
            t += ", silent " + std::to_string(r.quiet / 1000000) + " s";
        l.push_back(std::move(t));
    }
    if (shown < rows_.size())
        l.push_back(summary(shown, shown == 0));
    // The last column stays free: a line that fills it would wrap on some terminals.
    std::size_t const width = size.columns > 0 ? size.columns : 80;
    // On 80 columns a line is cut to 79 characters. A wrapped line would take two rows and spoil
    // the count redraw() moves back by.
    for (std::string & t : l)
        if (t.size() >= width)
            t.resize(width - 1);
    return l;
}

std::string lurkit::StatusLine::counted(std::uint64_t n) const
{
    return std::to_string(n) + (records_ ? " records" : " datagrams");
}

// Without a terminal nothing can be overwritten, so each call adds a line holding all groups.
void lurkit::StatusLine::show(std::vector<GroupStats const *> const & groups,
                              vorn::MicroTime now)
{
    if (!terminal_) {
        os_ << text(groups, now) << "\n" << std::flush;
        return;
    }
    measure(groups, now);
    redraw();
}

// Uses the rows of the last measure(), so a resize or a message in between does not disturb the
// rates. Before the first show() there are no rows and nothing is drawn.
void lurkit::StatusLine::redraw()
{
    if (!terminal_ || rows_.empty())
        return;
    std::vector<std::string> const l = lines(screen_());
    // Back to the first line, then each line from its start, erasing what is left of the
    // old one. The next line is reached by IND, which scrolls at the bottom as a newline
    // does, without the terminal's newline translation.
    std::string out;
    // The cursor rests at the end of the last line drawn, so after three lines it goes up two.
    if (drawn_ > 1)
        out += "\x1b[" + std::to_string(drawn_ - 1) + "A";
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and D
    // is one.
    for (std::size_t i = 0; i < l.size(); ++i)
        out += (i > 0 ? "\x1b" "D\r" : "\r") + l[i] + "\x1b[K";
    // Fewer lines than last time: the old ones below the cursor are erased.
    if (l.size() < drawn_)
        out += "\x1b[J";
    drawn_ = l.size();
    os_ << out << std::flush;
}

// Erases from the last line up to the first and leaves the cursor there, so other text takes the
// place of the status. With nothing drawn it writes no escapes, and so is harmless when the output
// is no terminal.
void lurkit::StatusLine::clear()
{
    for (std::size_t i = 0; i < drawn_; ++i)
        os_ << (i > 0 ? "\x1b[A\r\x1b[K" : "\r\x1b[K");
    drawn_ = 0;
    os_ << std::flush;
}

lurkit::TerminalSize lurkit::terminalSize(int fd)
{
    if (!isatty(fd))
        return {};
    winsize ws = {};
    // It is a terminal, so a size must come back even if it cannot be told: zero columns would
    // mean no terminal to StatusLine. The same 80 by 24 fills in for a zero in either field.
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0)
        return { 80, 24 };
    return { ws.ws_col > 0 ? ws.ws_col : 80u, ws.ws_row > 0 ? ws.ws_row : 24u };
}

std::size_t lurkit::terminalWidth(int fd)
{
    return terminalSize(fd).columns;
}

std::string lurkit::byteRateText(double v)
{
    // The limit is 999.5, not 1000, because rounding to three digits would make 1000 of anything
    // above it.
    if (v < 999.5)
        return std::to_string(std::uint64_t(v + 0.5)) + " B/s";
    char const * const units[] = { "kB/s", "MB/s", "GB/s", "TB/s" };
    std::size_t u = 0;
    // 999600 becomes 999.6 after the first division, still too large, and so ends as "1 MB/s".
    // TB/s is the last unit, however large the value.
    for (v /= 1000; v >= 999.5 && u + 1 < std::size(units); ++u)
        v /= 1000;
    return threeDigits(v, units[u]);
}

// The unit changes where three digits would round up to 1000: 0.0005 gives "500 us", 0.9996 gives
// "1 s". From 999.5 s on whole seconds are written, so 1234 stays "1234 s" and not "1.23e+03 s".
std::string lurkit::durationText(double s)
{
    if (s < 999.5e-6)
        return threeDigits(s * 1e6, "us");
    if (s < 0.9995)
        return threeDigits(s * 1e3, "ms");
    if (s < 999.5)
        return threeDigits(s, "s");
    return std::to_string(std::uint64_t(s + 0.5)) + " s";
}
