#ifndef LURKIT_RECEIVE_COUNTSINK_HPP
#define LURKIT_RECEIVE_COUNTSINK_HPP

// The counters of a group: what each datagram adds to its GroupStats. The records are
// counted where they are written (RecordSink::written()), not here.

#include "Examples/Lurkit/receive/Sink.hpp"
#include "Examples/Lurkit/receive/Stats.hpp"

namespace lurkit {

    class CountSink : public Sink
    {
    public:
        // timing: the arrival times are asked for, for the inter-arrival figures; senders:
        // counted each on its own (the metrics, --seq).
        CountSink(GroupStats & stats, bool timing, bool senders);

        void datagram(Datagram const & d) override;
        bool wantsTimes() const override;
        bool wantsSenders() const override;

    private:
        GroupStats & stats_;
        bool timing_;
        bool senders_;
    };

}

#endif
