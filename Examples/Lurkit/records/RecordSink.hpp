#ifndef LURKIT_RECORDS_RECORDSINK_HPP
#define LURKIT_RECORDS_RECORDSINK_HPP

// A group's records, in one format, into one file: the one sink of every record format.
//
// Each record goes into the file's buffer as the format it belongs to and then that
// format's compact form, so that whoever writes the file renders it by its own format: a
// file several groups share (--stdout) holds the records of several formats of one kind.
// The formats live with the file, as long as it may still render them. The records the
// group has written are those of its datagrams the file has taken (a mark alone is none):
// counted per group by the file as they are written.

#include "Examples/Lurkit/files/OutputFile.hpp"
#include "Examples/Lurkit/receive/Sink.hpp"
#include "Examples/Lurkit/records/RecordFormat.hpp"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>

namespace lurkit {

    class RecordSink : public Sink
    {
    public:
        // Records of format into file; sets the file up for it (header, rendering, tails,
        // what appending follows, the mark of records standard output did not take).
        RecordSink(std::unique_ptr<RecordFormat> format, OutputFile & file);

        void datagram(Datagram const & d) override;
        void lastDrops(std::uint64_t n) override;
        void unreadAtStop(std::uint64_t n) override;
        bool wantsTimes() const override;
        bool wantsSenders() const override;
        std::uint64_t written() const;  ///< records of the group's datagrams the file has taken

        // How a file of record sinks renders each record, whatever its format.
        static void render(std::string_view given, std::ostream & out);

    private:
        std::shared_ptr<RecordFormat> format_;  // changed only by appendTo(), before any record
        OutputFile & file_;
        OutputFile::Tally tally_;
    };

}

#endif
