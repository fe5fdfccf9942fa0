// --raw --format=json: the JSON lines of datagrams that are plain UDP payloads. The JSON
// format's marks and keys less those of a frame's headers (JsonRecord.hpp); with --seq the
// datagram's sequence number as "seq", read where the run's counters read it.

#include "Examples/Lurkit/receive/Sequence.hpp"
#include "Examples/Lurkit/records/FormatBodies.hpp"

namespace lurkit {

    // Its row in the table of RecordFormat.cpp names it.
    std::unique_ptr<RecordFormat> makeRawJsonFormat(FormatContext const & context)
    {
        SeqField const seq = context.config.seq;
        return makeJsonFormat(context, [seq](Datagram const & d, JsonContext const & ctx,
                                             std::ostream & os) {
            return writeJsonPayload(d, seq.on ? readSeq(d.bytes, seq) : std::nullopt, ctx, os);
        });
    }

}
