#include "Examples/Lurkit/report/AlertSink.hpp"

lurkit::AlertSink::AlertSink(GroupStats const & stats, double silence, Alerts::Emit emit)
    : stats_(stats), alerts_(stats.label(), silence, std::move(emit), vorn::monotonicNow())
{}

void lurkit::AlertSink::batch(unsigned)
{
    // Once a batch: the time of the last of them is all the silence needs.
    alerts_.datagrams(vorn::monotonicNow());
}

void lurkit::AlertSink::datagram(Datagram const & d)
{
    if (d.newSender && d.sender)
        alerts_.newSender(*d.sender);
}

void lurkit::AlertSink::tick(vorn::MicroTime now)
{
    alerts_.tick(now, stats_.counts().seq.missing);
}

bool lurkit::AlertSink::wantsSenders() const
{
    return true;
}
