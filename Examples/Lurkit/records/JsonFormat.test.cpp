/*
 * Runs datagrams and marks through the "json" sink into a real file, then reads the file back and
 * looks at its lines as parsed JSON. A table in each test pairs the mark options with the kinds of
 * line expected, in order. The file is closed before it is read, and removed before each case, so
 * the lines counted belong to that case alone.
 */
#include "Examples/Lurkit/testing/RecordSinks.hpp"

#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Examples/Lurkit/testing/Reference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

    using nlohmann::json;

    // Lives for the whole run: a flush it has asked the scheduler for may come after a test.
    lurkit::FlushTimer & timer()
    {
        // Allocated and not deleted, so no destructor runs at exit while a flush may still be due.
        static auto * t = new lurkit::FlushTimer;
        return *t;
    }

    // Every line has to be a complete JSON value: json::parse throws on anything else, which fails
    // the test.
    std::vector<json> lines(std::string const & path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<json> out;
        for (std::string line; std::getline(in, line); )
            out.push_back(json::parse(line));
        return out;
    }

    class JsonFormatTest : public lurkit::test::TempDirTest {};

}

// A datagram's marks come before its record, each only when its option asks for it.
TEST_F(JsonFormatTest, marksThenRecord)
{
    struct Case { bool drops, gaps; std::vector<std::string> lines; };
    Case const cases[] = {
        { false, false, { "record", "record" } },
        { true, false, { "dropped", "record", "record" } },
        { false, true, { "record", "missing", "record" } },
        { true, true, { "dropped", "record", "missing", "record" } },
    };
    lurkit::GroupConfig const group = lurkit::test::group("233.251.240.1");
    // The length 5 is given because the literal holds a zero byte, at which the string would
    // otherwise end.
    std::string const frame = lurkit::reference::frame(std::string("\x08\x00xyz", 5));
    lurkit::Sender const sender { "192.0.2.10:40000", 0 };
    for (Case const & c : cases) {
        lurkit::Config config;
        config.markDrops = c.drops;
        config.markGaps = c.gaps;
        // Two bytes of the frame are to be shown in hex, which is why the last record is expected
        // to read "0100".
        config.snaplen = 2;
        std::string const path = dir_ + "/records.jsonl";
        std::remove(path.c_str());
        lurkit::OutputFile file(path, timer());
        file.open();
        auto const sink = lurkit::test::recordSink("json", group, config, file);
        EXPECT_TRUE(sink->wantsTimes());

        lurkit::Datagram d;
        d.bytes = frame;
        // The first datagram carries drops but no sender or gap, the second a gap and a sender but
        // no drops. Each mark therefore has one place where it can appear.
        d.dropsBefore = 5;
        sink->datagram(d);
        d.dropsBefore = 0;
        d.gap = { 2, 10, 11 };
        d.sender = &sender;
        sink->datagram(d);
        file.close();

        std::vector<json> const got = lines(path);
        ASSERT_EQ(c.lines.size(), got.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            // A record has no "event" key, so the default given to value() names it and one table
            // covers both kinds of line.
            EXPECT_EQ(c.lines[k], got[k].value("event", "record")) << k;
            EXPECT_EQ("233.251.240.1", got[k]["group"]);
            EXPECT_EQ(22344, got[k]["port"]);
        }
        json const & last = got.back();
        EXPECT_EQ("0100", last["hex"]);
        EXPECT_EQ("192.0.2.10:40000", last["source"]);
        if (c.drops) {
            EXPECT_EQ(5, got[0]["count"]);
        }
        if (c.gaps) {
            // The missing mark belongs to the second datagram, so it stands just before the last
            // line, whether or not a dropped mark opens the file.
            json const & m = got[got.size() - 2];
            EXPECT_EQ(2, m["count"]);
            EXPECT_EQ(10, m["first"]);
            EXPECT_EQ(11, m["last"]);
            EXPECT_EQ("192.0.2.10:40000", m["source"]);
        }
    }
}

// What a stop found queued is a mark alone after the last drops, as the drops are, only
// with --mark-drops; none at all for a stop that found nothing.
TEST_F(JsonFormatTest, theUnreadAtAStopIsAMarkAloneAtTheEnd)
{
    struct Case { bool drops; std::uint64_t unread; std::vector<std::string> lines; };
    // An unread count of 0 writes no line even with the option on, and without the option neither
    // the drops nor the unread leave one.
    Case const cases[] = {
        { true, 4, { "record", "dropped", "unread" } },
        { true, 0, { "record", "dropped" } },
        { false, 4, { "record" } },
    };
    lurkit::GroupConfig const group = lurkit::test::group("233.251.240.1");
    std::string const frame = lurkit::reference::frame(std::string("\x08\x00xyz", 5));
    for (Case const & c : cases) {
        lurkit::Config config;
        config.markDrops = c.drops;
        std::string const path = dir_ + "/records.jsonl";
        std::remove(path.c_str());
        lurkit::OutputFile file(path, timer());
        file.open();
        auto const sink = lurkit::test::recordSink("json", group, config, file);
        lurkit::Datagram d;
        d.bytes = frame;
        sink->datagram(d);
        sink->lastDrops(2);
        sink->unreadAtStop(c.unread);
        file.close();

        std::vector<json> const got = lines(path);
        // An assertion, not an expectation: the loop and the fixed indexes below would run past
        // the end of a shorter result.
        ASSERT_EQ(c.lines.size(), got.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(c.lines[k], got[k].value("event", "record")) << k;
            EXPECT_EQ("233.251.240.1", got[k]["group"]);
        }
        if (c.lines.size() == 3) {
            EXPECT_EQ(2, got[1]["count"]);
            EXPECT_EQ(4, got[2]["count"]);
            EXPECT_TRUE(got[2]["time"].is_string());
        }
        // One datagram was given, and the marks after it don't add to the count of records
        // written.
        EXPECT_EQ(1u, sink->written());
    }
}
