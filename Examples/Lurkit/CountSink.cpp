#include "Examples/Lurkit/CountSink.hpp"

lurkit::CountSink::CountSink(GroupStats & stats)
    : stats_(stats)
{}

void lurkit::CountSink::datagram(Datagram const & d)
{
    stats_.datagram(d.bytes.size(), d.dropCounter);
    if (d.cut)
        stats_.truncatedFrame();
}
