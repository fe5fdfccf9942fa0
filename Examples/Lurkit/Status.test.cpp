/*
 * Drives the status line with made-up times and counts, so that rates and silences come out exact
 * without waiting. Each expectation depends on the showings before it, since a rate covers the
 * time since the last one. Text alone is checked first, then the bytes written for a plain stream
 * and for a terminal.
 */
#include "Examples/Lurkit/Status.hpp"

#include "Examples/Lurkit/Stats.test.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

    using lurkit::test::group;

    // Both calls are needed: the rate comes from the datagrams, the printed total from the
    // records.
    void receive(lurkit::GroupStats & s, int n)
    {
        for (int i = 0; i < n; ++i) {
            s.datagram(60, 0);
            s.recorded(false);
        }
    }

    vorn::MicroTime const t0 = 1000000000000ull;
    vorn::MicroTime const second = 1000000;

}

TEST(StatusLine, recordsRateDropsAndSilence)
{
    lurkit::GroupStats a(group("233.251.240.1"));
    lurkit::GroupStats b(group("233.251.240.2"));
    std::ostringstream os;
    lurkit::StatusLine status(os, 0, t0);
    std::vector<lurkit::GroupStats const *> const groups = { &a, &b };

    receive(a, 500);
    EXPECT_EQ("233.251.240.1:22344: 500 records, 250/s, 0 dropped | "
              "233.251.240.2:22344: 0 records, 0/s, 0 dropped",
              status.text(groups, t0 + 2 * second));
    // The 100 new datagrams are spread over the 8 s since the last call, giving 12.5 and so 13/s.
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
    // Data for a was last noticed at 10 s and for b at 11 s, hence 11 s and 10 s of silence at 21
    // s.
    EXPECT_EQ("233.251.240.1:22344: 600 records, 0/s, 3 dropped, silent 11 s | "
              "233.251.240.2:22344: 1 records, 0/s, 0 dropped, silent 10 s",
              status.text(groups, t0 + 21 * second));
    // text() only returns the line; writing is left to show().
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
    status.clear();
    EXPECT_EQ("233.251.240.1:22344: 0 records, 0/s, 0 dropped\n"
              "233.251.240.1:22344: 2 records, 2/s, 0 dropped\n", os.str());
}

TEST(StatusLine, rewrittenInPlaceCutToWidthAndClearedOnATerminal)
{
    lurkit::GroupStats a(group("233.251.240.1"));
    std::ostringstream os;
    // With 40 columns the text is cut to 39 characters, which here ends just after the "0 " of the
    // drop count.
    lurkit::StatusLine status(os, 40, t0);
    status.clear();                     // nothing shown yet: nothing to erase
    EXPECT_EQ("", os.str());
    status.show({ &a }, t0 + second);
    receive(a, 3);
    status.show({ &a }, t0 + 2 * second);
    status.clear();
    EXPECT_EQ("\r233.251.240.1:22344: 0 records, 0/s, 0 \x1b[K"
              "\r233.251.240.1:22344: 3 records, 3/s, 0 \x1b[K"
              "\r\x1b[K", os.str());
}
