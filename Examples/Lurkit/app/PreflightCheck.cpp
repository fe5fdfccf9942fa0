/*
 * Runs the checks made before a run and writes what they find to a stream. checkSetup is the
 * entry: it resolves an interface for each configured group, tries to bind the group's port, and
 * collects what the groups will use on each interface. checkInterface then looks at each of those
 * interfaces once, after which the host-wide limits and the thread count follow. Facts about the
 * machine come through SystemView, whose methods ask the kernel by netlink, ioctl, /proc/sys and a
 * trial bind, so a subclass can replace them. Report keeps the problem count that becomes the
 * return value.
 */
#include "Examples/Lurkit/app/PreflightCheck.hpp"

#include "Examples/Lurkit/receive/Stats.hpp"
#include "Examples/Lurkit/files/Writers.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

    // An interface name as sysctl(8) spells it inside a dotted key: "eth0.100" is "eth0/100".
    std::string sysctlName(std::string iface)
    {
        for (char & c : iface)
            if (c == '.')
                c = '/';
        return iface;
    }

    // Falls back to otherwise when the value is missing, does not start with a number or does not
    // fit a long. The caller thereby decides what unknown means: 0 for the filters reads as not
    // set, -1 for rmem_max skips the comparison, and 1 for the membership limit counts as enough.
    long number(std::optional<std::string> const & v, long otherwise)
    {
        if (!v)
            return otherwise;
        try {
            return std::stol(*v);
        } catch (std::exception const &) {
            return otherwise;
        }
    }

    std::string shown(std::optional<std::string> const & v)
    {
        return v ? *v : std::string("unknown");
    }

    // Writes lines as they come and counts the problems among them. It holds a reference to the
    // stream, which must outlive it.
    class Report
    {
    public:
        explicit Report(std::ostream & out) : out_(out) {}

        void note(std::string const & line) { out_ << line << "\n"; }
        void problem(std::string const & what, std::string const & fix)
        {
            out_ << "problem: " << what << ". Fix: " << fix << "\n";
            ++problems_;
        }
        // Prints the closing line as well as giving the result, so it belongs once, after the last
        // check. A count of 2 writes "2 problems found" and still returns 1.
        int status()
        {
            out_ << (problems_ ? std::to_string(problems_) + (problems_ == 1 ? " problem" : " problems")
                                     + " found\n"
                               : std::string("no problem found\n"));
            return problems_ ? 1 : 0;
        }

    private:
        std::ostream & out_;
        int problems_ = 0;
    };

    // What the groups on one interface need from it, merged over those groups. The ssm flags are
    // set for groups with a source, as the forced-version problems concern those alone.
    struct IfaceUse
    {
        bool v4 = false;
        bool v6 = false;
        bool ssm4 = false;
        bool ssm6 = false;
    };

    void checkInterface(std::string const & iface, IfaceUse const & use,
                        lurkit::SystemView const & sys, Report & r)
    {
        std::optional<unsigned> const flags = sys.interfaceFlags(iface);
        // Without the interface there is nothing further to read, so this is the one problem
        // reported for it.
        if (!flags) {
            r.problem("there is no interface " + iface, "name an existing one with -i");
            return;
        }
        std::string line = iface + ":";
        line += (*flags & IFF_UP) ? " up" : " down";
        line += (*flags & IFF_MULTICAST) ? ", multicast" : ", no multicast";
        // Two spellings are needed: the paths read below keep the name's dots, as /proc/sys does,
        // while the sysctl commands offered as fixes use key.
        std::string const key = sysctlName(iface);
        std::optional<std::string> rp, rpAll, igmp, igmpAll, mld, mldAll;
        if (use.v4) {
            rp = sys.sysctl("net/ipv4/conf/" + iface + "/rp_filter");
            rpAll = sys.sysctl("net/ipv4/conf/all/rp_filter");
            igmp = sys.sysctl("net/ipv4/conf/" + iface + "/force_igmp_version");
            igmpAll = sys.sysctl("net/ipv4/conf/all/force_igmp_version");
            line += ", rp_filter " + shown(rp) + " (all: " + shown(rpAll) + ")";
            line += ", force_igmp_version " + shown(igmp) + " (all: " + shown(igmpAll) + ")";
        }
        if (use.v6) {
            mld = sys.sysctl("net/ipv6/conf/" + iface + "/force_mld_version");
            mldAll = sys.sysctl("net/ipv6/conf/all/force_mld_version");
            line += ", force_mld_version " + shown(mld) + " (all: " + shown(mldAll) + ")";
        }
        r.note(line);

        if (!(*flags & IFF_UP))
            r.problem(iface + " is down", "ip link set " + iface + " up");
        if (!(*flags & IFF_MULTICAST))
            r.problem(iface + " does not do multicast", "ip link set " + iface + " multicast on");
        if (use.v4) {
            // The kernel takes the larger of the interface's and "all"'s values, so loose
            // mode (2) in either wins over strict (1).
            long const strictness = std::max(number(rp, 0), number(rpAll, 0));
            if (strictness == 1)
                r.problem(iface + " filters by reverse path strictly (rp_filter 1): datagrams "
                          "from a sender that this host does not route back through " + iface
                          + " are dropped before any socket sees them",
                          "sysctl -w net.ipv4.conf." + key + ".rp_filter=2");
            // Either value can force a version, and an unreadable one counts as 0. With 0 for the
            // interface and 2 for "all", forced is 2, and the fix names both keys because clearing
            // the interface's alone would leave the other in force.
            long const forced = std::max(number(igmp, 0), number(igmpAll, 0));
            if (use.ssm4 && (forced == 1 || forced == 2))
                r.problem(iface + " is forced to IGMPv" + std::to_string(forced)
                          + ": routers do not forward a source-specific group to such joins",
                          "sysctl -w net.ipv4.conf." + key + ".force_igmp_version=0"
                          + (number(igmpAll, 0) ? " net.ipv4.conf.all.force_igmp_version=0" : ""));
        }
        if (use.v6) {
            // Only version 1 matters here, since MLDv2 can already carry sources; on the IPv4 side
            // that takes IGMPv3, so 1 and 2 both count there.
            long const forced = std::max(number(mld, 0), number(mldAll, 0));
            if (use.ssm6 && forced == 1)
                r.problem(iface + " is forced to MLDv1: routers do not forward a "
                          "source-specific group to such joins",
                          "sysctl -w net.ipv6.conf." + key + ".force_mld_version=0"
                          + (number(mldAll, 0) ? " net.ipv6.conf.all.force_mld_version=0" : ""));
        }
    }

    // One route request over rtnetlink: the kernel's own lookup, policy rules included.
    std::string lookupRoute(std::string const & group)
    {
        // Sixteen bytes hold an address of either family. IPv4 is tried first, then IPv6; text
        // that is neither gives the same empty result as a missing route.
        unsigned char dst[16];
        int family = AF_INET;
        if (inet_pton(family, group.c_str(), dst) != 1) {
            family = AF_INET6;
            if (inet_pton(family, group.c_str(), dst) != 1)
                return "";
        }
        std::size_t const dstLen = family == AF_INET6 ? 16 : 4;

        struct {
            nlmsghdr n;
            rtmsg r;
            char attrs[64];
        } req = {};
        // The length first covers the header and rtmsg, which fixes where the attribute goes, and
        // is extended once the attribute is filled in. For IPv4 that is 28 bytes, then 28 + 8 =
        // 36; for IPv6 it ends at 28 + 20 = 48.
        req.n.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        req.n.nlmsg_type = RTM_GETROUTE;
        req.n.nlmsg_flags = NLM_F_REQUEST;
        req.r.rtm_family = (unsigned char)family;
        // In bits: 32 or 128, so the lookup is for one full address and not for a prefix.
        req.r.rtm_dst_len = (unsigned char)(dstLen * 8);
        rtattr * a = (rtattr *)((char *)&req + NLMSG_ALIGN(req.n.nlmsg_len));
        a->rta_type = RTA_DST;
        a->rta_len = (unsigned short)RTA_LENGTH(dstLen);
        std::memcpy(RTA_DATA(a), dst, dstLen);
        req.n.nlmsg_len = NLMSG_ALIGN(req.n.nlmsg_len) + RTA_ALIGN(a->rta_len);

        int const fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0)
            return "";
        std::vector<char> reply(8192);
        // Stays -1 when the request is not sent whole, so that case ends like a failed receive. A
        // receive interrupted by a signal is repeated.
        ssize_t n = -1;
        if (send(fd, &req, req.n.nlmsg_len, 0) == ssize_t(req.n.nlmsg_len))
            while ((n = recv(fd, reply.data(), reply.size(), 0)) < 0 && errno == EINTR) {}
        ::close(fd);
        if (n <= 0)
            return "";
        int len = int(n);
        for (nlmsghdr * h = (nlmsghdr *)reply.data(); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            // An error reply has another type and is passed over, so a lookup the kernel refuses
            // ends at the empty string below.
            if (h->nlmsg_type != RTM_NEWROUTE)
                continue;
            rtmsg * r = (rtmsg *)NLMSG_DATA(h);
            int alen = int(RTM_PAYLOAD(h));
            for (rtattr * at = RTM_RTA(r); RTA_OK(at, alen); at = RTA_NEXT(at, alen)) {
                if (at->rta_type != RTA_OIF)
                    continue;
                // The route carries an interface index, while the callers work with names. An
                // index that no longer has a name is skipped.
                char name[IF_NAMESIZE] = {};
                if (if_indextoname(*(unsigned *)RTA_DATA(at), name))
                    return name;
            }
        }
        return "";
    }

}

lurkit::SystemView::~SystemView() = default;

std::string lurkit::SystemView::routeInterface(std::string const & group) const
{
    return lookupRoute(group);
}

std::optional<unsigned> lurkit::SystemView::interfaceFlags(std::string const & name) const
{
    // The name is copied without its terminator into a zeroed field of IF_NAMESIZE (16) bytes, so
    // 15 characters still leave a nul at the end and 16 are refused.
    if (name.empty() || name.size() >= IF_NAMESIZE)
        return std::nullopt;
    // Nothing is sent on this socket; the ioctl just needs a descriptor to act on.
    int const fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    ifreq ifr = {};
    std::memcpy(ifr.ifr_name, name.data(), name.size());
    int const rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
    ::close(fd);
    if (rc != 0)
        return std::nullopt;
    // ifr_flags is a signed short: without the mask a set top bit would spread through the upper
    // half of the result.
    return unsigned(ifr.ifr_flags) & 0xffffu;
}

std::optional<std::string> lurkit::SystemView::sysctl(std::string const & path) const
{
    std::ifstream in("/proc/sys/" + path);
    std::string v;
    // Extraction fails for a file that did not open as well as for an empty one, so one test
    // covers both. It stops at the next blank, so a value of several words yields its first.
    if (!(in >> v))
        return std::nullopt;
    return v;
}

unsigned lurkit::SystemView::cores() const
{
    return Writers::usableCores();
}

int lurkit::SystemView::bindError(GroupConfig const & g, bool share) const
{
    sockaddr_storage a = {};
    socklen_t len = 0;
    if (g.ipv6) {
        auto & a6 = reinterpret_cast<sockaddr_in6 &>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(std::uint16_t(g.port));
        // An index already in the group wins over looking up the name; with neither, the scope
        // stays 0.
        a6.sin6_scope_id = g.ifindex ? g.ifindex : (g.iface.empty() ? 0 : if_nametoindex(g.iface.c_str()));
        if (inet_pton(AF_INET6, g.group.c_str(), &a6.sin6_addr) != 1)
            return EINVAL;
        len = sizeof a6;
    } else {
        auto & a4 = reinterpret_cast<sockaddr_in &>(a);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(std::uint16_t(g.port));
        if (inet_pton(AF_INET, g.group.c_str(), &a4.sin_addr) != 1)
            return EINVAL;
        len = sizeof a4;
    }
    int const fd = socket(a.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int const on = 1;
    // Takes errno right after the call that failed, because close may change it before the return.
    int err = 0;
    // Both options must be set before bind to have an effect on it. If either fails, bind is
    // skipped and that error is the answer.
    if (share && (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
                  || setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0))
        err = errno;
    if (!err && bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0)
        err = errno;
    ::close(fd);
    return err;
}

int lurkit::checkSetup(Config const & config, SystemView const & sys, std::ostream & out)
{
    Report r(out);
    std::map<std::string, IfaceUse> ifaces;
    // The map sorts by name; this keeps the interfaces as the groups first mention them, so the
    // report follows the configuration.
    std::vector<std::string> order;
    unsigned v4Groups = 0;
    for (GroupConfig const & g : config.groups) {
        bool const v6 = g.ipv6;
        v4Groups += !v6;
        // The group's own interface goes first, then the one for the whole run, then the route's.
        // given stays empty in the last case, which is how the note below can tell.
        std::string const given = g.iface.empty() ? config.iface : g.iface;
        std::string const iface = given.empty() ? sys.routeInterface(g.group) : given;
        std::string const label = g.label();
        if (iface.empty()) {
            r.problem(label + ": no route for the group, so joining it fails",
                      std::string("give the interface with -i IFACE, or add a route: ")
                      + (v6 ? "ip -6 route add ff00::/8 dev IFACE" : "ip route add 224.0.0.0/4 dev IFACE"));
            continue;
        }
        r.note(label + ": joined on " + iface + (given.empty() ? " (the route's)" : ""));
        // A port another program holds: the run would end at its start.
        bool const share = config.reuse || g.shared;
        if (sys.bindError(g, share) == EADDRINUSE) {
            std::string const port = std::to_string(g.port);
            // A second bind, now with sharing, tells the two cases apart: if it succeeds, --reuse
            // is enough. When share was already on, the first attempt has settled that and no
            // second is made.
            if (!share && sys.bindError(g, true) == 0)
                r.problem(label + ": port " + port + " is already bound by another program, which"
                          " allows sharing", "run lurkit with --reuse");
            else
                r.problem(label + ": port " + port + " is already bound by another program without"
                          " sharing it", "stop that program (ss -ulnp 'sport = :" + port
                          + "' names it) or choose another port");
        }
        // Must come before ifaces[iface], which creates the entry; afterwards the count would be 1
        // for a new interface too.
        if (!ifaces.count(iface))
            order.push_back(iface);
        IfaceUse & use = ifaces[iface];
        (v6 ? use.v6 : use.v4) = true;
        if (!g.source.empty())
            (v6 ? use.ssm6 : use.ssm4) = true;
    }
    for (std::string const & iface : order)
        checkInterface(iface, ifaces[iface], sys, r);

    std::optional<std::string> const rmemMax = sys.sysctl("net/core/rmem_max");
    if (config.rcvbuf == 0) {
        r.note("receive buffer: the kernel's default (net.core.rmem_default "
               + shown(sys.sysctl("net/core/rmem_default")) + ")");
    } else {
        r.note("receive buffer asked for: " + std::to_string(config.rcvbuf)
               + " bytes; net.core.rmem_max " + shown(rmemMax));
        // -1 marks a limit that could not be read, and nothing is compared then. With a limit of
        // 212992 and 4194304 asked for, the problem line gives 2 * 212992 = 425984 as granted.
        long const max = number(rmemMax, -1);
        if (max >= 0 && (unsigned long)max < config.rcvbuf)
            r.problem("the receive buffer asked for, " + std::to_string(config.rcvbuf)
                      + " bytes, is more than net.core.rmem_max, " + std::to_string(max)
                      + ": the kernel grants " + std::to_string(2 * max)
                      + " (twice the limit, for its bookkeeping)",
                      "sysctl -w net.core.rmem_max=" + std::to_string(config.rcvbuf));
    }

    if (v4Groups > 0) {
        std::optional<std::string> const maxMember = sys.sysctl("net/ipv4/igmp_max_memberships");
        r.note("net.ipv4.igmp_max_memberships " + shown(maxMember)
               + ": a limit per socket; "
               + (v4Groups == 1 ? std::string("the IPv4 group is")
                                : "each of the " + std::to_string(v4Groups) + " IPv4 groups is")
               + " joined on a socket of its own");
        // An unreadable value becomes 1 and passes, so *maxMember is reached only when it holds a
        // value.
        if (number(maxMember, 1) < 1)
            r.problem("net.ipv4.igmp_max_memberships is " + *maxMember
                      + ": no socket may join a group", "sysctl -w net.ipv4.igmp_max_memberships=20");
    }

    std::size_t files = 0;
    // Standard output is one stream shared by all groups; otherwise each group has a file. A pcap
    // file per group comes on top, so two groups with both kinds make 4.
    if (config.format != Format::none)
        files += config.toStdout ? 1 : config.groups.size();
    if (config.pcap)
        files += config.groups.size();
    unsigned const cores = sys.cores();
    unsigned const writers = Writers::threadsFor(files, cores);
    // No writers can mean two things: with files to write, the receiving thread does it; with
    // none, the line mentions no writing at all.
    r.note("threads: 1 receiving" + (writers ? ", " + std::to_string(writers) + " writing the files"
                                             : std::string(files ? ", which writes the files too" : ""))
           + " (" + std::to_string(cores) + (cores == 1 ? " core" : " cores") + " to run on)");
    return r.status();
}
