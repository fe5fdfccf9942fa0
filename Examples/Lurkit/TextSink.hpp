#ifndef LURKIT_TEXTSINK_HPP
#define LURKIT_TEXTSINK_HPP

// The readable records of a group, into its record file: per datagram, the marks that
// belong before it (the kernel's drops with --mark-drops, missing sequence numbers with
// --mark-gaps), its head lines (Group: on a stream shared by several groups, Time: with
// -t, Source: with -S), then the record itself. A mark and its record reach the file as
// one piece.
//
// The records the group has written are those of its datagrams that the file has taken: a
// mark alone (drops after the last datagram) is none, and neither is another group's on a
// file several share (--stdout). The receiving thread only copies a datagram and what
// its record says of it into the file's buffer; the text is made by renderText() where
// the file is written, by the writer threads when there are any. Each sink of a file keeps where its records are among all
// the file has been given, counted together by the sinks of the file.

#include "Examples/Lurkit/Config.hpp"
#include "Examples/Lurkit/OutputFile.hpp"
#include "Examples/Lurkit/Sink.hpp"

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>

namespace lurkit {

    class TextSink : public Sink
    {
    public:
        // headed: each block starts with "Group: LABEL", for a stream several groups share.
        // given: the records handed to file so far, by every sink that writes it.
        TextSink(GroupConfig const & group, Config const & config, OutputFile & file,
                 bool headed, std::uint64_t & given);

        void datagram(Datagram const & d) override;
        void lastDrops(std::uint64_t n) override;
        void unreadAtStop(std::uint64_t n) override;
        bool wantsTimes() const override;
        std::uint64_t written();        ///< records of the group's datagrams the file has taken
        // The text of one record as the sink gave it to its file.
        static void renderText(std::string_view record, std::ostream & os);

    private:
        void handed(bool ofDatagram);   // one more record to the file

        OutputFile & file_;
        std::uint64_t & given_;
        std::deque<std::uint64_t> pending_;     // where in the file the unwritten ones are
        std::uint64_t written_ = 0;
        std::string head_;              // "Group: LABEL\n", or "" when not headed
        bool markDrops_;
        bool markGaps_;
        bool timestamps_;
        bool showSource_;
        unsigned snaplen_;
    };

}

#endif
