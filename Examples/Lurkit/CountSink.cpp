#include "Examples/Lurkit/CountSink.hpp"

lurkit::CountSink::CountSink(GroupStats & stats, bool timing)
    : stats_(stats), timing_(timing)
{}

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
