#ifndef VORN_SOCKET_PRIVATENETWORK_TEST_HPP
#define VORN_SOCKET_PRIVATENETWORK_TEST_HPP

// Whether this process's network namespace is one that nothing sent can leave: it holds
// only lo and veth pairs whose two ends are both in this namespace (what tools/netns-run
// makes). Programs that join groups or send multicast ask before they do; test fixtures
// call VORN_REQUIRE_PRIVATE_NETWORK() in SetUp, which fails the test when the
// environment variable CI is set and skips it otherwise.
//
// The interfaces come from a netlink link dump: a veth whose peer lives in another
// namespace carries IFLA_LINK_NETNSID, which is how a container's eth0 gives itself away.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {
namespace test {

namespace detail {

    // One interface of a link dump, as far as the check needs it.
    struct LinkInfo
    {
        std::string name;
        std::string kind;           ///< IFLA_INFO_KIND: "veth", "" when none
        int peer = 0;               ///< IFLA_LINK: a veth's peer index, 0 when none
        bool peerElsewhere = false; ///< IFLA_LINK_NETNSID: the peer is in another namespace
    };

    inline void parseLink(nlmsghdr const * h, std::map<int, LinkInfo> & links)
    {
        ifinfomsg const * ifi = static_cast<ifinfomsg const *>(NLMSG_DATA(h));
        LinkInfo & link = links[ifi->ifi_index];
        int len = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof(*ifi)));
        for (rtattr const * a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            switch (a->rta_type) {
            case IFLA_IFNAME:
                link.name = static_cast<char const *>(RTA_DATA(a));
                break;
            case IFLA_LINK:
                std::memcpy(&link.peer, RTA_DATA(a), sizeof(link.peer));
                break;
            case IFLA_LINK_NETNSID:
                link.peerElsewhere = true;
                break;
            case IFLA_LINKINFO: {
                int ilen = RTA_PAYLOAD(a);
                for (rtattr const * i = static_cast<rtattr const *>(RTA_DATA(a)); RTA_OK(i, ilen);
                     i = RTA_NEXT(i, ilen))
                    if (i->rta_type == IFLA_INFO_KIND)
                        link.kind = std::string(static_cast<char const *>(RTA_DATA(i)),
                                                strnlen(static_cast<char const *>(RTA_DATA(i)),
                                                        RTA_PAYLOAD(i)));
                break;
            }
            default:
                break;
            }
        }
    }

    // Every interface of this namespace by index; "" in error when the dump fails.
    inline std::map<int, LinkInfo> links(std::string & error)
    {
        std::map<int, LinkInfo> result;
        int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) {
            error = std::string("netlink socket: ") + std::strerror(errno);
            return result;
        }
        struct {
            nlmsghdr h;
            ifinfomsg i;
        } request;
        std::memset(&request, 0, sizeof(request));
        request.h.nlmsg_len = sizeof(request);
        request.h.nlmsg_type = RTM_GETLINK;
        request.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.h.nlmsg_seq = 1;
        request.i.ifi_family = AF_UNSPEC;
        if (::send(fd, &request, sizeof(request), 0) < 0) {
            error = std::string("netlink request: ") + std::strerror(errno);
            ::close(fd);
            return result;
        }
        alignas(nlmsghdr) char buffer[32768];
        for (bool done = false; !done;) {
            ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = std::string("netlink reply: ") + (n < 0 ? std::strerror(errno) : "empty");
                break;
            }
            int len = int(n);
            for (nlmsghdr const * h = reinterpret_cast<nlmsghdr const *>(buffer); NLMSG_OK(h, len);
                 h = NLMSG_NEXT(h, len)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    error = "netlink reply: error";
                    done = true;
                    break;
                }
                if (h->nlmsg_type == RTM_NEWLINK)
                    parseLink(h, result);
            }
        }
        ::close(fd);
        return result;
    }

}

    // "" when this namespace holds only lo and veth pairs with both ends here; otherwise
    // why not, naming the other interfaces.
    inline std::string privateNetworkProblem()
    {
        std::string error;
        std::map<int, detail::LinkInfo> const all = detail::links(error);
        if (!error.empty())
            return "cannot list the network interfaces (" + error + ")";
        std::string others;
        for (auto const & entry : all) {
            detail::LinkInfo const & link = entry.second;
            if (link.name == "lo")
                continue;
            if (link.kind == "veth" && !link.peerElsewhere) {
                auto peer = all.find(link.peer);
                if (peer != all.end() && peer->second.kind == "veth"
                    && !peer->second.peerElsewhere && peer->second.peer == entry.first)
                    continue;
            }
            others += (others.empty() ? "" : ", ") + link.name;
        }
        if (others.empty())
            return "";
        return "this network namespace has interfaces besides lo and its own veth pairs ("
            + others + "); run inside tools/netns-run";
    }

}}

// In a fixture's SetUp: nothing when the network is private, else a failure when CI is
// set and a skip otherwise, before the test joins or sends anything.
#define VORN_REQUIRE_PRIVATE_NETWORK()                                            \
    do {                                                                          \
        std::string const vornProblem_ = ::vorn::test::privateNetworkProblem();   \
        if (!vornProblem_.empty()) {                                              \
            if (std::getenv("CI"))                                                \
                FAIL() << vornProblem_;                                           \
            GTEST_SKIP() << vornProblem_;                                         \
        }                                                                         \
    } while (0)

#endif
