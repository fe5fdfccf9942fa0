// mcsink: the limit receiver of the end-to-end benchmark. It joins the monitor's two
// groups on the monitor's port, takes datagrams with recvmmsg in batches and throws
// them away, so its CPU per datagram is the floor that the monitor is measured against.
// Plain sockets on purpose: it must not share any cost with the framework under test.
//
//   mcsink [--rcvbuf BYTES] [--force] [--port PORT] [--batch N] GROUP1 GROUP2
//   mcsink --check
//   mcsink --write BYTES FILES DIR
//
// It joins nothing outside a private network namespace (tools/netns-run): it says why and
// exits 1. --check only asks, exit status 0 when the namespace is private, so that the
// benchmark scripts refuse before they send anything.
//
// --rcvbuf sets SO_RCVBUF on both sockets (default 4 MiB like the monitor; 0 leaves the
// kernel default), --force uses SO_RCVBUFFORCE instead, which passes net.core.rmem_max
// but needs CAP_NET_ADMIN. Start-up prints the effective buffer on stderr (the kernel
// doubles the request, and caps it at rmem_max without --force). SIGINT or SIGTERM ends
// it cleanly; it then prints one line on stdout:
//   "<total> datagrams <bytes> bytes <count on GROUP1> <count on GROUP2>"
// Like the monitor it binds each socket to its group without SO_REUSEADDR, so it cannot
// run beside the monitor by mistake.
//
// --write is the write limit instead: BYTES in all, appended in 64 KiB buffers of text to
// FILES new files DIR/write.N, one thread each (as the monitor's writers write its
// files), nothing received. It prints "<bytes> bytes in <seconds> s" on stdout and
// removes the files.

#include "Socket/PrivateNetwork.test.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

    [[noreturn]] void die(char const * what)
    {
        std::fprintf(stderr, "mcsink: %s: %s\n", what, std::strerror(errno));
        std::exit(1);
    }

    [[noreturn]] void usage()
    {
        std::fprintf(stderr,
                     "usage: mcsink [--rcvbuf BYTES] [--force] [--port PORT] [--batch N] "
                     "GROUP1 GROUP2\n"
                     "       mcsink --check\n"
                     "       mcsink --write BYTES FILES DIR\n");
        std::exit(2);
    }

    unsigned long number(char const * text)
    {
        char * end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(text, &end, 0);
        if (errno || end == text || *end || text[0] == '-')
            usage();
        return v;
    }

    int openGroup(char const * group, unsigned port, unsigned long rcvbuf, bool force)
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        if (inet_aton(group, &addr.sin_addr) == 0 || !IN_MULTICAST(ntohl(addr.sin_addr.s_addr))) {
            std::fprintf(stderr, "mcsink: not a multicast group: %s\n", group);
            std::exit(2);
        }
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            die("socket");
        if (rcvbuf) {
            int v = rcvbuf > 0x7fffffffUL / 2 ? 0x7fffffff / 2 : int(rcvbuf);
            if (setsockopt(fd, SOL_SOCKET, force ? SO_RCVBUFFORCE : SO_RCVBUF, &v, sizeof v) < 0)
                die(force ? "SO_RCVBUFFORCE" : "SO_RCVBUF");
        }
        int effective = 0;
        socklen_t len = sizeof effective;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &effective, &len) < 0)
            die("getsockopt SO_RCVBUF");
        std::fprintf(stderr, "mcsink: %s:%u rcvbuf %d\n", group, port, effective);
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
            die("bind");
        int on = 1;
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on) < 0)
            die("IP_MULTICAST_LOOP");
        ip_mreqn mreq {};
        mreq.imr_multiaddr = addr.sin_addr;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0)
            die("IP_ADD_MEMBERSHIP");
        return fd;
    }

}

namespace {

    // The write limit: bytes appended to files in 64 KiB buffers, a thread a file.
    int writeLimit(unsigned long long bytes, unsigned long files, std::string const & dir)
    {
        std::size_t const size = 64 * 1024;
        std::string buffer;
        while (buffer.size() < size)
            buffer += "  0x0000:  4500 001c 0001 0000 4011 f9e9 c0a8 0001  E.......@.......\n";
        buffer.resize(size);
        std::vector<int> fds;
        for (unsigned long k = 0; k < files; ++k) {
            std::string const path = dir + "/write." + std::to_string(k);
            int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0)
                die(path.c_str());
            fds.push_back(fd);
        }
        auto const t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (unsigned long k = 0; k < files; ++k)
            threads.emplace_back([&, k] {
                unsigned long long left = bytes / files + (k < bytes % files ? 1 : 0);
                while (left > 0) {
                    std::size_t const n = std::size_t(std::min<unsigned long long>(left, size));
                    ssize_t const r = ::write(fds[k], buffer.data(), n);
                    if (r <= 0)
                        die("write");
                    left -= (unsigned long long)r;
                }
            });
        for (std::thread & t : threads)
            t.join();
        double const secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (unsigned long k = 0; k < files; ++k) {
            ::close(fds[k]);
            ::unlink((dir + "/write." + std::to_string(k)).c_str());
        }
        std::printf("%llu bytes in %.6f s\n", bytes, secs);
        return 0;
    }

}

int main(int argc, char ** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--write") {
        unsigned long long const bytes = std::strtoull(argv[2], nullptr, 10);
        unsigned long const files = number(argv[3]);
        if (bytes == 0 || files == 0 || files > 64)
            usage();
        return writeLimit(bytes, files, argv[4]);
    }
    unsigned long rcvbuf = 4UL << 20;
    bool force = false;
    unsigned long port = 22344;
    unsigned long batch = 64;
    std::vector<char const *> groups;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check")
            check = true;
        else if (a == "--force")
            force = true;
        else if ((a == "--rcvbuf" || a == "--port" || a == "--batch") && i + 1 < argc) {
            unsigned long v = number(argv[++i]);
            (a == "--rcvbuf" ? rcvbuf : a == "--port" ? port : batch) = v;
        }
        else if (a.size() > 1 && a[0] == '-')
            usage();
        else
            groups.push_back(argv[i]);
    }
    if (check ? argc != 2
              : groups.size() != 2 || port == 0 || port > 65535 || batch == 0 || batch > 1024)
        usage();
    std::string const problem = vorn::test::privateNetworkProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "mcsink: refusing: %s\n", problem.c_str());
        return 1;
    }
    if (check)
        return 0;

    // Signals come through a descriptor in the same wait, so no stop request can slip in
    // between a check and the wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) < 0)
        die("sigprocmask");
    int sigfd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigfd < 0)
        die("signalfd");

    int fds[2];
    for (int g = 0; g < 2; ++g)
        fds[g] = openGroup(groups[g], unsigned(port), rcvbuf, force);

    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        die("epoll_create1");
    // The event's data is the group index; 2 marks the signal descriptor.
    for (int g = 0; g < 3; ++g) {
        epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.u32 = unsigned(g);
        if (epoll_ctl(ep, EPOLL_CTL_ADD, g < 2 ? fds[g] : sigfd, &ev) < 0)
            die("epoll_ctl");
    }

    // Every slot reads into the same buffer: the data is discarded, only lengths count.
    static char buffer[65536];
    std::vector<iovec> iov(batch);
    std::vector<mmsghdr> msgs(batch);
    for (unsigned long i = 0; i < batch; ++i) {
        iov[i].iov_base = buffer;
        iov[i].iov_len = sizeof buffer;
        msgs[i].msg_hdr = msghdr {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }

    unsigned long long counts[2] = {0, 0};
    unsigned long long bytes = 0;
    bool stop = false;
    while (!stop) {
        epoll_event events[3];
        int n = epoll_wait(ep, events, 3, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            die("epoll_wait");
        }
        for (int e = 0; e < n; ++e) {
            unsigned g = events[e].data.u32;
            if (g == 2) {
                stop = true;
                continue;
            }
            // Drain in batches; a short batch means the queue is empty for now.
            for (;;) {
                int got = recvmmsg(fds[g], msgs.data(), unsigned(batch), MSG_DONTWAIT, nullptr);
                if (got < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        break;
                    if (errno == EINTR)
                        continue;
                    die("recvmmsg");
                }
                counts[g] += unsigned(got);
                for (int i = 0; i < got; ++i)
                    bytes += msgs[i].msg_len;
                if (unsigned(got) < batch)
                    break;
            }
        }
    }
    std::printf("%llu datagrams %llu bytes %llu %llu\n", counts[0] + counts[1], bytes,
                counts[0], counts[1]);
    return 0;
}
