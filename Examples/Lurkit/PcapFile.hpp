#ifndef LURKIT_PCAPFILE_HPP
#define LURKIT_PCAPFILE_HPP

// A group's frames as a pcap file beside its records: Ethernet link type, nanosecond
// timestamps (the kernel's arrival times), one frame per datagram, at most snapLength
// bytes of it kept (the header says the frame's real length).
//
// The file is one of the run's OutputFiles, so it is opened, locked, emptied and written
// as the record files are: whole frames only, a failed write cut back to the last whole
// frame, O_APPEND. libpcap formats into a stream of ours (pcap_dump_fopen over a cookie
// FILE), which hands every byte to the OutputFile's buffer. The file header is the
// OutputFile's header(): written whenever the file is found empty, so a file someone
// truncated starts again with one; a file appended to must begin with the same header.

#include "Examples/Lurkit/OutputFile.hpp"

#include <cstdio>
#include <ctime>
#include <pcap/pcap.h>
#include <string>
#include <string_view>

namespace lurkit {

    class PcapFile
    {
    public:
        // Frames go to file; nothing is opened or written yet.
        explicit PcapFile(OutputFile & file, unsigned snapLength = maxSnapLength);
        ~PcapFile();
        PcapFile(PcapFile const &) = delete;
        PcapFile & operator=(PcapFile const &) = delete;

        void write(std::string_view frame, timespec const & arrival);  ///< one frame, as one record

        static constexpr unsigned maxSnapLength = 262144;   ///< nothing over UDP is longer

    private:
        static ssize_t put(void * self, char const * data, std::size_t n);

        OutputFile & file_;
        unsigned snapLength_;
        std::string header_;            // what libpcap wrote when the dumper was made
        bool started_ = false;          // past the header: bytes go to the file's stream
        pcap_t * pcap_;
        FILE * stream_;
        pcap_dumper_t * dumper_;
    };

}

#endif
