/*
 * Compares text placed directly in a stream's buffer with what the stream's own write() produces.
 * The stream buffer used here counts each call that bypasses the direct path, which tells the two
 * routes apart even when the resulting text is the same. One test drives room() and commit() by
 * hand; the other runs write() beside std::ostream::write() on twin streams.
 */
#include "Packets/StreamPut.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

    // A put area of `room` characters; an overflow or a write through xsputn is counted
    // and keeps the text.
    struct Area : std::streambuf
    {
        explicit Area(std::size_t room) : area(room) { setp(area.data(), area.data() + room); }
        std::vector<char> area;
        std::string text;
        int calls = 0;
        // What has already left the put area, followed by what is still waiting in it.
        std::string all() const { return text + std::string(pbase(), pptr()); }
        // Saves the pending text and empties the put area before adding c, so the order of
        // characters is kept. Returning not_eof() reports success even when c is eof.
        int overflow(int c) override
        {
            ++calls;
            text.append(pbase(), pptr());
            setp(area.data(), area.data() + area.size());
            if (c != traits_type::eof())
                text += static_cast<char>(c);
            return traits_type::not_eof(c);
        }
        // Pending characters go first here too; returning n says that everything was taken.
        std::streamsize xsputn(char const * s, std::streamsize n) override
        {
            ++calls;
            text.append(pbase(), pptr());
            setp(area.data(), area.data() + area.size());
            text.append(s, static_cast<std::size_t>(n));
            return n;
        }
    };

}

TEST(StreamPut, FormatsInPlaceAndCommits)
{
    Area area(16);
    std::ostream os(&area);
    area.sputc('a');
    area.sputc('b');
    char * at = nullptr;
    // Two of the sixteen characters are used, which leaves 14. Fatal on failure, because the next
    // lines write through at.
    ASSERT_EQ(14u, vorn::StreamPut::room(os, at));
    at[0] = 'c';
    at[1] = 'd';
    vorn::StreamPut::commit(os, at + 2);
    EXPECT_EQ("abcd", area.all());
    EXPECT_EQ(0, area.calls);
    EXPECT_EQ(12u, vorn::StreamPut::room(os, at));
}

// Each case: the stream, and whether the text goes into the buffer in place; otherwise
// it takes write()'s way, through the stream buffer's own functions.
TEST(StreamPut, WriteAsWriteWouldInEveryState)
{
    // The second stream passed to set is there to be tied to; cases that don't need it ignore it.
    struct Case { char const * name; std::size_t room; void (*set)(std::ostream &, std::ostream &); bool inPlace; };
    Case const cases[] = {
        { "room", 64, [](std::ostream &, std::ostream &) {}, true },
        { "exactly the room", 5, [](std::ostream &, std::ostream &) {}, true },
        { "too little room", 4, [](std::ostream &, std::ostream &) {}, false },
        { "no buffer", 0, [](std::ostream &, std::ostream &) {}, false },
        { "failed", 64, [](std::ostream & os, std::ostream &) { os.setstate(std::ios_base::failbit); }, false },
        { "unitbuf", 64, [](std::ostream & os, std::ostream &) { os << std::unitbuf; }, false },
        { "tied", 64, [](std::ostream & os, std::ostream & other) { os.tie(&other); }, false },
        { "format state", 64, [](std::ostream & os, std::ostream &) {
              os << std::hex << std::showbase; os.width(9); os.fill('*'); }, true },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the streams that may be tied to them, so they are destroyed after them.
        std::ostringstream other1, other2;
        Area put(c.room), wrote(c.room);
        std::ostream os(&put), expected(&wrote);
        c.set(os, other1);
        c.set(expected, other2);
        vorn::StreamPut::write(os, "hello", 5);
        expected.write("hello", 5);
        EXPECT_EQ(wrote.all(), put.all());
        EXPECT_EQ(expected.rdstate(), os.rdstate());
        EXPECT_EQ(expected.flags(), os.flags());
        // write() is unformatted output: a width of 9 neither pads the text nor gets reset.
        EXPECT_EQ(expected.width(), os.width());
        // Off the direct path the count must equal that of the real write(), which is 0 for the
        // failed stream.
        EXPECT_EQ(c.inPlace ? 0 : wrote.calls, put.calls);
    }
}
