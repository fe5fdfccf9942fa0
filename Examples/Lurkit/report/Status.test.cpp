/*
 * Checks the status display byte for byte: counters are fed into group statistics, a showing is
 * asked for at a given time, and the text or terminal controls that come out are compared with
 * expected strings. The time is an argument, so no test has to wait. A rate is what came since the
 * showing before, divided by the time between, so the order of receiving and showing decides the
 * expected numbers. Terminal tests give a fixed width or a callback whose size can change between
 * showings. One test plays the bytes into a small terminal model to compare what a reader would
 * see.
 */
#include "Examples/Lurkit/report/Status.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

    using lurkit::test::group;

    // Each datagram is also recorded, so both counts stay equal; a test that needs them to differ
    // calls the two helpers itself.
    void receive(lurkit::GroupStats & s, int n)
    {
        for (int i = 0; i < n; ++i) {
            lurkit::test::datagram(s, 60, 0);
            lurkit::test::recorded(s, false);
        }
    }

    // MicroTime counts microseconds, so t0 + 2 * second is 2 s after the status started.
    vorn::MicroTime const t0 = 1000000000000ull;
    vorn::MicroTime const second = 1000000;

}

// Every call of text() is the baseline of the next, so leaving one out or moving it changes the
// rates and silences expected after it.
TEST(StatusLine, recordsRateDropsAndSilence)
{
    lurkit::GroupStats a(group("233.251.240.1"));
    lurkit::GroupStats b(group("233.251.240.2"));
    std::ostringstream os;
    lurkit::StatusLine status(os, 0, t0);
    std::vector<lurkit::GroupStats const *> const groups = { &a, &b };

    // 500 records over the 2 s since the start give 250/s.
    receive(a, 500);
    EXPECT_EQ("233.251.240.1:22344: 500 records, 250/s, 0 dropped | "
              "233.251.240.2:22344: 0 records, 0/s, 0 dropped",
              status.text(groups, t0 + 2 * second));
    // 100 more over the 8 s since the last call are 12.5/s, rounded to 13/s; the 600 records and
    // the 3 drops are totals and stay in later showings.
    receive(a, 100);
    a.dropsNow(3);
    // b has been silent since the start, 10 s ago.
    EXPECT_EQ("233.251.240.1:22344: 600 records, 13/s, 3 dropped | "
              "233.251.240.2:22344: 0 records, 0/s, 0 dropped, silent 10 s",
              status.text(groups, t0 + 10 * second));
    receive(b, 1);
    EXPECT_EQ("233.251.240.1:22344: 600 records, 0/s, 3 dropped | "
              "233.251.240.2:22344: 1 records, 1/s, 0 dropped",
              status.text(groups, t0 + 11 * second));
    // Silence runs from the showing that first counted the data: a's last records were seen at 10
    // s and b's at 11 s, so at 21 s they have been silent for 11 s and 10 s. Reaching the limit of
    // 10 s exactly is enough to be flagged.
    EXPECT_EQ("233.251.240.1:22344: 600 records, 0/s, 3 dropped, silent 11 s | "
              "233.251.240.2:22344: 1 records, 0/s, 0 dropped, silent 10 s",
              status.text(groups, t0 + 21 * second));
    // text() only returns its string; nothing may reach the stream.
    EXPECT_EQ("", os.str());
}

TEST(StatusLine, oneLinePerShowingWithoutATerminal)
{
    lurkit::GroupStats a(group("233.251.240.1"));
    std::ostringstream os;
    lurkit::StatusLine status(os, 0, t0);
    status.show({ &a }, t0 + second);
    receive(a, 2);
    status.show({ &a }, t0 + 2 * second);
    // Must add nothing, since erasing controls would end up as stray bytes in a file or pipe.
    status.clear();
    EXPECT_EQ("233.251.240.1:22344: 0 records, 0/s, 0 dropped\n"
              "233.251.240.1:22344: 2 records, 2/s, 0 dropped\n", os.str());
}

TEST(StatusLine, rewrittenInPlaceCutToWidthAndClearedOnATerminal)
{
    lurkit::GroupStats a(group("233.251.240.1"));
    std::ostringstream os;
    // At 40 columns a line keeps 39 characters, which ends it after "0 " and before "dropped";
    // filling the last column could make the terminal wrap.
    lurkit::StatusLine status(os, 40, t0);
    status.clear();                     // nothing shown yet: nothing to erase
    EXPECT_EQ("", os.str());
    status.show({ &a }, t0 + second);
    receive(a, 3);
    status.show({ &a }, t0 + 2 * second);
    status.clear();
    // Each showing returns to the line's start and ends with the control that erases to the line's
    // end, so a shorter text leaves no remains of a longer one.
    EXPECT_EQ("\r233.251.240.1:22344: 0 records, 0/s, 0 \x1b[K"
              "\r233.251.240.1:22344: 3 records, 3/s, 0 \x1b[K"
              "\r\x1b[K", os.str());
}

namespace {

    // n datagrams of 100 bytes, recorded, the first at t and then every step nanoseconds.
    void receiveAt(lurkit::GroupStats & s, int n, timespec t, long step)
    {
        std::string const frame(100, 'x');
        for (int i = 0; i < n; ++i) {
            lurkit::Datagram d;
            d.bytes = frame;
            d.arrival = t;
            s.datagram(d);
            lurkit::test::recorded(s, false);
            // Carries whole seconds out of the nanoseconds: a step of 1500000000 from 0 gives one
            // second more and 500000000 ns. A step above one second therefore works too.
            t.tv_nsec += step;
            t.tv_sec += t.tv_nsec / 1000000000;
            t.tv_nsec %= 1000000000;
        }
    }

    timespec const arrival = { 1798606403, 0 };

}

TEST(StatusLine, onATerminalALinePerGroupRedrawnInPlace)
{
    lurkit::GroupStats a(group("233.251.240.1"));
    lurkit::GroupStats b(group("ff15::1", 7));
    std::ostringstream os;
    lurkit::TerminalSize size{ 80, 24 };
    lurkit::StatusLine status(os, [&] { return size; }, t0);
    std::vector<lurkit::GroupStats const *> const groups = { &a, &b };

    // Over 2 s, three datagrams of 100 bytes make 1.5/s, shown as 2/s, and 150 B/s; two make 1/s
    // and 100 B/s. The gaps come from the arrival times, not from the time of the showing.
    receiveAt(a, 3, arrival, 2000000);
    receiveAt(b, 2, arrival, 250000);
    status.show(groups, t0 + 2 * second);
    // The literal is split before D because D is a hex digit and would otherwise be read as part
    // of the \x1b escape. ESC D moves down one line and keeps the column, so a carriage return
    // follows it.
    EXPECT_EQ("\r233.251.240.1:22344: 3 records, 2/s, 0 dropped, 150 B/s, max gap 2 ms\x1b[K"
              "\x1b" "D\r[ff15::1]:7: 2 records, 1/s, 0 dropped, 100 B/s, max gap 250 us\x1b[K",
              os.str());
    os.str("");
    // The first of these arrives 0.996 s after the last of the earlier three, the second 1.5 s
    // later, so 1.5 s is the largest gap. The other group receives nothing and its line has no gap
    // part.
    receiveAt(a, 2, { arrival.tv_sec + 1, 0 }, 1500000000);
    status.show(groups, t0 + 3 * second);
    // The cursor was left at the end of the second line, so one line up reaches the first.
    EXPECT_EQ("\x1b[1A\r233.251.240.1:22344: 5 records, 2/s, 0 dropped, 200 B/s, max gap 1.5 s\x1b[K"
              "\x1b" "D\r[ff15::1]:7: 2 records, 0/s, 0 dropped, 0 B/s\x1b[K", os.str());
    os.str("");
    status.clear();
    // Erases from the bottom line upwards, leaving the cursor where the first line began; a second
    // clear() then has nothing to erase.
    EXPECT_EQ("\r\x1b[K\x1b[A\r\x1b[K", os.str());
    os.str("");
    status.clear();
    EXPECT_EQ("", os.str());
}

TEST(StatusLine, fittedToTheTerminalsSizeWithASummaryOfWhatDoesNotFit)
{
    std::vector<lurkit::GroupStats> all;
    for (char const * g : { "233.251.240.1", "233.251.240.2", "233.251.240.3", "233.251.240.4" })
        all.emplace_back(group(g));
    std::vector<lurkit::GroupStats const *> const groups = { &all[0], &all[1], &all[2], &all[3] };
    std::ostringstream os;
    lurkit::TerminalSize size{ 80, 4 };
    lurkit::StatusLine status(os, [&] { return size; }, t0, 2.5);

    // The third group gets nothing, so after 10 s it is past the 2.5 s limit and makes the "1
    // silent" of the sum. The 30 records, 3/s and 300 B/s beside it are all the fourth group's.
    receiveAt(all[0], 10, arrival, 1000);
    receiveAt(all[1], 20, arrival, 1000);
    receiveAt(all[3], 30, arrival, 1000);
    // Three rows, one kept for what was there: two groups and the sum of the rest.
    status.show(groups, t0 + 10 * second);
    EXPECT_EQ("\r233.251.240.1:22344: 10 records, 1/s, 0 dropped, 100 B/s, max gap 1 us\x1b[K"
              "\x1b" "D\r233.251.240.2:22344: 20 records, 2/s, 0 dropped, 200 B/s, max gap 1 us\x1b[K"
              "\x1b" "D\rand 2 more groups: 30 records, 3/s, 0 dropped, 300 B/s, 1 silent\x1b[K",
              os.str());

    // Made narrower and taller: every group, cut short of the last column.
    os.str("");
    size = { 30, 24 };
    // redraw() takes no new measurement: the rates and counts of the last showing are laid out
    // again, here as four lines of at most 29 characters. The move up still follows the three
    // lines drawn before.
    status.redraw();
    EXPECT_EQ("\x1b[2A\r233.251.240.1:22344: 10 recor\x1b[K"
              "\x1b" "D\r233.251.240.2:22344: 20 recor\x1b[K"
              "\x1b" "D\r233.251.240.3:22344: 0 record\x1b[K"
              "\x1b" "D\r233.251.240.4:22344: 30 recor\x1b[K", os.str());

    // Two rows: only the sum; what is left below the first line is erased.
    os.str("");
    size = { 80, 2 };
    // Four lines were drawn, hence three up, and the final control erases the three left below the
    // sum. The groups that had data have been quiet for only 1 s, so one silent group remains.
    status.show(groups, t0 + 11 * second);
    EXPECT_EQ("\x1b[3A\r4 groups: 60 records, 0/s, 0 dropped, 0 B/s, 1 silent\x1b[K\x1b[J", os.str());
    os.str("");
    status.clear();
    EXPECT_EQ("\r\x1b[K", os.str());
}

TEST(StatusLine, silentAfterTheSilenceTimeGiven)
{
    lurkit::GroupStats a(group("233.251.240.1"));
    std::ostringstream os;
    // A limit below one second must not be cut to whole seconds: 0.5 s flags the group at the
    // second showing, 1 s after its record was seen.
    lurkit::StatusLine status(os, [] { return lurkit::TerminalSize{}; }, t0, 0.5);
    receive(a, 1);
    status.show({ &a }, t0 + second);
    status.show({ &a }, t0 + 2 * second);
    EXPECT_EQ("233.251.240.1:22344: 1 records, 1/s, 0 dropped\n"
              "233.251.240.1:22344: 1 records, 0/s, 0 dropped, silent 1 s\n", os.str());
    status.clear();
    status.redraw();                    // a line of its own is not shown again
    EXPECT_EQ("233.251.240.1:22344: 1 records, 1/s, 0 dropped\n"
              "233.251.240.1:22344: 1 records, 0/s, 0 dropped, silent 1 s\n", os.str());
}

TEST(StatusLine, ratesAndDurationsInThreeDigits)
{
    struct Rate { double v; char const * text; };
    // Units step by 1000, and rounding comes before the choice of unit: 999.5 becomes 1 kB/s
    // rather than 1000 B/s. Trailing zeros are dropped, as in 60 kB/s.
    Rate const rates[] = {
        { 0, "0 B/s" }, { 999.4, "999 B/s" }, { 999.5, "1 kB/s" }, { 60000, "60 kB/s" },
        { 1234567, "1.23 MB/s" }, { 98.76e9, "98.8 GB/s" },
    };
    for (Rate const & r : rates)
        EXPECT_EQ(r.text, lurkit::byteRateText(r.v)) << r.v;
    struct Duration { double s; char const * text; };
    // Seconds are the largest unit, so 86400 s keeps all its digits instead of being cut to three.
    Duration const durations[] = {
        { 0, "0 us" }, { 25e-6, "25 us" }, { 0.00102, "1.02 ms" }, { 0.5, "500 ms" },
        { 12.345, "12.3 s" }, { 999.4, "999 s" }, { 86400, "86400 s" },
    };
    for (Duration const & d : durations)
        EXPECT_EQ(d.text, lurkit::durationText(d.s)) << d.s;
}

namespace {

    // What a terminal shows after the bytes it was given: the few controls the status
    // uses, on a screen of rows lines that scrolls at the bottom.
    class Screen
    {
    public:
        // The cursor starts at the end of the last line of before, which must hold at least one
        // line and no more than rows.
        Screen(std::size_t rows, std::vector<std::string> before)
            : rows_(before), row_(before.size() - 1), column_(before.back().size())
        {
            rows_.resize(rows);
        }

        void show(std::string const & bytes)
        {
            // Controls it does not know, a newline among them, mostly land in the rows as
            // characters and so make a comparison fail. Looking past an escape at the very end is
            // defined, as a string's element at size() is a null character.
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                char const c = bytes[i];
                if (c == '\r') {
                    column_ = 0;
                } else if (c == '\x1b' && bytes[i + 1] == 'D') {
                    ++i;
                    // On the bottom row the screen scrolls: the top line is lost, a blank one
                    // appears and the cursor's row number stays. The column is kept in either
                    // case.
                    if (row_ + 1 == rows_.size()) {
                        rows_.erase(rows_.begin());
                        rows_.emplace_back();
                    } else {
                        ++row_;
                    }
                } else if (c == '\x1b' && bytes[i + 1] == '[') {
                    std::size_t j = i + 2;
                    std::size_t n = 0;
                    for (; std::isdigit(static_cast<unsigned char>(bytes[j])); ++j)
                        n = n * 10 + std::size_t(bytes[j] - '0');
                    char const op = bytes[j];
                    i = j;
                    // A missing count means one, so ESC [A and ESC [1A act alike, and the cursor
                    // stops at the top row.
                    if (op == 'A')
                        row_ -= std::min(row_, n > 0 ? n : 1);
                    else if (op == 'K' || op == 'J')
                        rows_[row_].resize(std::min(rows_[row_].size(), column_));
                    // J erases the rest of the cursor's line, as K does, and then all lines below.
                    if (op == 'J')
                        for (std::size_t r = row_ + 1; r < rows_.size(); ++r)
                            rows_[r].clear();
                } else {
                    std::string & line = rows_[row_];
                    if (line.size() <= column_)
                        line.resize(column_ + 1, ' ');
                    line[column_++] = c;
                }
            }
        }

        std::vector<std::string> const & rows() const { return rows_; }

    private:
        std::vector<std::string> rows_;
        std::size_t row_;
        std::size_t column_;
    };

}

TEST(StatusLine, theTerminalShowsEachGroupOnceWhateverItsSize)
{
    std::vector<lurkit::GroupStats> all;
    for (char const * g : { "233.251.240.1", "233.251.240.2", "233.251.240.3" })
        all.emplace_back(group(g));
    std::vector<lurkit::GroupStats const *> const groups = { &all[0], &all[1], &all[2] };
    std::ostringstream os;
    lurkit::TerminalSize size{ 40, 5 };
    lurkit::StatusLine status(os, [&] { return size; }, t0);
    // The cursor on the line after the command, as the shell leaves it.
    Screen screen(5, { "$ one", "$ two", "$ lurkit --status", "" });

    // Near the bottom of the screen: the lines scroll what was there up.
    receive(all[1], 3);
    // Drawing starts on the fourth of five rows, so the third group's line scrolls "$ one" away.
    // The second showing must go up two lines and overwrite, or the groups would appear twice.
    status.show(groups, t0 + second);
    receive(all[1], 3);
    status.show(groups, t0 + 2 * second);
    screen.show(os.str());
    EXPECT_EQ((std::vector<std::string>{
                  "$ two",
                  "$ lurkit --status",
                  "233.251.240.1:22344: 0 records, 0/s, 0 ",
                  "233.251.240.2:22344: 6 records, 3/s, 0 ",
                  "233.251.240.3:22344: 0 records, 0/s, 0 " }),
              screen.rows());

    // Three rows: one kept, the first group and the sum of the other two.
    os.str("");
    size = { 80, 3 };
    // Only the size given to the status shrinks; the model keeps its five rows, so a third group
    // line left behind would still be visible in the comparison.
    status.show(groups, t0 + 3 * second);
    screen.show(os.str());
    EXPECT_EQ((std::vector<std::string>{
                  "$ two",
                  "$ lurkit --status",
                  "233.251.240.1:22344: 0 records, 0/s, 0 dropped, 0 B/s",
                  "and 2 more groups: 6 records, 0/s, 0 dropped, 0 B/s",
                  "" }),
              screen.rows());

    os.str("");
    status.clear();
    screen.show(os.str());
    EXPECT_EQ((std::vector<std::string>{ "$ two", "$ lurkit --status", "", "", "" }),
              screen.rows());
}

TEST(StatusLine, countsWhatTheRunDoes)
{
    // Records when the run writes them, else datagrams; the missing numbers with --seq.
    lurkit::SeqField seq;
    seq.on = true;
    seq.width = 1;
    struct Case
    {
        bool records;
        bool seq;
        // 0 stands for no terminal; the newline that ends such a showing is added when comparing.
        std::size_t columns;
        std::string shown;
    };
    Case const cases[] = {
        { true, false, 0, "233.251.240.1:22344: 2 records, 3/s, 0 dropped" },
        { false, false, 0, "233.251.240.1:22344: 3 datagrams, 3/s, 0 dropped" },
        { true, true, 0, "233.251.240.1:22344: 2 records, 3/s, 0 dropped, 3 missing" },
        { false, true, 0, "233.251.240.1:22344: 3 datagrams, 3/s, 0 dropped, 3 missing" },
        { false, true, 80,
          "\r233.251.240.1:22344: 3 datagrams, 3/s, 0 dropped, 3 missing, 3 B/s\x1b[K" },
        // Too few rows for the groups: the summary line counts alike.
        { false, true, 1, "\r2 groups: 6 datagrams, 6/s, 0 dropped, 6 missing, 6 B/s\x1b[K" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.shown);
        lurkit::GroupStats a(group("233.251.240.1"), c.seq ? seq : lurkit::SeqField());
        // Numbers 0, 3 and 5: 1, 2 and 4 never came; only two of the three recorded.
        for (char n : { 0, 3, 5 }) {
            // The single byte is the sequence number, matching the field width of 1 set above.
            std::string const bytes(1, n);
            a.sequence(bytes, nullptr);
            lurkit::test::datagram(a, bytes.size(), 0);
        }
        lurkit::test::recorded(a, false);
        lurkit::test::recorded(a, false);
        std::ostringstream os;
        // One column: a terminal of 80 by 2, too small for two groups.
        lurkit::TerminalSize const size{ c.columns == 1 ? 80u : c.columns, c.columns == 1 ? 2u : 24u };
        lurkit::StatusLine status(os, [&] { return c.columns ? size : lurkit::TerminalSize{}; },
                                  t0, 10, c.records);
        // Copied after the counting, so the sum of both is exactly double: 6 datagrams and 6
        // missing.
        lurkit::GroupStats const b = a;
        status.show(c.columns == 1 ? std::vector<lurkit::GroupStats const *>{ &a, &b }
                                   : std::vector<lurkit::GroupStats const *>{ &a },
                    t0 + second);
        EXPECT_EQ(c.columns ? c.shown : c.shown + "\n", os.str());
    }
}
