#ifndef LURKIT_LURKER_HPP
#define LURKIT_LURKER_HPP

// One group: its socket, its record stream, its handler in the loop.
//
// The socket is registered for reads only, so an idle monitor sleeps in epoll_wait. A
// call that epoll made for a readable socket reads at once; any other call polls first
// (the socket is blocking) and returns without a record and without waiting when nothing
// is pending. A Lurker unregisters its socket when it goes, so the loop never calls a
// dead one.

#include "Examples/Lurkit/Config.hpp"
#include "Examples/Lurkit/OutputFile.hpp"

#include "Scheduler/Scheduler.hpp"
#include "Socket/INetAddressing.hpp"
#include "Socket/UDPSocketHandle.hpp"

#include <string>

namespace lurkit {

    class Lurker
    {
    public:
        // Opens the group's socket and binds it to the group and port; rcvbuf 0 keeps the
        // kernel's receive buffer size. Records go to file, which need not be open yet.
        Lurker(GroupConfig const & group, unsigned rcvbuf, OutputFile & file);
        ~Lurker();

        void join();                    ///< joins the group and registers with the loop

    private:
        void dumpPacket(vorn::FileHandle, vorn::Scheduler::EventId);

        vorn::INet4Address addr_;
        vorn::UDPv4ClientSocketHandle sock;
        OutputFile & file_;
        std::string datagram_;          // kept between datagrams for its capacity
    };

}

#endif
