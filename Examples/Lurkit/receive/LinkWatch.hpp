#ifndef LURKIT_RECEIVE_LINKWATCH_HPP
#define LURKIT_RECEIVE_LINKWATCH_HPP

// The kernel's news of network interfaces (rtnetlink link events), so that groups whose
// interface went away (a NIC reset, a veth deleted and made again) are joined again once
// it is back: a membership dies with its interface, and nothing else would bring it back.

#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"

#include <functional>
#include <string>

namespace lurkit {

    class LinkWatch : public vorn::FileHandle
    {
    public:
        // up(name) for every interface that is up after an event; registers with loop
        // for as long as it lives.
        LinkWatch(vorn::Scheduler & loop, std::function<void(std::string const &)> up);

    private:
        static int open();
        void readable(vorn::FileHandle, vorn::Scheduler::EventId);

        std::function<void(std::string const &)> up_;
        vorn::Scheduler::Registration registration_;
    };

}

#endif
