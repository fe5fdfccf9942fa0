#ifndef LURKIT_PCAPFILE_HPP
#define LURKIT_PCAPFILE_HPP

// A group's frames as a pcap file beside its text: Ethernet link type, nanosecond
// timestamps (the kernel's arrival times), one frame per datagram as received.
//
// As for a record file, something other than a regular file at the path (a symbolic link,
// a FIFO, a directory) is refused before the file is opened, and the file is locked
// while it is written: a second writer of the same pcap file is refused. Failures of the system are
// SystemExceptions naming the file; a file that libpcap will
// not append to (another link type or time precision) is a std::runtime_error naming it.

#include <ctime>
#include <pcap/pcap.h>
#include <string>
#include <string_view>

namespace lurkit {

    class PcapFile
    {
    public:
        // Creates or empties the file; with append, adds to what a pcap file holds.
        // check(name) first refuses what is no regular file.
        PcapFile(std::string name, bool append);
        ~PcapFile();
        PcapFile(PcapFile const &) = delete;
        PcapFile & operator=(PcapFile const &) = delete;

        void write(std::string_view frame, timespec const & arrival);  ///< one frame
        void flush();                   ///< writes out the buffer; throws on failure
        void close();                   ///< flushes and closes; throws on failure
        void reopen();                  ///< closes, then opens the same name appending

        static void check(std::string const & name);  ///< throws for what open would refuse
        static int const snapLength = 262144;   ///< frames longer are cut (none over UDP)

    private:
        void open(bool append);
        [[noreturn]] void fail(int err) const;

        std::string name_;
        pcap_t * pcap_;
        pcap_dumper_t * dumper_;
        int fd_;                        // holds the lock; -1 while closed
    };

}

#endif
