/*
 * Passes each datagram's bytes and arrival time to the PcapFile, which cuts and formats them.
 */
#include "Examples/Lurkit/PcapSink.hpp"

lurkit::PcapSink::PcapSink(OutputFile & file, unsigned snapLength)
    : pcap_(file, snapLength)
{}

void lurkit::PcapSink::datagram(Datagram const & d)
{
    pcap_.write(d.bytes, d.arrival);
}

bool lurkit::PcapSink::wantsTimes() const
{
    return true;
}
