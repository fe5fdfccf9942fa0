/*
 * Turns the kernel's link messages into calls of up_ with an interface name. The constructor opens
 * and binds the netlink socket before registering it, so readable() runs from the loop only on a
 * subscribed socket. Each such call drains the socket until recv has nothing more to give.
 */
#include "Examples/Lurkit/receive/LinkWatch.hpp"

#include "Utils/Exception.hpp"
#include "Utils/impl/membind.hpp"

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

int lurkit::LinkWatch::open()
{
    int const fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        throw vorn::SystemException(errno);
    sockaddr_nl a = {};
    a.nl_family = AF_NETLINK;
    a.nl_groups = RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        // Saved first, since close may overwrite errno.
        int const err = errno;
        ::close(fd);
        throw vorn::SystemException(err);
    }
    return fd;
}

lurkit::LinkWatch::LinkWatch(vorn::Scheduler & loop, std::function<void(std::string const &)> up)
    : vorn::FileHandle(std::make_unique<vorn::FileBody>(open())), up_(std::move(up)),
      // As a plain handle: the loop keeps a copy, whose end must not unregister.
      registration_(loop, vorn::FileHandle(*this), vorn::membind(&LinkWatch::readable, this),
                    vorn::Scheduler::EV_READ)
{}

void lurkit::LinkWatch::readable(vorn::FileHandle, vorn::Scheduler::EventId)
{
    // Aligned because the message headers are read in place.
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        ssize_t const n = ::recv(fd(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS)
            continue;                   // events were lost: the next ones still count
        if (n <= 0)
            return;
        int len = int(n);
        for (nlmsghdr * h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len);
             h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type != RTM_NEWLINK)
                continue;
            ifinfomsg const * info = static_cast<ifinfomsg const *>(NLMSG_DATA(h));
            // IFF_UP is the administrative state, and any link message of an up interface passes,
            // so up_ may get the same name repeatedly.
            if (!(info->ifi_flags & IFF_UP))
                continue;
            char name[IF_NAMESIZE];
            // The name is looked up now, not taken from the message: an interface already gone
            // again is skipped.
            if (if_indextoname(unsigned(info->ifi_index), name))
                up_(name);
        }
    }
}
