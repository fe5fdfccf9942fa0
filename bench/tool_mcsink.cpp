// mcsink: the limit receiver of the end-to-end benchmark. It joins the monitor's two
// groups on the monitor's port, takes datagrams with recvmmsg in batches and throws
// them away, so its CPU per datagram is the floor that the monitor is measured against.
// Plain sockets on purpose: it must not share any cost with the framework under test.
//
//   mcsink [--rcvbuf BYTES] [--force] [--port PORT] [--batch N] GROUP1 GROUP2
//   mcsink --check
//   mcsink --write BYTES FILES DIR [SECONDS [STEP,BEHIND]]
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
// removes the files. SECONDS (0: none) stops it after that long if BYTES are not written
// by then; the line then says how many were. STEP,BEHIND (bytes) writes as the monitor's
// record files do by default: a thread beside each writer starts the writeback of each
// STEP written, and BEHIND below that waits for it and drops it from the page cache. The
// line goes on with the rate over the second half of the time, and stderr gets the rate
// and the dirty memory of each second.

#include "Socket/PrivateNetwork.test.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
                     "       mcsink --write BYTES FILES DIR [SECONDS [STEP,BEHIND]]\n");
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

    // Dirty memory now, in kB (/proc/meminfo), or -1.
    long dirtyKb()
    {
        FILE * f = std::fopen("/proc/meminfo", "r");
        if (!f)
            return -1;
        char line[256];
        long kb = -1;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Dirty: %ld kB", &kb) == 1)
                break;
        std::fclose(f);
        return kb;
    }

    // The write limit: bytes appended to files in 64 KiB buffers, a thread a file.
    int writeLimit(unsigned long long bytes, unsigned long files, std::string const & dir,
                   double seconds, unsigned long long step, unsigned long long behind)
    {
        using Clock = std::chrono::steady_clock;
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
        std::atomic<unsigned long long> total{ 0 };
        std::atomic<bool> stop{ false };
        std::vector<std::atomic<unsigned long long>> ends(files);
        auto const t0 = Clock::now();
        std::vector<std::thread> threads;
        for (unsigned long k = 0; k < files; ++k)
            threads.emplace_back([&, k] {
                unsigned long long left = bytes / files + (k < bytes % files ? 1 : 0);
                while (left > 0 && !stop) {
                    std::size_t const n = std::size_t(std::min<unsigned long long>(left, size));
                    ssize_t const r = ::write(fds[k], buffer.data(), n);
                    if (r <= 0)
                        die("write");
                    left -= (unsigned long long)r;
                    ends[k] += (unsigned long long)r;
                    total += (unsigned long long)r;
                }
            });
        std::atomic<unsigned long> writing{ files };
        std::vector<std::thread> helpers;
        if (step)
            for (unsigned long k = 0; k < files; ++k)
                helpers.emplace_back([&, k] {
                    unsigned long long started = 0, dropped = 0;
                    for (;;) {
                        unsigned long long const end = ends[k];
                        bool busy = false;
                        if (end - started >= step) {
                            unsigned long long const to = end - end % step;
                            sync_file_range(fds[k], off_t(started), off_t(to - started), SYNC_FILE_RANGE_WRITE);
                            started = to;
                            busy = true;
                        }
                        if (started >= dropped + behind + step) {
                            sync_file_range(fds[k], off_t(dropped), off_t(step), SYNC_FILE_RANGE_WAIT_BEFORE
                                            | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                            posix_fadvise(fds[k], off_t(dropped), off_t(step), POSIX_FADV_DONTNEED);
                            dropped += step;
                            busy = true;
                        }
                        if (!busy) {
                            if (writing == 0)
                                return;
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                    }
                });
        // Each whole second's bytes, with the dirty memory at its end.
        unsigned long long last = 0;
        std::vector<unsigned long long> perSecond;
        auto next = t0;
        for (unsigned second = 1;; ++second) {
            next += std::chrono::seconds(1);
            bool done = false;
            while (Clock::now() < next) {
                if (total == bytes) {
                    done = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            unsigned long long const now = total;
            double const t = std::chrono::duration<double>(Clock::now() - t0).count();
            if (!done) {
                perSecond.push_back(now - last);
                std::fprintf(stderr, "mcsink: second %u: %.2f GB/s, dirty %ld kB\n", second,
                             double(now - last) / 1e9, dirtyKb());
            }
            last = now;
            if (seconds > 0 && t >= seconds)
                stop = true;
            if (done || stop)
                break;
        }
        for (std::thread & t : threads)
            t.join();
        double const secs = std::chrono::duration<double>(Clock::now() - t0).count();
        unsigned long long const written = total;
        writing = 0;
        for (std::thread & t : helpers)
            t.join();
        for (unsigned long k = 0; k < files; ++k) {
            ::close(fds[k]);
            ::unlink((dir + "/write." + std::to_string(k)).c_str());
        }
        // The later half of the whole seconds: past the first burst of the page cache.
        std::size_t const from = perSecond.size() / 2;
        unsigned long long later = 0;
        for (std::size_t k = from; k < perSecond.size(); ++k)
            later += perSecond[k];
        std::size_t const n = perSecond.size() - from;
        std::printf("%llu bytes in %.6f s; second half %.0f B/s\n", written, secs,
                    n ? double(later) / double(n) : double(written) / secs);
        return 0;
    }

}

int main(int argc, char ** argv)
{
    if (argc >= 5 && argc <= 7 && std::string(argv[1]) == "--write") {
        unsigned long long const bytes = std::strtoull(argv[2], nullptr, 10);
        unsigned long const files = number(argv[3]);
        double const seconds = argc > 5 ? std::strtod(argv[5], nullptr) : 0;
        unsigned long long step = 0, behind = 0;
        if (argc > 6 && std::sscanf(argv[6], "%llu,%llu", &step, &behind) != 2)
            usage();
        if (bytes == 0 || files == 0 || files > 64 || seconds < 0 || (argc > 6 && step == 0))
            usage();
        return writeLimit(bytes, files, argv[4], seconds, step, behind);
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
