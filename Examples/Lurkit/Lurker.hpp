#ifndef LURKIT_LURKER_HPP
#define LURKIT_LURKER_HPP

// One group: its socket, its record stream, its handler in the loop.
//
// The socket is of the group's family, bound to the group's address and port, so that
// it receives what is sent to them and nothing else; with multicast "all" off it takes
// only the groups of its own membership. A group that another socket of the run binds
// too (the same group with other sources) shares the address; each socket's own
// membership then decides which sources it takes.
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

#include <optional>
#include <ostream>
#include <string>

namespace lurkit {

    class Lurker
    {
    public:
        // Opens the group's socket and binds it to the group and port; rcvbuf 0 keeps the
        // kernel's receive buffer size.
        Lurker(GroupConfig const & group, unsigned rcvbuf, std::ostream & s, FlushTimer & flush);
        ~Lurker();

        void join();                    ///< joins the group on its interface and registers with the loop

    private:
        template <class Handle>
        void open(Handle & sock, typename Handle::Address const & addr, unsigned rcvbuf);
        template <class Handle>
        void dump(Handle & sock, vorn::Scheduler::EventId event);
        void dumpPacket(vorn::FileHandle, vorn::Scheduler::EventId);
        vorn::FileHandle handle() const;

        GroupConfig group_;
        std::optional<vorn::UDPv4ClientSocketHandle> sock4_;
        std::optional<vorn::UDPv6ClientSocketHandle> sock6_;
        std::ostream & stream;
        FlushTimer & flush_;
        std::string datagram_;          // kept between datagrams for its capacity
    };

}

#endif
