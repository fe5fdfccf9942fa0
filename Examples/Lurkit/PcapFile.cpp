/*
 * Turns frames into pcap records by letting libpcap write to a cookie stream whose bytes come back
 * through put(). The constructor first catches the file header that libpcap emits and hands it to
 * the OutputFile; after that, write() sends each frame to the file's stream and marks it as one
 * whole record.
 */
#include "Examples/Lurkit/PcapFile.hpp"

#include "Examples/Lurkit/Tails.hpp"

#include "Utils/Exception.hpp"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <ostream>

// Always reports all n bytes as taken; a failed write shows in the OutputFile's stream state, not
// in libpcap.
ssize_t lurkit::PcapFile::put(void * self, char const * data, std::size_t n)
{
    PcapFile & f = *static_cast<PcapFile *>(self);
    if (f.started_)
        f.file_.stream().write(data, std::streamsize(n));
    else
        f.header_.append(data, n);
    return ssize_t(n);
}

lurkit::PcapFile::PcapFile(OutputFile & file, unsigned snapLength)
    : file_(file), snapLength_(std::min(snapLength, maxSnapLength)), pcap_(nullptr),
      stream_(nullptr), dumper_(nullptr)
{
    pcap_ = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, int(snapLength_),
                                                 PCAP_TSTAMP_PRECISION_NANO);
    cookie_io_functions_t io = {};
    io.write = &PcapFile::put;
    if (pcap_)
        stream_ = fopencookie(this, "w", io);
    // Unbuffered: every byte is in the OutputFile's buffer when pcap_dump() returns.
    if (stream_ && setvbuf(stream_, nullptr, _IONBF, 0) == 0)
        dumper_ = pcap_dump_fopen(pcap_, stream_);
    // Catches a failure of any step above. Without a dumper nobody else owns stream_, so it is
    // closed here.
    if (!dumper_) {
        if (stream_)
            fclose(stream_);
        if (pcap_)
            pcap_close(pcap_);
        throw vorn::SystemException(file_.path().c_str(), ENOMEM);
    }
    // pcap_dump_fopen() has written the file header by now; set any earlier, this would send it to
    // the file's stream.
    started_ = true;
    // The callback below keeps this, so the object must stay alive for as long as the file may
    // call it.
    file_.header(header_);
    // Frames appended to a file are cut as its header says its frames are, not longer.
    file_.wholeEnd([this](int fd, std::uint64_t size) {
        std::uint32_t const theirs = pcapSnapLength(fd, size);
        // With a limit of 262144 here and 65535 in the file, 65535 holds from now on; a larger
        // limit in the file changes nothing.
        if (theirs < snapLength_) {
            std::cerr << "lurkit: " << file_.path() << ": frames appended are cut to " << theirs
                      << " bytes, as the file's are\n" << std::flush;
            snapLength_ = theirs;
        }
        return pcapFramesEnd(fd, size);
    });
}

lurkit::PcapFile::~PcapFile()
{
    pcap_dump_close(dumper_);           // closes stream_ too
    pcap_close(pcap_);
}

void lurkit::PcapFile::write(std::string_view frame, timespec const & arrival)
{
    pcap_pkthdr h = {};
    h.ts.tv_sec = arrival.tv_sec;
    h.ts.tv_usec = arrival.tv_nsec;             // nanoseconds, with the precision above
    h.len = bpf_u_int32(frame.size());
    // A 1500-byte frame with a limit of 96 gets len 1500 and caplen 96, and pcap_dump() copies
    // only caplen bytes.
    h.caplen = bpf_u_int32(std::min<std::size_t>(frame.size(), snapLength_));
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &h,
              reinterpret_cast<u_char const *>(frame.data()));
    file_.recorded();
}
