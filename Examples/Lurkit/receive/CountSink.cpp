#include "Examples/Lurkit/receive/CountSink.hpp"

lurkit::CountSink::CountSink(GroupStats & stats, bool timing, bool senders)
    : stats_(stats), timing_(timing), senders_(senders)
{}

bool lurkit::CountSink::wantsSenders() const
{
    return senders_;
}

bool lurkit::CountSink::wantsTimes() const
{
    return timing_;
}

void lurkit::CountSink::datagram(Datagram const & d)
{
    stats_.datagram(d);
    if (d.cut)
        stats_.truncatedFrame();
}
