#ifndef LURKIT_COUNTSINK_HPP
#define LURKIT_COUNTSINK_HPP

// The counters of a group: what each datagram adds to its GroupStats. The records are
// counted where they are written (OutputFile::written()), not here.

#include "Examples/Lurkit/Sink.hpp"
#include "Examples/Lurkit/Stats.hpp"

namespace lurkit {

    class CountSink : public Sink
    {
    public:
        explicit CountSink(GroupStats & stats);

        void datagram(Datagram const & d) override;

    private:
        GroupStats & stats_;
    };

}

#endif
