#ifndef LURKIT_JSONSINK_HPP
#define LURKIT_JSONSINK_HPP

// --format=json: a group's datagrams as JSON Lines into its file (JsonRecord.hpp has the
// keys). A datagram's marks (--mark-drops, --mark-gaps) and its record go into the file
// as one piece: the lines are written, then the file is told of one record's end. The
// drops after the last datagram are a mark of their own at the end, timed when they were
// read, as the text records have them.

#include "Examples/Lurkit/Config.hpp"
#include "Examples/Lurkit/JsonRecord.hpp"
#include "Examples/Lurkit/OutputFile.hpp"
#include "Examples/Lurkit/Sink.hpp"

namespace lurkit {

    class JsonSink : public Sink
    {
    public:
        JsonSink(GroupConfig const & group, Config const & config, OutputFile & file);

        void datagram(Datagram const & d) override;    ///< its marks, then its record
        void lastDrops(std::uint64_t n) override;      ///< a mark alone, no record
        bool wantsTimes() const override;   ///< true: every line has the arrival time
        std::uint64_t written() const;  ///< records of the group's datagrams the file has taken

    private:
        JsonContext ctx_;
        bool markDrops_;
        bool markGaps_;
        OutputFile & file_;
        OutputFile::Tally tally_;
    };

}

#endif
