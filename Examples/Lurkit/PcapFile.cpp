#include "Examples/Lurkit/PcapFile.hpp"

#include "Examples/Lurkit/OutputFile.hpp"

#include "Utils/Exception.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <unistd.h>
#include <utility>

lurkit::PcapFile::PcapFile(std::string name, bool append)
    : name_(std::move(name)), dumper_(nullptr), fd_(-1)
{
    pcap_ = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, snapLength,
                                                 PCAP_TSTAMP_PRECISION_NANO);
    if (!pcap_)
        throw vorn::SystemException(name_.c_str(), ENOMEM);
    try {
        open(append);
    } catch (...) {
        pcap_close(pcap_);
        throw;
    }
}

lurkit::PcapFile::~PcapFile()
{
    if (dumper_)
        pcap_dump_close(dumper_);
    if (fd_ >= 0)
        ::close(fd_);
    pcap_close(pcap_);
}

void lurkit::PcapFile::check(std::string const & name)
{
    if (int const err = irregularPath(name))
        throw vorn::SystemException(name.c_str(), err);
}

void lurkit::PcapFile::open(bool append)
{
    // libpcap opens by name, and a name can be swapped for a link between a check and an
    // open: it is given the file already opened and locked here, through /proc.
    fd_ = openLockedFile(name_);
    std::string const opened = "/proc/self/fd/" + std::to_string(fd_);
    errno = 0;
    dumper_ = append ? pcap_dump_open_append(pcap_, opened.c_str())
                     : pcap_dump_open(pcap_, opened.c_str());
    if (dumper_)
        return;
    int const err = errno;
    ::close(fd_);
    fd_ = -1;
    errno = err;
    // libpcap says why only in its text; errno is left from the system call that failed,
    // if one did.
    if (errno)
        fail(errno);
    throw std::runtime_error(name_ + ": " + pcap_geterr(pcap_));
}

void lurkit::PcapFile::write(std::string_view frame, timespec const & arrival)
{
    pcap_pkthdr h = {};
    h.ts.tv_sec = arrival.tv_sec;
    h.ts.tv_usec = arrival.tv_nsec;             // nanoseconds, with the precision above
    h.len = bpf_u_int32(frame.size());
    h.caplen = bpf_u_int32(std::min<std::size_t>(frame.size(), snapLength));
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &h,
              reinterpret_cast<u_char const *>(frame.data()));
}

void lurkit::PcapFile::flush()
{
    errno = 0;
    if (pcap_dump_flush(dumper_) != 0)
        fail(errno ? errno : EIO);
}

void lurkit::PcapFile::close()
{
    if (!dumper_)
        return;
    flush();
    // Nothing is left to write, so the close that libpcap leaves unchecked cannot lose any.
    pcap_dump_close(dumper_);
    dumper_ = nullptr;
    ::close(fd_);
    fd_ = -1;
}

void lurkit::PcapFile::reopen()
{
    close();
    open(true);
}

void lurkit::PcapFile::fail(int err) const
{
    throw vorn::SystemException(name_.c_str(), err);
}
