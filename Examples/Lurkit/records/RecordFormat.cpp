/*
 * Supplies the defaults a record format may inherit, and holds the table a run picks its formats
 * from. The defaults ask for no times or senders, write no header or marks and accept a file to
 * append to as it is, so a plain format need only define give(), render() and wholeEnd(). The
 * table is one vector for the whole process: recordFormats() exposes it, addRecordFormat() extends
 * it, and formatPath() turns a row into the place its output goes.
 */
#include "Examples/Lurkit/records/RecordFormat.hpp"

#include "Examples/Lurkit/files/OutputFile.hpp"

lurkit::RecordFormat::~RecordFormat() = default;

std::string lurkit::RecordFormat::header() const
{
    return {};
}

bool lurkit::RecordFormat::wantsTimes() const
{
    return false;
}

bool lurkit::RecordFormat::wantsSenders() const
{
    return false;
}

bool lurkit::RecordFormat::marksDrops() const
{
    return false;
}

// RecordSink skips this while marksDrops() is false. A format that answers true and inherits the
// empty body would have a piece recorded with nothing in it for render() to read.
void lurkit::RecordFormat::giveLastDrops(std::uint64_t, timespec const &, Writers::Buffer &) const
{}

void lurkit::RecordFormat::giveUnread(std::uint64_t, timespec const &, Writers::Buffer &) const
{}

char lurkit::RecordFormat::boundary() const
{
    return '\0';
}

std::string lurkit::RecordFormat::appendTo(int, std::uint64_t)
{
    return {};
}

std::string lurkit::RecordFormat::unwrittenMark(std::uint64_t) const
{
    return {};
}

std::size_t lurkit::RecordFormat::givenBatch() const
{
    return OutputFile::givenBatch;
}

namespace lurkit {

    // Each format's maker, in its own file.
    std::unique_ptr<RecordFormat> makeTextFormat(FormatContext const & context);
    std::unique_ptr<RecordFormat> makeJsonFormat(FormatContext const & context);
    std::unique_ptr<RecordFormat> makePcapFormat(FormatContext const & context);
    std::unique_ptr<RecordFormat> makeRawTextFormat(FormatContext const & context);
    std::unique_ptr<RecordFormat> makeRawJsonFormat(FormatContext const & context);
    std::unique_ptr<RecordFormat> makeRawPcapFormat(FormatContext const & context);

}

namespace {

    using namespace lurkit;

    // A local static is built on the first call, so the table is ready even for a caller that runs
    // during static initialization.
    std::vector<FormatRow> & table()
    {
        // The raw flag splits the rows into two halves, so two rows sharing an extension are not
        // picked together. With text, pcap and raw all set, the run gets "raw text" and "raw
        // pcap".
        static std::vector<FormatRow> rows = {
            { "text", ".txt", [](Config const & c) { return c.format == Format::text && !c.raw; },
              true, &makeTextFormat },
            { "json", ".jsonl", [](Config const & c) { return c.format == Format::json && !c.raw; },
              true, &makeJsonFormat },
            { "pcap", ".pcap", [](Config const & c) { return c.pcap && !c.raw; }, false,
              &makePcapFormat },
            // --raw: each datagram a plain UDP payload.
            { "raw text", ".txt", [](Config const & c) { return c.format == Format::text && c.raw; },
              true, &makeRawTextFormat },
            { "raw json", ".jsonl", [](Config const & c) { return c.format == Format::json && c.raw; },
              true, &makeRawJsonFormat },
            { "raw pcap", ".pcap", [](Config const & c) { return c.pcap && c.raw; }, false,
              &makeRawPcapFormat },
        };
        return rows;
    }

}

std::vector<lurkit::FormatRow> const & lurkit::recordFormats()
{
    return table();
}

// Growing the vector can move its rows, so references, iterators and row pointers taken earlier
// may dangle. Nothing locks the table, and a name already present is not refused.
void lurkit::addRecordFormat(FormatRow row)
{
    table().push_back(row);
}

std::string lurkit::formatPath(FormatRow const & row, Config const & config, GroupConfig const & group)
{
    // A twin keeps its own file: with toStdout set, the text row goes to standard output while the
    // pcap row still gets a path ending in its extension.
    if (row.records && config.toStdout)
        return OutputFile::standardOutput;
    return config.path(group, row.extension);
}
