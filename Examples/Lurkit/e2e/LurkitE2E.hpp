#ifndef LURKIT_E2E_LURKITE2E_HPP
#define LURKIT_E2E_LURKITE2E_HPP

// What the end-to-end tests share: child processes with their output in files, the
// kernel's view of groups and socket queues, a plain sender, and a fixture that runs the
// real programs in a fresh directory each. Multicast: run only inside tools/netns-run
// (CTest does); the fixture refuses any other network.

#include "Examples/Lurkit/config/Config.hpp"
#include "Examples/Lurkit/testing/Reference.hpp"
#include "Socket/PrivateNetwork.test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lurkit::e2e {

    using lurkit::reference::frame;
    using lurkit::reference::record;
    using Clock = std::chrono::steady_clock;

    inline std::string const group1 = LURKIT_GROUP_PREFIX ".1";
    inline std::string const group2 = LURKIT_GROUP_PREFIX ".2";
    inline std::string const file1 = group1 + ".txt";
    inline std::string const file2 = group2 + ".txt";

    // Generous: a sanitizer build on a loaded 2-core machine starts slowly.
    inline auto const patience = std::chrono::seconds(30);

    inline std::string bytes(char const * text, std::size_t n)
    {
        return std::string(text, n);
    }

    inline std::string readFile(std::string const & path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    inline void writeFile(std::string const & path, std::string const & data)
    {
        std::ofstream(path, std::ios::binary) << data;
    }

    // GET /metrics from 127.0.0.1:port; "" when nothing answers.
    inline std::string scrape(unsigned port)
    {
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string page;
        if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
            std::string const ask = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            if (write(fd, ask.data(), ask.size()) == ssize_t(ask.size())) {
                char buf[4096];
                for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                    page.append(buf, std::size_t(n));
            }
        }
        close(fd);
        return page;
    }

    // The fatal line of a monitor that finds its group's port held by another socket; with
    // reusing, one that asked for --reuse.
    inline std::string portInUse(std::string const & label, unsigned port, bool reusing = false)
    {
        std::string const p = std::to_string(port);
        return "lurkit: " + label + ": port " + p + " is already in use by "
               + (reusing ? "a socket that does not share it: stop that program (ss -ulnp 'sport = :" + p
                                + "' names it) or choose another port\n"
                          : std::string("another socket: --reuse shares it with a program that allows"
                                        " sharing; lurkit --check tells\n"));
    }

    // The fatal line of a monitor that finds file locked by the process pid, named name.
    inline std::string lockedBy(std::string const & file, pid_t pid, std::string const & name)
    {
        return "lurkit: " + file + ": locked by another process (pid " + std::to_string(pid) + ", "
               + name + "): another monitor writes it; stop that one or have this one write elsewhere\n";
    }

    inline bool waitFor(std::function<bool()> const & done,
                 Clock::duration limit = patience)
    {
        auto const end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Environment variables for the processes started while it lives.
    class ScopedEnv
    {
    public:
        void set(std::string const & name, std::string const & value)
        {
            char const * old = std::getenv(name.c_str());
            saved_.push_back({ name, old ? std::make_unique<std::string>(old) : nullptr });
            setenv(name.c_str(), value.c_str(), 1);
        }

        ~ScopedEnv()
        {
            for (auto k = saved_.rbegin(); k != saved_.rend(); ++k) {
                if (k->second)
                    setenv(k->first.c_str(), k->second->c_str(), 1);
                else
                    unsetenv(k->first.c_str());
            }
        }

    private:
        std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved_;
    };

    // A child process with its standard output and error in files.
    class Process
    {
    public:
        Process(std::vector<std::string> const & argv, std::string const & cwd,
                std::string const & outputs)
            : out_(outputs + ".out"), err_(outputs + ".err")
        {
            pid_ = fork();
            if (pid_ == 0) {
                int const o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                int const e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()))
                    _exit(127);
                std::vector<char *> args;
                for (auto const & a : argv)
                    args.push_back(const_cast<char *>(a.c_str()));
                args.push_back(nullptr);
                execv(args[0], args.data());
                _exit(127);
            }
        }

        ~Process()
        {
            if (running()) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }

        pid_t pid() const { return pid_; }
        bool running() const { return pid_ > 0 && !exited_; }

        // The exit status, or -1 when it does not end in time (it is then killed).
        int wait(Clock::duration limit = patience)
        {
            if (!exited_) {
                auto const end = Clock::now() + limit;
                int status = 0;
                for (;;) {
                    pid_t const r = waitpid(pid_, &status, WNOHANG);
                    if (r == pid_)
                        break;
                    if (Clock::now() > end) {
                        kill(pid_, SIGKILL);
                        waitpid(pid_, &status, 0);
                        exited_ = true;
                        return status_ = -1;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return status_;
        }

        int stop(int sig = SIGINT)
        {
            if (!exited_)
                kill(pid_, sig);
            return wait();
        }

        std::string output() const { return readFile(out_); }
        // Standard error, less the line that says the host's net.core.rmem_max caps the
        // default receive buffer: a fact of the host, not of the run.
        std::string errors() const
        {
            std::string e = readFile(err_);
            unsigned long max = 0;
            std::ifstream("/proc/sys/net/core/rmem_max") >> max;
            if (max >= LURKIT_RCVBUF)
                return e;
            std::string kept;
            std::istringstream lines(e);
            for (std::string l; std::getline(lines, l);)
                if (l.find(" bytes asked for, ") == std::string::npos
                    || l.find(" caps it (sysctl -w net.core.rmem_max=") == std::string::npos)
                    kept += l + "\n";
            return kept;
        }
        std::string rawErrors() const { return readFile(err_); }

    private:
        std::string out_;
        std::string err_;
        pid_t pid_ = -1;
        bool exited_ = false;
        int status_ = -1;
    };

    // Tests that need tools/netns-run's veth pair (IPv6 multicast, a second interface)
    // skip where the system could not make it, and fail there under CI.
#define LURKIT_NEED_VETH()                                                              \
    do {                                                                                \
        if (if_nametoindex("vorn0") == 0 || if_nametoindex("vorn1") == 0) {             \
            if (std::getenv("CI"))                                                      \
                FAIL() << "no veth pair vorn0/vorn1";                                   \
            GTEST_SKIP() << "no veth pair vorn0/vorn1";                                 \
        }                                                                               \
    } while (0)

    // A group as /proc/net files show it: the address in host byte order, hex.
    inline std::string hexAddress(std::string const & group)
    {
        in_addr a;
        inet_aton(group.c_str(), &a);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", a.s_addr);
        return hex;
    }

    // Whether this namespace has a member of group (as /proc/net/igmp lists it).
    inline bool joined(std::string const & group)
    {
        return readFile("/proc/net/igmp").find(hexAddress(group)) != std::string::npos;
    }

    // A group socket's receive queue as /proc/net/udp shows it.
    struct SocketQueue
    {
        bool found = false;
        unsigned long queued = 0;       // bytes (kernel accounting) waiting to be read
        unsigned long drops = 0;        // datagrams lost for want of buffer space
    };

    inline SocketQueue socketQueue(std::string const & group, unsigned port = defaultPort)
    {
        std::istringstream lines(readFile("/proc/net/udp"));
        char hexPort[6];
        std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
        std::string const local = hexAddress(group) + hexPort;
        std::string line;
        SocketQueue q;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string w; fields >> w;)
                f.push_back(w);
            if (f.size() < 13 || f[1] != local)
                continue;
            q.found = true;
            q.queued += std::stoul(f[4].substr(f[4].find(':') + 1), nullptr, 16);
            q.drops += std::stoul(f[12]);
        }
        return q;
    }

    // Waits until the monitor has read everything sent to both groups.
    inline void expectDrained()
    {
        auto empty = [](std::string const & group) {
            SocketQueue const q = socketQueue(group);
            return q.found && q.queued == 0;
        };
        bool const drained = waitFor([&] { return empty(group1) && empty(group2); });
        EXPECT_TRUE(drained) << "datagrams still queued";
        EXPECT_EQ(0u, socketQueue(group1).drops + socketQueue(group2).drops)
            << "datagrams dropped by the kernel";
    }

    // Clock ticks spent by a process so far, user and system.
    inline long cpuTicks(pid_t pid)
    {
        std::string const stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        long utime = 0, stime = 0;
        for (int k = 3; k <= 15 && fields >> f; ++k) {
            if (k == 14)
                utime = std::stol(f);
            if (k == 15)
                stime = std::stol(f);
        }
        return utime + stime;
    }

    // A process's write system calls so far, and the bytes they were given.
    struct Writes
    {
        long calls = -1;
        long bytes = -1;
    };

    inline Writes writes(pid_t pid)
    {
        std::istringstream io(readFile("/proc/" + std::to_string(pid) + "/io"));
        std::string key;
        long value;
        Writes w;
        while (io >> key >> value) {
            if (key == "syscw:")
                w.calls = value;
            if (key == "wchar:")
                w.bytes = value;
        }
        return w;
    }

    class Sender
    {
    public:
        Sender() : fd_(socket(AF_INET, SOCK_DGRAM, 0))
        {
            int ttl = 1;
            setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        }
        ~Sender() { close(fd_); }

        // Sends through iface from now on, not where the routing table says.
        void through(std::string const & iface)
        {
            ip_mreqn req = {};
            req.imr_ifindex = int(if_nametoindex(iface.c_str()));
            ASSERT_EQ(0, setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof req))
                << std::strerror(errno);
        }

        void send(std::string const & group, std::string const & data,
                  unsigned port = defaultPort)
        {
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            inet_aton(group.c_str(), &to.sin_addr);
            ASSERT_EQ(ssize_t(data.size()),
                      sendto(fd_, data.data(), data.size(), 0, (sockaddr *)&to, sizeof to))
                << std::strerror(errno);
        }

    private:
        int fd_;
    };

    // The frames of a little-endian pcap file, read here on our own.
    inline std::vector<std::string> pcapFrames(std::string const & path)
    {
        std::string const file = readFile(path);
        std::vector<std::string> frames;
        auto le32 = [&](std::size_t at) {
            return std::uint32_t((unsigned char)file[at]) | (unsigned char)file[at + 1] << 8
                 | (unsigned char)file[at + 2] << 16 | std::uint32_t((unsigned char)file[at + 3]) << 24;
        };
        for (std::size_t at = 24; at + 16 <= file.size();) {
            std::uint32_t const n = le32(at + 8);
            frames.push_back(file.substr(at + 16, n));
            at += 16 + n;
        }
        return frames;
    }

    class LurkitE2E : public testing::Test
    {
    protected:
        void SetUp() override
        {
            VORN_REQUIRE_PRIVATE_NETWORK();
            char tmpl[] = "/tmp/lurkit-e2e.XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(tmpl));
            base_ = tmpl;
            dir_ = base_ + "/run";
            ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
        }

        void TearDown() override
        {
            processes_.clear();
            std::string const cmd = "rm -rf '" + base_ + "'";
            EXPECT_EQ(0, std::system(cmd.c_str()));
        }

        // Starts lurkit in dir (default: the test's run directory).
        Process & start(std::string dir = "", std::vector<std::string> args = {})
        {
            if (dir.empty())
                dir = dir_;
            args.insert(args.begin(), LURKIT_BINARY);
            std::string const name = base_ + "/lurkit" + std::to_string(processes_.size());
            processes_.emplace_back(new Process(args, dir, name));
            return *processes_.back();
        }

        // Starts lurkit and waits until it is a member of both groups.
        Process & startJoined()
        {
            Process & p = start();
            bool const ok = waitFor([&] { return joined(group1) && joined(group2); });
            EXPECT_TRUE(ok) << "lurkit did not join; stderr: " << p.errors();
            return p;
        }

        int feed(std::vector<std::string> args, std::string * err = nullptr,
                 std::string * out = nullptr)
        {
            args.insert(args.begin(), LURKIT_FEED_BINARY);
            std::string const name = base_ + "/feed" + std::to_string(feeds_++);
            Process p(args, dir_, name);
            int const status = p.wait();
            if (err)
                *err = p.errors();
            if (out)
                *out = p.output();
            return status;
        }

        std::string path(std::string const & file) const { return dir_ + "/" + file; }

        // Waits until the file holds at least n bytes.
        bool fileReaches(std::string const & file, std::size_t n,
                         Clock::duration limit = patience)
        {
            return waitFor([&] { return readFile(path(file)).size() >= n; }, limit);
        }

        // Sends frames to one group, waits for their records, stops the monitor, and
        // checks both files and the clean exit.
        void expectRecorded(std::vector<std::string> const & frames)
        {
            Process & lurkit = startJoined();
            Sender sender;
            std::string expected;
            for (auto const & f : frames) {
                sender.send(group1, f);
                expected += record(f);
            }
            EXPECT_TRUE(fileReaches(file1, expected.size()));
            EXPECT_TRUE(lurkit.running() && kill(lurkit.pid(), 0) == 0);
            EXPECT_EQ(0, lurkit.stop());
            EXPECT_EQ("", lurkit.errors());
            EXPECT_EQ(expected, readFile(path(file1)));
            EXPECT_EQ("", readFile(path(file2)));
        }

        std::string base_;
        std::string dir_;
        std::vector<std::unique_ptr<Process>> processes_;
        int feeds_ = 0;
    };

}

#endif
