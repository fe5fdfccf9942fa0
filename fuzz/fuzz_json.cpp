// Each input is one received datagram, and slices of it are the group's text and the
// sender's label (any bytes: quotes, backslashes, control characters, what is not UTF-8).
// Its JSON record and marks, written to a string stream and to a stream buffer of a few
// hundred characters, must be the same text: one line each, each a JSON object for an
// independent parser, its keys in the documented order. The record's fields must be what
// the packet library finds in the frame, its hex the frame's bytes up to the snap length,
// and its strings the texts given, what is not UTF-8 replaced as the parser's own
// serialiser replaces it.

#include "Examples/Lurkit/records/JsonRecord.hpp"
#include "Examples/Lurkit/testing/JsonLines.hpp"
#include "Packets/EthernetPacket.hpp"
#include "fuzz/Narrow.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

    using nlohmann::json;


    // Borrowed, not owned: it points at a string of the running input, and fail() accepts null by
    // printing an empty line.
    std::string const * current = nullptr;     // the line being checked, for the report

    // Ends in abort(), so the fuzzer keeps the input as a crash. At most 300 characters of the
    // line are printed.
    [[noreturn]] void fail(char const * what)
    {
        std::fprintf(stderr, "fuzz_json: %s\n  line: \"%.300s\"\n", what,
                     current ? current->c_str() : "");
        std::abort();
    }

    void expect(bool ok, char const * what)
    {
        if (!ok)
            fail(what);
    }

    // What the packet library makes of the frame.
    struct Layers
    {
        bool ethernet = false;
        bool truncated = false;
        json vlan = json::array();
        unsigned ethertype = 0;
        // Offset in the frame just past the last whole header. It stays 0 when not even the
        // Ethernet header fits, so the whole frame then counts as payload.
        std::size_t headerEnd = 0;
    };

    // Walks the chain with next() until it returns null or throws. A throw from create() leaves
    // the other fields at their defaults, while a later one keeps the layers found so far. A frame
    // of 14 header bytes with type 0x8100 and 2 more bytes gives truncated, no vlan entry,
    // ethertype 0x8100 and headerEnd 14.
    Layers layers(std::string const & frame)
    {
        Layers l;
        vorn::Packet::ptr head;
        try {
            head = vorn::Packet::create<vorn::EthernetPacket>(frame.begin(), frame.end());
        } catch (vorn::TruncatedPacketException const &) {
            l.truncated = true;
            return l;
        }
        l.ethernet = true;
        l.ethertype = static_cast<vorn::EthernetPacket &>(*head).type();
        vorn::Packet::ptr p = head;
        for (;;) {
            vorn::Packet::ptr n;
            try {
                n = p->next();
            } catch (vorn::TruncatedPacketException const &) {
                l.truncated = true;
                break;
            }
            if (!n)
                break;
            p = n;
            if (auto const * tag = dynamic_cast<vorn::EthVLanPacket const *>(p.get())) {
                l.vlan.push_back({ { "pcp", unsigned(tag->priority()) },
                                   { "dei", tag->cfi() ? 1 : 0 },
                                   { "vid", unsigned(tag->vlanId()) } });
                // Each tag overwrites the type, so the one after the innermost whole tag remains.
                l.ethertype = tag->type();
            }
        }
        // Here p is the last layer that could be built. With one whole tag and a payload layer,
        // whose own header size is 0, this is 14 + 4 = 18. If a tag was cut short, p is the header
        // before it and its size still has to be added.
        l.headerEnd = std::size_t(p->begin() - head->begin()) + p->headerSize();
        return l;
    }

    // Needs six bytes from `at` on, so callers first check that the Ethernet header was whole. The
    // casts keep a byte such as 0xff from being sign-extended and printed as ffffffff.
    std::string mac(std::string const & f, std::size_t at)
    {
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
                      (unsigned char)f[at], (unsigned char)f[at + 1], (unsigned char)f[at + 2],
                      (unsigned char)f[at + 3], (unsigned char)f[at + 4], (unsigned char)f[at + 5]);
        return text;
    }

    std::string timeText(timespec const & t)
    {
        tm parts;
        gmtime_r(&t.tv_sec, &parts);
        char text[64];
        std::size_t const n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
        // Continues over the terminator strftime left at n. The fraction is padded to nine digits:
        // 42 nanoseconds become ".000000042Z".
        std::snprintf(text + n, sizeof text - n, ".%09ldZ", t.tv_nsec);
        return text;
    }

    // The string the parser reads back: the text itself when it is UTF-8, else with each
    // ill-formed part replaced by U+FFFD, by the parser's own serialiser.
    std::string asParsed(std::string const & text)
    {
        // With the default strict handler, dump() would throw on ill-formed UTF-8 instead of
        // replacing it.
        return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
            .get<std::string>();
    }

    std::string unhex(std::string const & hex)
    {
        // The loop below reads digits in pairs, so an even length must be established first.
        expect(hex.size() % 2 == 0, "odd hex length");
        auto digit = [](char c) {
            expect((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "not a lowercase hex digit");
            return c <= '9' ? c - '0' : c - 'a' + 10;
        };
        std::string out;
        for (std::size_t k = 0; k < hex.size(); k += 2)
            out += char(digit(hex[k]) << 4 | digit(hex[k + 1]));
        return out;
    }

    // Splits the output into its lines, each parsed, the text ending with a line's end.
    std::vector<lurkit::test::JsonLine> parseLines(std::string const & text,
                                                   std::vector<std::string> & lines)
    {
        // This also keeps the loop below finite: every search finds a newline. Otherwise npos + 1
        // would wrap to 0 and the split would start over.
        expect(!text.empty() && text.back() == '\n', "output does not end with a line's end");
        std::vector<lurkit::test::JsonLine> out;
        for (std::size_t at = 0; at < text.size(); ) {
            std::size_t const end = text.find('\n', at);
            lines.push_back(text.substr(at, end + 1 - at));
            at = end + 1;
        }
        // Parsing waits until `lines` is complete, because a later push_back could move the
        // strings and leave `current` dangling.
        for (std::string const & l : lines) {
            current = &l;
            try {
                out.push_back(lurkit::test::parseJsonLine(l));
            } catch (json::exception const & e) {
                std::fprintf(stderr, "fuzz_json: %s\n", e.what());
                fail("not JSON");
            }
            expect(out.back().value.is_object(), "not an object");
        }
        return out;
    }

    using Keys = std::vector<std::string>;

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const * data, std::size_t size)
{
    std::string const frame (reinterpret_cast<char const *>(data), size);
    // A third of the input, at most 80 bytes, so the front and back slices never overlap: 10 bytes
    // give 3 each, 300 give 80 each.
    std::size_t const slice = std::min<std::size_t>(size / 3, 80);
    std::string const group = frame.substr(0, slice);
    lurkit::Sender const sender { frame.substr(size - slice), 0 };
    unsigned const port = unsigned(size % 65536);
    // The test for size 0 comes first because data[size - 1] needs a byte. Otherwise the limit
    // lies in 0 to size + 1, so it can also exceed the frame. With size 60, first byte 1 and last
    // byte 2 it is 259 % 62 = 11.
    unsigned const snaplen = size == 0 || data[size - 1] % 3 == 0
        ? 0 : unsigned((data[0] * 257u + data[size - 1]) % (size + 2));
    bool const known = size % 2 == 1;

    lurkit::Datagram d;
    d.bytes = frame;
    d.arrival.tv_sec = time_t((std::uint64_t(size) * 2654435761u) % 253402300800u);
    // The remainder stays below one second, as the nine-digit fraction requires.
    d.arrival.tv_nsec = long((std::uint64_t(size) * 7919u + (size ? data[0] : 0)) % 1000000000u);
    d.sender = known ? &sender : nullptr;
    // The product wraps modulo 2^64, so counts spread over the full 64-bit range. Size 0 gives 0
    // here and the largest value for ~drops.
    std::uint64_t const drops = std::uint64_t(size) * 0x9e3779b97f4a7c15u;
    lurkit::SeqGap const gap { drops >> 1, drops, ~drops };

    lurkit::JsonContext const ctx (group, port, snaplen);
    // The order of these three calls fixes which parsed line is the record, the dropped mark and
    // the missing mark below.
    auto writeAll = [&](std::ostream & os) {
        bool const cut = lurkit::writeJsonRecord(d, ctx, os);
        lurkit::writeJsonDropped(drops, d.arrival, ctx, os);
        lurkit::writeJsonMissing(gap, d.sender, d.arrival, ctx, os);
        return cut;
    };
    std::ostringstream os;
    bool const cut = writeAll(os);
    expect(os.good(), "string stream not good");
    std::string const text = os.str();

    // Room runs from 64 to 463 characters; a 60-byte input gives 64 + 420 % 400 = 84.
    vorn::fuzz::Narrow narrow (64 + (size * 7) % 400);
    std::ostream out (&narrow);
    writeAll(out);
    expect(out.good(), "narrow stream not good");
    current = &text;
    // text() drains what is still in the put area, so no flush is needed before comparing.
    expect(narrow.text() == text, "narrow buffer text differs from the string stream's");

    std::vector<std::string> lines;
    std::vector<lurkit::test::JsonLine> const parsed = parseLines(text, lines);
    // A newline in the group or label that was written unescaped would show up here as an extra
    // line.
    expect(parsed.size() == 3, "not three lines");

    // The record.
    current = &lines[0];
    json const & r = parsed[0].value;
    Layers const l = layers(frame);
    Keys keys = { "time", "group", "port" };
    if (known)
        keys.push_back("source");
    keys.insert(keys.end(), { "size", "truncated" });
    if (l.ethernet)
        keys.insert(keys.end(), { "dst", "src" });
    if (!l.vlan.empty())
        keys.push_back("vlan");
    if (l.ethernet)
        keys.push_back("ethertype");
    keys.insert(keys.end(), { "payload_size", "hex" });
    // The key list is compared as a sequence, so order counts. It must come before the lookups:
    // operator[] on a const json object requires the key to exist.
    expect(parsed[0].keys == keys, "record keys");
    expect(r["time"] == timeText(d.arrival), "time");
    expect(r["group"] == asParsed(group), "group");
    expect(r["port"] == port, "port");
    if (known)
        expect(r["source"] == asParsed(sender.label), "source");
    expect(r["size"] == size, "size");
    expect(r["truncated"] == l.truncated && cut == l.truncated, "truncated");
    if (l.ethernet) {
        expect(r["dst"] == mac(frame, 0), "dst");
        expect(r["src"] == mac(frame, 6), "src");
        expect(r["ethertype"] == l.ethertype, "ethertype");
    }
    if (!l.vlan.empty())
        expect(r["vlan"] == l.vlan, "vlan");
    // For a tag cut short, the leftover bytes count as payload: 16 bytes with headers ending at 14
    // give 2.
    expect(r["payload_size"] == size - l.headerEnd, "payload_size");
    std::size_t const dumped = snaplen == 0 ? size : std::min<std::size_t>(size, snaplen);
    expect(unhex(r["hex"].get<std::string>()) == frame.substr(0, dumped), "hex");

    // The scan is held to the same walk of the chain, so the two must agree on truncated frames
    // too.
    lurkit::FrameHeaders const h = lurkit::scanFrame(frame);
    expect(h.ethernet == l.ethernet && h.truncated == l.truncated && h.tags == l.vlan.size()
           && h.ethertype == l.ethertype && h.payload == l.headerEnd,
           "scanFrame differs from the packet library");

    // The marks.
    current = &lines[1];
    json const & dropped = parsed[1].value;
    // The dropped mark carries no source, even when the sender is known.
    expect(parsed[1].keys == Keys { "event", "time", "group", "port", "count" }, "dropped keys");
    expect(dropped["event"] == "dropped" && dropped["time"] == r["time"]
           && dropped["group"] == r["group"] && dropped["port"] == port
           && dropped["count"] == drops, "dropped values");

    current = &lines[2];
    json const & missing = parsed[2].value;
    keys = { "event", "time", "group", "port" };
    if (known)
        keys.push_back("source");
    keys.insert(keys.end(), { "count", "first", "last" });
    expect(parsed[2].keys == keys, "missing keys");
    // Time and group are compared with the record's values, already checked above. The test of
    // `known` comes first so that an absent source is never looked up.
    expect(missing["event"] == "missing" && missing["time"] == r["time"]
           && missing["group"] == r["group"] && missing["port"] == port
           && (!known || missing["source"] == r["source"])
           && missing["count"] == gap.missing && missing["first"] == gap.first
           && missing["last"] == gap.last, "missing values");
    // The strings it pointed into end with this call, so a failure in the next input must not read
    // them.
    current = nullptr;
    return 0;
}
