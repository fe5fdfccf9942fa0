#ifndef LURKIT_TEXTSINK_HPP
#define LURKIT_TEXTSINK_HPP

// The readable records of a group, into its record file: per datagram, the marks that
// belong before it (the kernel's drops with --mark-drops, missing sequence numbers with
// --mark-gaps), its head lines (Group: on a stream shared by several groups, Time: with
// -t, Source: with -S), then the record itself. A mark and its record reach the file as
// one piece.

#include "Examples/Lurkit/Config.hpp"
#include "Examples/Lurkit/OutputFile.hpp"
#include "Examples/Lurkit/Sink.hpp"

#include <string>

namespace lurkit {

    class TextSink : public Sink
    {
    public:
        // headed: each block starts with "Group: LABEL", for a stream several groups share.
        TextSink(GroupConfig const & group, Config const & config, OutputFile & file,
                 bool headed);

        void datagram(Datagram const & d) override;
        void lastDrops(std::uint64_t n) override;
        bool wantsTimes() const override;

    private:
        OutputFile & file_;
        std::string head_;              // "Group: LABEL\n", or "" when not headed
        bool markDrops_;
        bool markGaps_;
        bool timestamps_;
        bool showSource_;
    };

}

#endif
