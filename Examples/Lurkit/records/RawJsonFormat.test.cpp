/*
 * Renders payloads through writeJsonPayload and compares the text byte for byte with the expected
 * line, which is then parsed as JSON too. The sequence number is read first, from the whole
 * datagram, and handed to the writer, so the snap length cuts the hex but not the number.
 */
#include "Examples/Lurkit/records/JsonRecord.hpp"

#include "Examples/Lurkit/testing/JsonLines.hpp"
#include "Examples/Lurkit/receive/Sequence.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// The line of a plain payload: the group's keys, the sender when known, the size, the
// sequence number when the datagram holds one, the bytes (at most the snap length).
TEST(RawJsonLine, aPayloadsKeysOnly)
{
    lurkit::Sender const sender { "[fe80::2]:5004", 0 };
    // Two bytes at offset 2, high byte first: ff fe reads as 65534. A payload under four bytes
    // holds no such number, and the key is left out.
    lurkit::SeqField rtp;
    rtp.on = true;
    rtp.offset = 2;
    rtp.width = 2;
    std::string const head = "{\"time\":\"2026-12-30T04:53:23.123456789Z\",\"group\":\"ff15::1\",\"port\":5004";
    struct Case
    {
        char const * what;
        std::string payload;
        lurkit::Sender const * from;
        unsigned snaplen;
        std::string line;
    };
    // The lengths are given because a literal's zero byte would end the string early. In the last
    // case three bytes are kept of 40, yet seq is 257 (01 01), read from bytes 2 and 3.
    Case const cases[] = {
        { "an RTP number", std::string("\x80\x60\xff\xfe\x00", 5), &sender, 0,
          head + ",\"source\":\"[fe80::2]:5004\",\"size\":5,\"seq\":65534,\"hex\":\"8060fffe00\"}\n" },
        { "too short for the number", std::string("\x80\x60\xff", 3), nullptr, 0,
          head + ",\"size\":3,\"hex\":\"8060ff\"}\n" },
        { "empty", "", nullptr, 0, head + ",\"size\":0,\"hex\":\"\"}\n" },
        { "cut at the snap length", std::string(40, '\x01'), nullptr, 3,
          head + ",\"size\":40,\"seq\":257,\"hex\":\"010101\"}\n" },
    };
    for (Case const & c : cases) {
        lurkit::JsonContext const ctx("ff15::1", 5004, c.snaplen);
        lurkit::Datagram d;
        d.bytes = c.payload;
        d.arrival.tv_sec = 1798606403;
        d.arrival.tv_nsec = 123456789;
        d.sender = c.from;
        std::ostringstream os;
        EXPECT_FALSE(lurkit::writeJsonPayload(d, lurkit::readSeq(d.bytes, rtp), ctx, os)) << c.what;
        EXPECT_EQ(c.line, os.str()) << c.what;
        EXPECT_NO_THROW(lurkit::test::parseJsonLine(os.str())) << c.what;
    }
}
