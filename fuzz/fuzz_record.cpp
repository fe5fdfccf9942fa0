// Each input is one received datagram: its record, as the monitor writes it, must be the
// text the tests' independent formatter builds from the bytes, whatever the bytes are and
// wherever the stream's buffer runs out. The record goes to a string stream, then to a
// stream buffer of a few hundred characters (so that hex dump lines meet its edge), each
// followed by a second record to show the stream is left ready for the next. The
// summary read from the bytes alone must tell what the record says: cut short or not,
// and the size of its last part. Read as a plain payload, the same bytes are the payload
// block alone.

#include "Examples/Lurkit/receive/FrameSummary.hpp"
#include "Examples/Lurkit/records/TextRecord.hpp"
#include "Examples/Lurkit/testing/Reference.hpp"
#include "fuzz/Narrow.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace {


    [[noreturn]] void differs(char const * where, std::string const & got, std::string const & want)
    {
        std::size_t const at = std::size_t(
            std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
        std::fprintf(stderr, "fuzz_record: %s: %zu characters written, %zu expected, first "
                     "difference at %zu:\n  written:  \"%.60s\"\n  expected: \"%.60s\"\n",
                     where, got.size(), want.size(), at,
                     got.c_str() + std::min(at, got.size()), want.c_str() + std::min(at, want.size()));
        std::abort();
    }

    std::string const next ("\x01\x00\x5e\x7b\xf0\x01\x02\x00\x00\x00\x00\x2a\x08\x00next", 18);

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const * data, std::size_t size)
{
    std::string_view const frame (reinterpret_cast<char const *>(data), size);
    std::string const record (lurkit::reference::record(std::string(frame)));
    std::string const want (record + lurkit::reference::record(next));

    std::ostringstream os;
    bool const cut = lurkit::writeRecord(frame, os);
    lurkit::writeRecord(next, os);
    if (!os.good() || os.str() != want)
        differs("string stream", os.str(), want);

    lurkit::FrameSummary const s = lurkit::summarizeFrame(frame);
    std::string const last = (cut ? "Truncated packet:\n" : "Payload:\n")
                             + lurkit::reference::sizeLine(size - s.headerEnd);
    if (s.cut != cut || lurkit::frameCutShort(frame) != cut || s.headerEnd > size
        || record.find(last) == std::string::npos) {
        std::fprintf(stderr, "fuzz_record: the summary (%s, header end %zu, %u tags) does not "
                     "tell the record of %zu bytes (%s)\n", s.cut ? "cut" : "whole", s.headerEnd,
                     s.tags, size, cut ? "cut" : "whole");
        std::abort();
    }

    // The room varies with the input, so its edges fall everywhere in the lines.
    vorn::fuzz::Narrow narrow (64 + (size * 7) % 400);
    std::ostream out (&narrow);
    lurkit::writeRecord(frame, out);
    lurkit::writeRecord(next, out);
    std::string const got (narrow.text());
    if (!out.good() || got != want)
        differs("narrow buffer", got, want);

    // The same bytes as a plain payload (--raw): the payload block alone, whatever they are.
    std::string const payload = "Payload:\n" + lurkit::reference::sizeLine(size)
                              + lurkit::reference::hexdump(std::string(frame)) + "\n\n";
    std::ostringstream raw;
    if (lurkit::writePayloadRecord(frame, raw) || raw.str() != payload)
        differs("plain payload", raw.str(), payload);
    return 0;
}
