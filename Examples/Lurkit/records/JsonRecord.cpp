/*
 * Writes a datagram, or a mark about lost or unread ones, as one line of JSON straight into a
 * stream. Each writer opens a LineOut, puts the event, the time and the group's fields through
 * putHead, adds its own keys and ends with finish(), without which the last characters would not
 * reach the stream. The group's fields are the same for all lines of a context, so JsonContext
 * builds them once as finished text. Short pieces are written at a cursor after a reserve() that
 * covers them; text of any length goes through put(), putString() or putHex(), which ask for room
 * as they go.
 */
#include "Examples/Lurkit/records/JsonRecord.hpp"

#include "Examples/Lurkit/records/RecordMarks.hpp"
#include "Examples/Lurkit/records/HexDump.hpp"
#include "Packets/StreamPut.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

namespace {

    using lurkit::detail::hexdumpTables;

    // Where a line goes: straight into the stream's buffer while it has room, else into a
    // block of our own handed to write(), under the 1 KiB from which libstdc++'s filebuf
    // writes to the kernel at once instead of buffering.
    class LineOut
    {
    public:
        static constexpr std::size_t piece = 64;    // the most one reserve() asks for

        explicit LineOut(std::ostream & os) : os_(os) { take(); }

        // At least n (up to piece) characters of room at the cursor, which it returns.
        char * reserve(std::size_t n)
        {
            // The cursor may move to another buffer here, so a pointer taken from an earlier
            // reserve() must not be used afterwards. What was written through that pointer counts
            // once advance() has been called.
            if (std::size_t(end_ - at_) < n) {
                give();
                take();
            }
            return at_;
        }

        void advance(char * to) { at_ = to; }
        std::size_t room() const { return std::size_t(end_ - at_); }
        // To be called once, as the last step: there is no destructor that does it, and give()
        // leaves the cursor where it was, so a second call would hand over the same characters
        // again.
        void finish() { give(); }

        void put(std::string_view s)
        {
            // Copies as much as fits and asks again, so s may be longer than either buffer.
            while (!s.empty()) {
                reserve(1);
                std::size_t const n = std::min(s.size(), room());
                std::memcpy(at_, s.data(), n);
                at_ += n;
                s.remove_prefix(n);
            }
        }

    private:
        void take()
        {
            char * start = nullptr;
            std::size_t const n = vorn::StreamPut::room(os_, start);
            // Less than a piece of room in the stream's buffer could not serve the largest
            // reserve(), so the line goes on in block_ instead.
            direct_ = n >= piece;
            at_ = direct_ ? start : block_;
            end_ = direct_ ? start + n : block_ + sizeof block_;
        }

        void give()
        {
            if (direct_)
                vorn::StreamPut::commit(os_, at_);
            else if (at_ != block_)
                os_.write(block_, at_ - block_);
        }

        std::ostream & os_;
        char * at_ = nullptr;
        char * end_ = nullptr;
        bool direct_ = false;
        char block_[1000];
    };

    // Copies a literal without its closing zero and returns the position after it. Room has to be
    // reserved by the caller, as for the other functions here that take and return a cursor.
    template <std::size_t N>
    char * put(char * o, char const (&text)[N])
    {
        std::memcpy(o, text, N - 1);
        return o + N - 1;
    }

    // The two characters of each number from 0 to 99, so 7 is "07"; putTime writes its digits from
    // it in pairs.
    struct TwoDigits
    {
        char d[100][2];
        constexpr TwoDigits() : d()
        {
            for (unsigned v = 0; v < 100; ++v) {
                d[v][0] = char('0' + v / 10);
                d[v][1] = char('0' + v % 10);
            }
        }
    };
    constexpr TwoDigits twoDigitTable;
    constexpr auto & twoDigits = twoDigitTable.d;

    char * putNumber(char * o, std::uint64_t v)
    {
        // 20 characters hold the largest 64-bit value, so with that much room reserved the
        // conversion can't fail.
        return std::to_chars(o, o + 20, v).ptr;
    }

    char * putHexByte(char * o, unsigned char b)
    {
        std::memcpy(o, hexdumpTables.hex[b], 2);
        return o + 2;
    }

    // A colon follows each byte, the last one too, and the returned position steps back over it.
    // Eighteen characters are touched for the seventeen that count.
    char * putMAC(char * o, unsigned char const * mac)
    {
        for (unsigned k = 0; k < 6; ++k) {
            o = putHexByte(o, mac[k]);
            *o++ = ':';
        }
        return o - 1;
    }

    // At s (n bytes, s[0] >= 0x80): the length of the well-formed UTF-8 sequence there, or
    // else of its maximal subpart (at least 1 byte), which becomes one U+FFFD, as Unicode
    // recommends: an overlong form, a surrogate or a lead byte past U+10FFFF is no subpart.
    std::size_t utf8Sequence(unsigned char const * s, std::size_t n, bool & whole)
    {
        unsigned char const c = s[0];
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xbf;     // of the byte after the lead byte
        if (c >= 0xc2 && c <= 0xdf)
            need = 1;
        else if (c >= 0xe0 && c <= 0xef) {
            // The second byte alone has a narrower range after e0, ed, f0 and f4; the later ones
            // need just the top bits 10.
            need = 2;
            low = c == 0xe0 ? 0xa0 : 0x80;
            high = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            need = 3;
            low = c == 0xf0 ? 0x90 : 0x80;
            high = c == 0xf4 ? 0x8f : 0xbf;
        }
        // For e2 82 41 the second byte fits and the third does not: k ends at 2 and whole is
        // false, so two bytes become one replacement and 41 is read afresh. A lead byte such as c0
        // leaves need at 0 and is replaced alone.
        std::size_t k = 1;
        if (need != 0 && n > 1 && s[1] >= low && s[1] <= high)
            for (k = 2; k <= need && k < n && (s[k] & 0xc0) == 0x80; )
                ++k;
        whole = need != 0 && k == need + 1;
        return k;
    }

    // s between quotes, escaped as RFC 8259 asks; what is not UTF-8 as U+FFFD.
    void putString(LineOut & out, std::string_view text)
    {
        auto const * s = reinterpret_cast<unsigned char const *>(text.data());
        std::size_t n = text.size();
        char * o = out.reserve(1);
        *o++ = '"';
        out.advance(o);
        while (n != 0) {
            // Characters that need no escape are copied as one run. A byte of 0x80 or more ends
            // the run, since it has to be checked as UTF-8 first.
            std::size_t plain = 0;
            while (plain < n && s[plain] >= 0x20 && s[plain] < 0x80 && s[plain] != '"'
                   && s[plain] != '\\')
                ++plain;
            if (plain != 0) {
                out.put(std::string_view(reinterpret_cast<char const *>(s), plain));
                s += plain;
                n -= plain;
                continue;
            }
            o = out.reserve(6);
            std::size_t used = 1;
            if (s[0] >= 0x80) {
                bool whole;
                used = utf8Sequence(s, n, whole);
                if (whole) {
                    std::memcpy(o, s, used);
                    o += used;
                } else {
                    o = put(o, "\\ufffd");
                }
            } else {
                *o++ = '\\';
                switch (s[0]) {
                case '"': *o++ = '"'; break;
                case '\\': *o++ = '\\'; break;
                case '\b': *o++ = 'b'; break;
                case '\f': *o++ = 'f'; break;
                case '\n': *o++ = 'n'; break;
                case '\r': *o++ = 'r'; break;
                case '\t': *o++ = 't'; break;
                default:
                    o = putHexByte(put(o, "u00"), s[0]);
                }
            }
            out.advance(o);
            s += used;
            n -= used;
        }
        o = out.reserve(1);
        *o++ = '"';
        out.advance(o);
    }

    // The bytes as hex, as much at a time as the room allows.
    void putHex(LineOut & out, unsigned char const * p, std::size_t n)
    {
        while (n != 0) {
            char * o = out.reserve(LineOut::piece);
            // Two characters a byte. At least a piece of 64 is free after the reserve, so every
            // round writes 32 bytes or all that is left, and the loop ends.
            std::size_t const k = std::min(n, out.room() / 2);
            unsigned char const * const end = p + k;
            // Sixteen bytes at a time while they last; the rest, up to 15, go one by one.
            for (; end - p >= 16; p += 16, o += 32)
                lurkit::detail::hexPairs(o, p);
            while (p != end)
                o = putHexByte(o, *p++);
            out.advance(o);
            n -= k;
        }
    }

    // `{"time":"T"` then the group's fields: how every line starts after its event.
    void putHead(LineOut & out, char const * event, timespec const & when,
                 lurkit::JsonContext const & ctx)
    {
        out.put(event);
        char * o = out.reserve(LineOut::piece);
        o = put(o, "\"time\":\"");
        o = ctx.putTime(o, when);
        *o++ = '"';
        out.advance(o);
        // The fields begin with a comma of their own, as do the keys the callers add after them.
        // The event text has to end where a key may start, as "{" does.
        out.put(ctx.fields());
    }

    void putSource(LineOut & out, lurkit::Sender const * sender)
    {
        if (!sender)
            return;
        out.put(",\"source\":");
        putString(out, sender->label);
    }

    // Reads two bytes in network order, at any alignment.
    unsigned be16(unsigned char const * p)
    {
        return unsigned(p[0]) << 8 | p[1];
    }

    constexpr std::size_t ethernetBytes = 14;
    constexpr std::size_t tagBytes = 4;
    constexpr unsigned tagType = 0x8100;

}

lurkit::JsonContext::JsonContext(std::string_view group, unsigned port, unsigned snaplen,
                                 std::string_view iface)
    : snaplen_(snaplen)
{
    std::ostringstream os;
    LineOut out(os);
    out.put(",\"group\":");
    putString(out, group);
    out.put(",\"port\":");
    char * o = out.reserve(LineOut::piece);
    out.advance(putNumber(o, port));
    // The same group on two interfaces is two streams of lines.
    if (!iface.empty()) {
        out.put(",\"iface\":");
        putString(out, iface);
    }
    out.finish();
    fields_ = os.str();
}

std::string const & lurkit::JsonContext::fields() const
{
    return fields_;
}

unsigned lurkit::JsonContext::snaplen() const
{
    return snaplen_;
}

// "YYYY-MM-DDTHH:MM:SS." once a second; the nanoseconds two digits at a time.
char * lurkit::JsonContext::putTime(char * out, timespec const & t) const
{
    // The text of a second is every group's: one cache a thread, for the writers render
    // lines of one file at once.
    static thread_local time_t second_ = -1;
    static thread_local char secondText_[20] = {};
    // A new second, or nanoseconds that don't fit nine digits, go through putTimeText. Its first
    // 20 characters, up to and including the point, are kept for the next call in the same second.
    if (t.tv_sec != second_ || t.tv_nsec < 0 || t.tv_nsec >= 1000000000) {
        char * const end = putTimeText(out, t);
        std::memcpy(secondText_, out, sizeof secondText_);
        second_ = t.tv_sec;
        return end;
    }
    std::memcpy(out, secondText_, sizeof secondText_);
    char * o = out + sizeof secondText_;
    unsigned long const ns = static_cast<unsigned long>(t.tv_nsec);
    unsigned long const rest = ns % 100000000;
    // For 123456789 ns the first digit is 1 and rest is 23456789, which gives the pairs 23, 45, 67
    // and 89. With the 20 characters before and the Z after, 30 are written.
    o[0] = char('0' + ns / 100000000);
    std::memcpy(o + 1, twoDigits[rest / 1000000], 2);
    std::memcpy(o + 3, twoDigits[rest / 10000 % 100], 2);
    std::memcpy(o + 5, twoDigits[rest / 100 % 100], 2);
    std::memcpy(o + 7, twoDigits[rest % 100], 2);
    o[9] = 'Z';
    return o + 10;
}

// Walks the Ethernet header and any stack of VLAN tags. payload is the offset behind what has been
// read and never passes the frame's size, so n - h.payload can't wrap.
lurkit::FrameHeaders lurkit::scanFrame(std::string_view frame)
{
    auto const * f = reinterpret_cast<unsigned char const *>(frame.data());
    std::size_t const n = frame.size();
    FrameHeaders h;
    if (n < ethernetBytes) {
        h.truncated = true;
        return h;
    }
    h.ethernet = true;
    h.ethertype = be16(f + 12);
    h.payload = ethernetBytes;
    while (h.ethertype == tagType) {
        // A tag cut short is not counted, and ethertype keeps the tag's own type. A 16-byte frame
        // whose type is 0x8100 thus ends with no tags, payload 14 and truncated set.
        if (n - h.payload < tagBytes) {
            h.truncated = true;
            break;
        }
        // A tag is two bytes of tag control and then the type of what follows, which may be
        // another tag.
        h.ethertype = be16(f + h.payload + 2);
        h.payload += tagBytes;
        ++h.tags;
    }
    return h;
}

// Returns whether the frame ended inside its headers; the line is written in either case, without
// the addresses and the type when the Ethernet header itself is incomplete.
bool lurkit::writeJsonRecord(Datagram const & d, JsonContext const & ctx, std::ostream & os)
{
    auto const * f = reinterpret_cast<unsigned char const *>(d.bytes.data());
    std::size_t const n = d.bytes.size();
    FrameHeaders const h = scanFrame(d.bytes);
    LineOut out(os);
    putHead(out, "{", d.arrival, ctx);
    putSource(out, d.sender);

    char * o = out.reserve(LineOut::piece);
    o = putNumber(put(o, ",\"size\":"), n);
    o = h.truncated ? put(o, ",\"truncated\":true") : put(o, ",\"truncated\":false");
    out.advance(o);
    if (h.ethernet) {
        o = out.reserve(LineOut::piece);
        o = putMAC(put(o, ",\"dst\":\""), f);
        o = putMAC(put(o, "\",\"src\":\""), f + 6);
        *o++ = '"';
        out.advance(o);
    }
    if (h.tags != 0) {
        out.put(",\"vlan\":[");
        for (std::size_t k = 0; k < h.tags; ++k) {
            // The tags counted by scanFrame lie one after another from offset 14, so k below
            // h.tags stays inside the frame. A value of 0xa064 splits into priority 5, drop bit 0
            // and VLAN 100.
            unsigned const tci = be16(f + ethernetBytes + k * tagBytes);
            o = out.reserve(LineOut::piece);
            if (k != 0)
                *o++ = ',';
            o = putNumber(put(o, "{\"pcp\":"), tci >> 13);
            o = put(o, (tci & 0x1000) ? ",\"dei\":1,\"vid\":" : ",\"dei\":0,\"vid\":");
            o = putNumber(o, tci & 0xfff);
            *o++ = '}';
            out.advance(o);
        }
        out.put("]");
    }
    // These keys take at most 62 of the 64 characters reserved, with a five-digit type and a
    // 20-digit size, so another key here needs a reserve() of its own.
    o = out.reserve(LineOut::piece);
    if (h.ethernet)
        o = putNumber(put(o, ",\"ethertype\":"), h.ethertype);
    o = putNumber(put(o, ",\"payload_size\":"), n - h.payload);
    o = put(o, ",\"hex\":\"");
    out.advance(o);
    // A snaplen of 0 shows the whole frame. A limit cuts the hex alone, while size and
    // payload_size still tell the full lengths.
    putHex(out, f, ctx.snaplen() == 0 ? n : std::min<std::size_t>(n, ctx.snaplen()));
    out.put("\"}\n");
    out.finish();
    return h.truncated;
}

// The bytes are not read as an Ethernet frame here, so there are no header keys and nothing can be
// truncated: the result is false for any input. "seq" is left out when there is no number, which
// keeps a missing one apart from 0.
bool lurkit::writeJsonPayload(Datagram const & d, std::optional<std::uint64_t> seq,
                              JsonContext const & ctx, std::ostream & os)
{
    auto const * f = reinterpret_cast<unsigned char const *>(d.bytes.data());
    std::size_t const n = d.bytes.size();
    LineOut out(os);
    putHead(out, "{", d.arrival, ctx);
    putSource(out, d.sender);
    char * o = out.reserve(LineOut::piece);
    o = putNumber(put(o, ",\"size\":"), n);
    if (seq)
        o = putNumber(put(o, ",\"seq\":"), *seq);
    o = put(o, ",\"hex\":\"");
    out.advance(o);
    putHex(out, f, ctx.snaplen() == 0 ? n : std::min<std::size_t>(n, ctx.snaplen()));
    out.put("\"}\n");
    out.finish();
    return false;
}

// Gives a line with the event first, then the time, the group's fields and the count. It takes no
// sender.
void lurkit::writeJsonDropped(std::uint64_t n, timespec const & when, JsonContext const & ctx,
                              std::ostream & os)
{
    LineOut out(os);
    putHead(out, "{\"event\":\"dropped\",", when, ctx);
    char * o = out.reserve(LineOut::piece);
    o = putNumber(put(o, ",\"count\":"), n);
    o = put(o, "}\n");
    out.advance(o);
    out.finish();
}

void lurkit::writeJsonUnread(std::uint64_t n, timespec const & when, JsonContext const & ctx,
                             std::ostream & os)
{
    LineOut out(os);
    putHead(out, "{\"event\":\"unread\",", when, ctx);
    char * o = out.reserve(LineOut::piece);
    o = putNumber(put(o, ",\"count\":"), n);
    o = put(o, "}\n");
    out.advance(o);
    out.finish();
}

void lurkit::writeJsonMissing(SeqGap const & gap, Sender const * sender, timespec const & when,
                              JsonContext const & ctx, std::ostream & os)
{
    LineOut out(os);
    putHead(out, "{\"event\":\"missing\",", when, ctx);
    putSource(out, sender);
    char * o = out.reserve(LineOut::piece);
    o = putNumber(put(o, ",\"count\":"), gap.missing);
    o = putNumber(put(o, ",\"first\":"), gap.first);
    out.advance(o);
    // A second reserve, because three numbers of up to 20 digits with their keys could take 88
    // characters, more than one piece.
    o = out.reserve(LineOut::piece);
    o = putNumber(put(o, ",\"last\":"), gap.last);
    o = put(o, "}\n");
    out.advance(o);
    out.finish();
}
