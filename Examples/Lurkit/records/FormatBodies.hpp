#ifndef LURKIT_RECORDS_FORMATBODIES_HPP
#define LURKIT_RECORDS_FORMATBODIES_HPP

// The text and JSON formats with another reading of a datagram's bytes: the same marks,
// head lines and keys around them, another body for the datagram itself (--raw reads
// each datagram as a plain payload, not as an Ethernet frame).

#include "Examples/Lurkit/records/JsonRecord.hpp"
#include "Examples/Lurkit/records/RecordFormat.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

namespace lurkit {

    // A text record's own part, after its marks and head lines: writeRecord() is a frame's.
    using TextBody = bool (*)(std::string_view datagram, std::ostream & os, std::size_t snaplen);
    std::unique_ptr<RecordFormat> makeTextFormat(FormatContext const & context, TextBody body);

    // A datagram's JSON line, after its marks: writeJsonRecord() is a frame's.
    using JsonBody = std::function<bool(Datagram const & d, JsonContext const & ctx, std::ostream & os)>;
    std::unique_ptr<RecordFormat> makeJsonFormat(FormatContext const & context, JsonBody body);

}

#endif
