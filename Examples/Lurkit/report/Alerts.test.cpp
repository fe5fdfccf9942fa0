/*
 * Drives Alerts with made-up times and totals and compares the exact text it emits; no clock or
 * socket takes part. The fixture's callback appends each line to lines_, and lines() hands the
 * text over and empties it, so an expectation covers what came since the one before. Two plain
 * tests check period() and secondsText() by value.
 */
#include "Examples/Lurkit/report/Alerts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

    // Microseconds, as ms and second below show: 5000 s. Starting away from zero tells a time
    // since the start from the clock's own value.
    vorn::MicroTime const t0 = 5000000000ull;  // the monotonic clock at the start
    vorn::MicroTime const ms = 1000;
    vorn::MicroTime const second = 1000000;

    class AlertsTest : public testing::Test
    {
    protected:
        // The callback keeps this, so the Alerts must not outlive the fixture.
        lurkit::Alerts alerts(double silence)
        {
            return lurkit::Alerts("233.251.240.1:22344", silence,
                                  [this](std::string const & l) { lines_ += l; }, t0);
        }

        // The lines so far, and none kept.
        std::string lines()
        {
            std::string l;
            l.swap(lines_);
            return l;
        }

        std::string lines_;
    };

}

TEST_F(AlertsTest, silentThenBackSayingAfterHowLong)
{
    lurkit::Alerts a = alerts(10);
    a.tick(t0 + 9 * second, 0);
    EXPECT_EQ("", lines());
    // The limit is inclusive: exactly 10 s after the start is silent.
    a.tick(t0 + 10 * second, 0);    // nothing since the start
    EXPECT_EQ("lurkit: 233.251.240.1:22344: silent, no datagram for 10 s\n", lines());
    a.tick(t0 + 20 * second, 0);    // once
    EXPECT_EQ("", lines());
    a.datagrams(t0 + 21 * second + 250 * ms);
    EXPECT_EQ("lurkit: 233.251.240.1:22344: first datagram after 21.25 s\n", lines());
    a.datagrams(t0 + 22 * second);
    // 9.999 s after the datagram at 22 s, so still not silent; the next tick is 10.01 s after it.
    a.tick(t0 + 31 * second + 999 * ms, 0);
    EXPECT_EQ("", lines());
    a.tick(t0 + 32 * second + 10 * ms, 0);
    EXPECT_EQ("lurkit: 233.251.240.1:22344: silent, no datagram for 10.01 s\n", lines());
    a.datagrams(t0 + 40 * second);
    // Counted from the last datagram, 40 - 22 = 18 s, not from the line that told the silence.
    EXPECT_EQ("lurkit: 233.251.240.1:22344: datagrams again after 18 s\n", lines());
    a.datagrams(t0 + 41 * second);
    EXPECT_EQ("", lines());
}

TEST_F(AlertsTest, aShortSilenceInHundredths)
{
    lurkit::Alerts a = alerts(0.05);
    a.datagrams(t0);
    a.tick(t0 + 40 * ms, 0);
    EXPECT_EQ("", lines());
    a.tick(t0 + 52 * ms, 0);
    a.datagrams(t0 + 60 * ms);
    EXPECT_EQ("lurkit: 233.251.240.1:22344: silent, no datagram for 0.05 s\n"
              "lurkit: 233.251.240.1:22344: datagrams again after 0.06 s\n", lines());
}

TEST_F(AlertsTest, newSendersAfterTheFirst)
{
    lurkit::Alerts a = alerts(10);
    // Number 0 is the group's first sender and gives no line.
    a.newSender(lurkit::Sender{ "10.0.0.1:5000", 0 });
    EXPECT_EQ("", lines());
    a.newSender(lurkit::Sender{ "[2001:db8::1]:5000", 1 });
    // Number 64 stands for all the later senders together, so the line gives the limit and not a
    // label.
    a.newSender(lurkit::Sender{ "other", 64 });
    EXPECT_EQ("lurkit: 233.251.240.1:22344: new sender [2001:db8::1]:5000\n"
              "lurkit: 233.251.240.1:22344: more than 64 senders, the later ones counted as other\n",
              lines());
}

TEST_F(AlertsTest, missingAtMostOnceASecond)
{
    lurkit::Alerts a = alerts(10);
    a.datagrams(t0);
    a.tick(t0 + 250 * ms, 0);
    EXPECT_EQ("", lines());
    a.tick(t0 + 500 * ms, 3);
    EXPECT_EQ("lurkit: 233.251.240.1:22344: 3 datagrams missing, 3 in all\n", lines());
    a.datagrams(t0 + 600 * ms);
    // 0.25 s and then 0.5 s after the last line: both are held back, and the tick at 1500 ms tells
    // 6 - 3 = 3 at once.
    a.tick(t0 + 750 * ms, 5);
    a.tick(t0 + 1000 * ms, 6);
    EXPECT_EQ("", lines());
    a.tick(t0 + 1500 * ms, 6);
    EXPECT_EQ("lurkit: 233.251.240.1:22344: 3 datagrams missing, 6 in all\n", lines());
    a.datagrams(t0 + 2 * second);
    a.tick(t0 + 3 * second, 6);         // nothing new
    EXPECT_EQ("", lines());
    // Late ones took two back; only what is missing beyond the last line is told.
    a.tick(t0 + 4 * second, 4);
    a.tick(t0 + 5 * second, 5);
    EXPECT_EQ("", lines());
    // The last line had 6, so 7 gives one more, in the singular; the totals 4 and 5 before it did
    // not lower that mark.
    a.tick(t0 + 6 * second, 7);
    EXPECT_EQ("lurkit: 233.251.240.1:22344: 1 datagram missing, 7 in all\n", lines());
}

TEST(AlertsPeriod, aQuarterOfTheSilenceAtMostAQuarterSecond)
{
    EXPECT_EQ(250000u, lurkit::Alerts::period(10));
    EXPECT_EQ(250000u, lurkit::Alerts::period(1));
    // 0.5 s / 4 = 125000 us, below the cap; 10 s / 4 would be 2.5 s and is cut to 0.25 s.
    EXPECT_EQ(125000u, lurkit::Alerts::period(0.5));
    EXPECT_EQ(2500u, lurkit::Alerts::period(0.01));
}

TEST(secondsText, toTheHundredth)
{
    EXPECT_EQ("0 s", lurkit::secondsText(0));
    // Half a hundredth rounds up, while 10004999 is just under the half and rounds down to 10, its
    // zeros dropped.
    EXPECT_EQ("0.01 s", lurkit::secondsText(5000));
    EXPECT_EQ("0.5 s", lurkit::secondsText(500000));
    EXPECT_EQ("10 s", lurkit::secondsText(10004999));
    EXPECT_EQ("12.35 s", lurkit::secondsText(12345000));
    // A day in microseconds does not fit in 32 bits.
    EXPECT_EQ("86400 s", lurkit::secondsText(86400000000ull));
}
