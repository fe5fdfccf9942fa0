#ifndef LURKIT_REPORT_ALERTSINK_HPP
#define LURKIT_REPORT_ALERTSINK_HPP

// --alerts for one group, as one of its sinks: what the batches, the datagrams' senders
// and the alerts' timer tell its Alerts.

#include "Examples/Lurkit/report/Alerts.hpp"
#include "Examples/Lurkit/receive/Sink.hpp"
#include "Examples/Lurkit/receive/Stats.hpp"

namespace lurkit {

    class AlertSink : public Sink
    {
    public:
        // stats: the group's, for its label and the numbers missing; silence: seconds.
        AlertSink(GroupStats const & stats, double silence, Alerts::Emit emit);

        void batch(unsigned n) override;
        void datagram(Datagram const & d) override;
        void tick(vorn::MicroTime now) override;
        bool wantsSenders() const override;     ///< true: a new sender is an alert

    private:
        GroupStats const & stats_;
        Alerts alerts_;
    };

}

#endif
