/*
 * Joins the Sink interface to a PcapFile it owns; flush, reopen and close keep Sink's defaults, as
 * it buffers nothing itself.
 */
#ifndef LURKIT_PCAPSINK_HPP
#define LURKIT_PCAPSINK_HPP

// A group's frames, into its pcap file (-w).

#include "Examples/Lurkit/PcapFile.hpp"
#include "Examples/Lurkit/Sink.hpp"

namespace lurkit {

    class PcapSink : public Sink
    {
    public:
        PcapSink(OutputFile & file, unsigned snapLength);

        void datagram(Datagram const & d) override;
        bool wantsTimes() const override;

    private:
        PcapFile pcap_;
    };

}

#endif
