#ifndef LURKIT_RECORDS_RECORDFORMAT_HPP
#define LURKIT_RECORDS_RECORDFORMAT_HPP

// A record format: how a group's datagrams become the records of a file. Text, JSON lines
// and pcap are each one implementation; one RecordSink serves them all.
//
// A record is made in two steps on two threads. On the receiving thread give() copies
// what the record needs of a datagram (and of the marks before it) into the file's buffer,
// in a compact form of the format's own, and nothing more: no formatting there. Where the
// file is written (a writer thread, or the receiving one on one core) render() turns that
// form into the file's bytes. A record's marks and the record are one piece: the file
// takes all of it or, after a failure, none.
//
// Adding a format is one file and one table row: a class implementing RecordFormat with
// its maker, in records/, and a row in the table of RecordFormat.cpp (its maker declared
// beside it) saying which run picks it, the file's extension, and whether it is the run's
// records (counted, on standard output with --stdout) or a twin beside them (-w). The
// record sink, the files, the writers and --append need nothing more.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/receive/Sink.hpp"
#include "Examples/Lurkit/files/Writers.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lurkit {

    class RecordFormat
    {
    public:
        virtual ~RecordFormat();

        // Bytes every non-empty file of the format begins with (written whenever a write
        // finds the file empty); "" for none.
        virtual std::string header() const;
        virtual bool wantsTimes() const;    ///< needs Datagram::arrival from the kernel
        virtual bool wantsSenders() const;  ///< needs Datagram::sender
        // On the receiving thread: the record of d, its marks with it, copied into out.
        virtual void give(Datagram const & d, Writers::Buffer & out) const = 0;
        virtual bool marksDrops() const;    ///< marks the kernel's drops: giveLastDrops() too
        // At the end: n datagrams dropped after the last one, read at `when`, as a mark
        // alone into out.
        virtual void giveLastDrops(std::uint64_t n, timespec const & when,
                                   Writers::Buffer & out) const;
        // At the end, after the drops: n datagrams a stop found queued and did not read, as
        // a mark alone into out (only where marksDrops()).
        virtual void giveUnread(std::uint64_t n, timespec const & when, Writers::Buffer & out) const;
        // Where the file is written: the bytes of one record as give() left it.
        virtual void render(std::string_view given, std::ostream & out) const = 0;
        // Where whole records end: the length of the whole records of the open file fd of
        // that size, for --append to cut a torn last one (a scan of RecordEnds.hpp); throws
        // UnsafeTail where they cannot be told from what follows.
        virtual std::uint64_t wholeEnd(int fd, std::uint64_t size) const = 0;
        // The byte every record ends with, which what another wrote last must end with too
        // before records are appended; '\0' for none (the records tell their own length).
        virtual char boundary() const;
        // --append, before any record is given: the records to come follow what the open
        // file fd of that size (not empty, its header checked) holds them to. Returns a
        // line telling of a change, "" for none; throws std::runtime_error, saying why,
        // where this file cannot take them.
        virtual std::string appendTo(int fd, std::uint64_t size);
        // Where a reader of standard output reads again after n records it did not take
        // in time were dropped: the bytes that tell it, whole; "" for nothing.
        virtual std::string unwrittenMark(std::uint64_t n) const;
        // Bytes of given records that make about a 64 KiB write once rendered.
        virtual std::size_t givenBatch() const;
    };

    // What a format of one group is made from.
    struct FormatContext
    {
        GroupConfig const & group;
        Config const & config;
        bool headed;                    ///< on a file several groups share: say whose
    };

    // One row of the table of formats.
    struct FormatRow
    {
        std::string_view name;          ///< "text", "json", "pcap"
        std::string_view extension;     ///< of the group's file: ".txt", ".jsonl", ".pcap"
        bool (*picks)(Config const & config);   ///< whether a run of that config writes it
        // The run's records (counted, on standard output with --stdout, each written at
        // once with -l), else a twin file beside them.
        bool records;
        std::unique_ptr<RecordFormat> (*make)(FormatContext const & context);
    };

    std::vector<FormatRow> const & recordFormats();     ///< the table, in the order sinks go
    void addRecordFormat(FormatRow row);    ///< one more row, after the others (before any run)

    // The path of a group's file of that format in a run of config: standard output for
    // the run's records with --stdout.
    std::string formatPath(FormatRow const & row, Config const & config, GroupConfig const & group);

    // A record as a format gives it, in one piece: a fixed head, then its bytes.
    template <class Head>
    void giveRecord(Writers::Buffer & out, Head const & head,
                    std::initializer_list<std::string_view> parts);
    // The head giveRecord() put before a record's bytes, taken off the front of record.
    template <class Head>
    Head takeHead(std::string_view & record);

}

#include "Examples/Lurkit/records/RecordFormat.inl"

#endif
