#include "Examples/Lurkit/records/JsonRecord.hpp"

#include "Examples/Lurkit/testing/JsonLines.hpp"
#include "Examples/Lurkit/records/RecordMarks.hpp"
#include "Examples/Lurkit/testing/Reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

    using nlohmann::json;
    using lurkit::reference::frame;

    std::string bytes(char const * text, std::size_t n)
    {
        return std::string(text, n);
    }

    timespec at(time_t sec, long nsec)
    {
        timespec t;
        t.tv_sec = sec;
        t.tv_nsec = nsec;
        return t;
    }

    lurkit::Datagram datagram(std::string const & f, lurkit::Sender const * sender = nullptr)
    {
        lurkit::Datagram d;
        d.bytes = f;
        d.arrival = at(1798606403, 123456789);
        d.sender = sender;
        return d;
    }

    std::string recordOf(lurkit::Datagram const & d, lurkit::JsonContext const & ctx)
    {
        std::ostringstream os;
        lurkit::writeJsonRecord(d, ctx, os);
        return os.str();
    }

    using Line = lurkit::test::JsonLine;

    Line parseLine(std::string const & text)
    {
        EXPECT_FALSE(text.empty());
        EXPECT_EQ('\n', text.back());
        EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n'));
        return lurkit::test::parseJsonLine(text);
    }

    std::string unhex(std::string const & hex)
    {
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        std::string out;
        for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
            out += char(digit(hex[k]) << 4 | digit(hex[k + 1]));
        return out;
    }

    // Keeps what it is given; its put area holds 7 characters at a time, so that the
    // writer must go through write() in blocks.
    class Narrow : public std::streambuf
    {
    public:
        Narrow() { setp(area_, area_ + sizeof area_); }
        std::string text()
        {
            drain();
            return text_;
        }

    private:
        void drain()
        {
            text_.append(pbase(), pptr());
            setp(area_, area_ + sizeof area_);
        }
        int overflow(int c) override
        {
            drain();
            if (c != traits_type::eof())
                text_ += char(c);
            return traits_type::not_eof(c);
        }

        char area_[7];
        std::string text_;
    };

    struct Tag { unsigned pcp, dei, vid; };

    struct Case
    {
        char const * what;
        std::string frame;
        bool truncated;
        bool ethernet;                  // dst, src and ethertype present
        std::vector<Tag> vlan;
        unsigned ethertype;
        std::size_t payload;
    };

    std::vector<Case> cases()
    {
        std::string big(65507 - 14, '\0');
        for (std::size_t k = 0; k < big.size(); ++k)
            big[k] = char(k * 7);
        std::string tags = bytes("\x81\x00", 2);
        for (int k = 0; k < 16373; ++k)
            tags += bytes("\x20\x05\x81\x00", 4);
        return {
            { "plain", frame(bytes("\x08\x00", 2) + "0123456789abcdefg"), false, true, {}, 0x0800, 17 },
            { "header only", frame(bytes("\x08\x00", 2)), false, true, {}, 0x0800, 0 },
            { "tagged", frame(bytes("\x81\x00\x60\x64\x05\xdd}~ ", 9)), false, true,
              { { 3, 0, 100 } }, 0x05dd, 3 },
            { "stacked", frame(bytes("\x81\x00\xef\xff\x81\x00\x10\x02\x08\x06", 10) + "stacked"),
              false, true, { { 7, 0, 4095 }, { 0, 1, 2 } }, 0x0806, 7 },
            { "tag with nothing after", frame(bytes("\x81\x00\x00\x01\x88\xb5", 6)), false, true,
              { { 0, 0, 1 } }, 0x88b5, 0 },
            { "802.3 length field", frame(bytes("\x00\x2e", 2) + std::string(46, '\x80')), false,
              true, {}, 46, 46 },
            { "ends where a tag would start", frame(bytes("\x81\x00", 2)), true, true, {}, 0x8100, 0 },
            { "cut inside a tag", frame(bytes("\x81\x00\x60\x64", 4)), true, true, {}, 0x8100, 2 },
            { "cut inside the second tag", frame(bytes("\x81\x00\x00\x01\x81\x00\x00", 7)), true,
              true, { { 0, 0, 1 } }, 0x8100, 1 },
            { "runt", bytes("\x01\x00\x5e\x7b\xf0\x01\x02\x00\x00\x00\x00\x2a\x08", 13), true,
              false, {}, 0, 13 },
            { "empty", "", true, false, {}, 0, 0 },
            { "65507 bytes", frame(bytes("\x88\xb5", 2) + big), false, true, {}, 0x88b5, 65507 - 14 },
            { "65507 bytes of tags", frame(tags + "x"), true, true,
              std::vector<Tag>(16373, Tag { 1, 0, 5 }), 0x8100, 1 },
        };
    }

}

TEST(writeJsonRecord, exactLines)
{
    lurkit::Sender const sender { "192.0.2.10:40000", 0 };
    lurkit::JsonContext const ctx("233.251.240.1", 22344);
    EXPECT_EQ("{\"time\":\"2026-12-30T04:53:23.123456789Z\",\"group\":\"233.251.240.1\","
              "\"port\":22344,\"source\":\"192.0.2.10:40000\",\"size\":21,\"truncated\":false,"
              "\"dst\":\"01:00:5e:7b:f0:01\",\"src\":\"02:00:00:00:00:2a\",\"vlan\":[{\"pcp\":3,"
              "\"dei\":0,\"vid\":100}],\"ethertype\":1501,\"payload_size\":3,"
              "\"hex\":\"01005e7bf00102000000002a8100606405dd7d7e20\"}\n",
              recordOf(datagram(frame(bytes("\x81\x00\x60\x64\x05\xdd}~ ", 9)), &sender), ctx));
    EXPECT_EQ("{\"time\":\"2026-12-30T04:53:23.123456789Z\",\"group\":\"ff15::1\",\"port\":5000,"
              "\"size\":3,\"truncated\":true,\"payload_size\":3,\"hex\":\"01ff00\"}\n",
              recordOf(datagram(bytes("\x01\xff\x00", 3)), lurkit::JsonContext("ff15::1", 5000)));
    // A group on an interface of its own says which.
    EXPECT_EQ("{\"time\":\"2026-12-30T04:53:23.123456789Z\",\"group\":\"ff15::1\",\"port\":5000,"
              "\"iface\":\"eth1\",\"size\":3,\"truncated\":true,\"payload_size\":3,"
              "\"hex\":\"01ff00\"}\n",
              recordOf(datagram(bytes("\x01\xff\x00", 3)),
                       lurkit::JsonContext("ff15::1", 5000, 0, "eth1")));
}

TEST(writeJsonRecord, everyFieldAsTheFrameHasIt)
{
    lurkit::Sender const sender { "[2001:db8::1]:5000", 3 };
    lurkit::JsonContext const ctx("233.251.240.1", 22344);
    for (Case const & c : cases()) {
        SCOPED_TRACE(c.what);
        Line const l = parseLine(recordOf(datagram(c.frame, &sender), ctx));
        std::vector<std::string> keys = { "time", "group", "port", "source", "size", "truncated" };
        if (c.ethernet)
            keys.insert(keys.end(), { "dst", "src" });
        if (!c.vlan.empty())
            keys.push_back("vlan");
        if (c.ethernet)
            keys.push_back("ethertype");
        keys.insert(keys.end(), { "payload_size", "hex" });
        EXPECT_EQ(keys, l.keys);

        json const & j = l.value;
        EXPECT_EQ("2026-12-30T04:53:23.123456789Z", j["time"]);
        EXPECT_EQ("233.251.240.1", j["group"]);
        EXPECT_EQ(22344, j["port"]);
        EXPECT_EQ("[2001:db8::1]:5000", j["source"]);
        EXPECT_EQ(c.frame.size(), j["size"]);
        EXPECT_EQ(c.truncated, j["truncated"]);
        if (c.ethernet) {
            EXPECT_EQ("01:00:5e:7b:f0:01", j["dst"]);
            EXPECT_EQ("02:00:00:00:00:2a", j["src"]);
            EXPECT_EQ(c.ethertype, j["ethertype"]);
        }
        if (!c.vlan.empty()) {
            json tags = json::array();
            for (Tag const & t : c.vlan)
                tags.push_back({ { "pcp", t.pcp }, { "dei", t.dei }, { "vid", t.vid } });
            EXPECT_TRUE(tags == j["vlan"]) << j["vlan"].dump().substr(0, 200);
        }
        EXPECT_EQ(c.payload, j["payload_size"]);
        EXPECT_EQ(c.frame, unhex(j["hex"]));
        EXPECT_EQ(2 * c.frame.size(), j["hex"].get<std::string>().size());
    }
}

// Each line's time is the time line's text, whichever second the line before had.
TEST(writeJsonRecord, timeAsTheTimeLineHasIt)
{
    lurkit::JsonContext const ctx("g", 1);
    std::string const f = frame(bytes("\x08\x00", 2));
    timespec const times[] = {
        at(1798606403, 123456789), at(1798606403, 5), at(1798606403, 999999999),
        at(1798606404, 0), at(1798606403, 10), at(0, 0), at(0, -1), at(0, 1000000001),
        at(951868799, 90000000), at(-5, 3), at(253402300799, 999999999),
    };
    for (timespec const & t : times) {
        lurkit::Datagram d = datagram(f);
        d.arrival = t;
        std::ostringstream line;
        lurkit::writeTimeLine(t, line);
        std::string const want = line.str().substr(6, lurkit::timeTextSize);
        EXPECT_EQ(want, parseLine(recordOf(d, ctx)).value["time"]) << t.tv_sec << " " << t.tv_nsec;
        std::ostringstream mark;
        lurkit::writeJsonDropped(1, t, ctx, mark);
        EXPECT_EQ(want, parseLine(mark.str()).value["time"]) << t.tv_sec << " " << t.tv_nsec;
    }
}

TEST(writeJsonRecord, noSourceWhenTheSenderIsUnknown)
{
    Line const l = parseLine(recordOf(datagram(frame(bytes("\x08\x00", 2))),
                                      lurkit::JsonContext("233.251.240.1", 22344)));
    EXPECT_EQ(0, l.value.count("source"));
}

TEST(writeJsonRecord, snaplenCutsTheHexOnly)
{
    std::string const f = frame(bytes("\x08\x00", 2) + std::string(100, 'x'));
    struct Snap { unsigned snaplen; std::size_t bytes; };
    for (Snap s : { Snap { 0, 114 }, Snap { 1, 1 }, Snap { 13, 13 }, Snap { 114, 114 },
                    Snap { 115, 114 }, Snap { 65535, 114 } }) {
        json const j = parseLine(recordOf(datagram(f), lurkit::JsonContext("g", 1, s.snaplen))).value;
        EXPECT_EQ(f.substr(0, s.bytes), unhex(j["hex"])) << s.snaplen;
        EXPECT_EQ(2 * s.bytes, j["hex"].get<std::string>().size()) << s.snaplen;
        EXPECT_EQ(114, j["size"]);
        EXPECT_EQ(100, j["payload_size"]);
    }
}

TEST(writeJsonRecord, returnsWhetherCutShort)
{
    lurkit::JsonContext const ctx("g", 1);
    for (Case const & c : cases()) {
        std::ostringstream os;
        EXPECT_EQ(c.truncated, lurkit::writeJsonRecord(datagram(c.frame), ctx, os)) << c.what;
    }
}

// Whatever room the stream's buffer has, the same text, and the stream ready for more.
TEST(writeJsonRecord, narrowBufferGetsTheSameText)
{
    lurkit::Sender const sender { std::string(300, '"'), 0 };
    lurkit::JsonContext const ctx(std::string(200, '\\'), 1, 0);
    std::string want;
    Narrow narrow;
    std::ostream os(&narrow);
    for (Case const & c : cases()) {
        lurkit::Datagram const d = datagram(c.frame, &sender);
        want += recordOf(d, ctx);
        lurkit::writeJsonRecord(d, ctx, os);
        lurkit::writeJsonMissing({ 1, 2, 3 }, &sender, d.arrival, ctx, os);
        want += [&] {
            std::ostringstream m;
            lurkit::writeJsonMissing({ 1, 2, 3 }, &sender, d.arrival, ctx, m);
            return m.str();
        }();
    }
    EXPECT_TRUE(os.good());
    EXPECT_EQ(want, narrow.text());
}

// Group and sender text come out as the same string after parsing, except what is not
// UTF-8: each maximal part of a sequence that cannot be completed becomes one U+FFFD.
TEST(writeJsonRecord, stringsEscapedAsJsonAsks)
{
    struct Text { std::string in; std::string parsed; };
    Text const texts[] = {
        { "plain 233.251.240.1", "plain 233.251.240.1" },
        { "", "" },
        { "\"quoted\" \\back\\slash/", "\"quoted\" \\back\\slash/" },
        { bytes("\x00\x01\x08\x09\x0a\x0c\x0d\x1f\x7f", 9), bytes("\x00\x01\x08\x09\x0a\x0c\x0d\x1f\x7f", 9) },
        { "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf",
          "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf" },
        { "\x80", "\xef\xbf\xbd" },                         // a stray continuation byte
        { "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd" },         // overlong
        { "\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },  // a surrogate
        { "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },  // past U+10FFFF
        { "\xf5\xff", "\xef\xbf\xbd\xef\xbf\xbd" },
        { "a\xe2\x82", "a\xef\xbf\xbd" },                  // cut short: one for the part
        { "\xe2\x82x", "\xef\xbf\xbdx" },
        { "\xf0\x9f\x98\xe2\x82\xac", "\xef\xbf\xbd\xe2\x82\xac" },
    };
    for (Text const & t : texts) {
        lurkit::Sender const sender { t.in, 0 };
        lurkit::JsonContext const ctx(t.in, 1);
        std::string const text = recordOf(datagram(frame(bytes("\x08\x00", 2)), &sender), ctx);
        json const j = parseLine(text).value;
        EXPECT_EQ(t.parsed, j["group"]) << text;
        EXPECT_EQ(t.parsed, j["source"]) << text;
    }
    lurkit::Sender const sender { bytes("\"\\\b\f\n\r\t\x01\x7f", 9), 0 };
    EXPECT_NE(std::string::npos, recordOf(datagram("", &sender), lurkit::JsonContext("", 1))
                                     .find("\"source\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7f\""));
}

TEST(writeJsonMarks, exactLines)
{
    lurkit::JsonContext const ctx("233.251.240.1", 22344);
    timespec const t = at(1798606403, 5);
    std::ostringstream os;
    lurkit::writeJsonDropped(291, t, ctx, os);
    EXPECT_EQ("{\"event\":\"dropped\",\"time\":\"2026-12-30T04:53:23.000000005Z\","
              "\"group\":\"233.251.240.1\",\"port\":22344,\"count\":291}\n", os.str());
    os.str("");
    lurkit::writeJsonUnread(1, t, ctx, os);
    EXPECT_EQ("{\"event\":\"unread\",\"time\":\"2026-12-30T04:53:23.000000005Z\","
              "\"group\":\"233.251.240.1\",\"port\":22344,\"count\":1}\n", os.str());
    os.str("");
    lurkit::Sender const sender { "192.0.2.10:40000", 0 };
    lurkit::writeJsonMissing({ 3, 18446744073709551613u, 18446744073709551615u }, &sender, t,
                             ctx, os);
    EXPECT_EQ("{\"event\":\"missing\",\"time\":\"2026-12-30T04:53:23.000000005Z\","
              "\"group\":\"233.251.240.1\",\"port\":22344,\"source\":\"192.0.2.10:40000\","
              "\"count\":3,\"first\":18446744073709551613,\"last\":18446744073709551615}\n",
              os.str());
    os.str("");
    lurkit::writeJsonMissing({ 1, 7, 7 }, nullptr, t, ctx, os);
    Line const l = parseLine(os.str());
    EXPECT_EQ((std::vector<std::string> { "event", "time", "group", "port", "count", "first",
                                          "last" }), l.keys);
    EXPECT_EQ(7, l.value["first"]);
}
