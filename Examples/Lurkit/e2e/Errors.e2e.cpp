// What a person reads when the monitor cannot start: the group or file, the cause in
// words and the next step, never a name from inside the program; and what --check says
// of the same system. Multicast: run only inside tools/netns-run (CTest does).

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>

using namespace lurkit::e2e;

namespace {

    // A socket of another program on the group's address and port, sharing it or not.
    class Holder
    {
    public:
        Holder(std::string const & group, unsigned port, bool sharing)
            : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
        {
            int const on = 1;
            if (sharing)
                setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(std::uint16_t(port));
            inet_pton(AF_INET, group.c_str(), &a.sin_addr);
            EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a)) << std::strerror(errno);
        }
        ~Holder() { close(fd_); }
        Holder(Holder const &) = delete;
        Holder & operator=(Holder const &) = delete;

    private:
        int fd_;
    };

    // A TCP listener of another program on loopback.
    class Listener
    {
    public:
        explicit Listener(unsigned port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        {
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(std::uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a)) << std::strerror(errno);
            EXPECT_EQ(0, listen(fd_, 1)) << std::strerror(errno);
        }
        ~Listener() { close(fd_); }
        Listener(Listener const &) = delete;
        Listener & operator=(Listener const &) = delete;

    private:
        int fd_;
    };

    struct Ran
    {
        int status;
        std::string out, err;
    };

    // The monitor run to its end by the shell (prefix: a command it runs under), with a
    // generous limit in case it never ends.
    Ran runToEnd(std::string const & dir, std::string const & prefix, std::string const & args)
    {
        std::string const cmd = "cd '" + dir + "' && " + prefix + " timeout 120 " LURKIT_BINARY " "
                                + args + " >out 2>err";
        int const rc = std::system(cmd.c_str());
        return { WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(dir + "/out"), readFile(dir + "/err") };
    }

}

TEST_F(LurkitE2E, aStartThatFailsSaysWhereWhyAndWhatNext)
{
    std::string const g = LURKIT_GROUP_PREFIX ".9";
    std::string const label = g + ":5000";
    struct Case
    {
        char const * what;
        std::function<std::shared_ptr<void>()> setUp;  // what stands in the way, while held
        std::string prefix, args;
        std::vector<std::string> words;                // in the one line, in this order
    };
    std::string const file = g + ".txt";
    unsigned const metricsPort = 20000 + unsigned(getpid() % 20000);
    Case const cases[] = {
        { "a port held without sharing",
          [&] { return std::make_shared<Holder>(g, 5000, false); }, "", "--duration 30 " + label,
          { label, "port 5000", "in use", "--reuse", "--check" } },
        { "a port held without sharing, --reuse",
          [&] { return std::make_shared<Holder>(g, 5000, false); }, "", "--reuse --duration 30 " + label,
          { label, "port 5000", "does not share", "ss -ulnp", "another port" } },
        // A network namespace of its own: no route, no interface up.
        { "no multicast route", [] { return std::shared_ptr<void>(); }, "unshare -n",
          "--duration 30 " + label,
          { label, "cannot join", "no route", "-i IFACE", "ip route add 224.0.0.0/4", "--check" } },
        { "a metrics port another program listens on",
          [&] { return std::make_shared<Listener>(metricsPort); }, "",
          "--duration 30 --metrics-listen 127.0.0.1:" + std::to_string(metricsPort) + " " + label,
          { "127.0.0.1:" + std::to_string(metricsPort), "in use", "--metrics-listen", "ss -tlnp" } },
        { "a file another process holds locked",
          [&] {
              int const fd = ::open((dir_ + "/" + file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
              EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
              return std::shared_ptr<void>(nullptr, [fd](void *) { close(fd); });
          },
          "", "--duration 30 " + label,
          { file, "locked by another process", "pid " + std::to_string(getpid()), "stop" } },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<void> const held = c.setUp();
        Ran const r = runToEnd(dir_, c.prefix, c.args);
        EXPECT_EQ(1, r.status) << r.err;
        ASSERT_EQ(0u, r.err.rfind("lurkit: ", 0)) << r.err;
        EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << "one line: " << r.err;
        std::size_t at = 0;
        for (std::string const & w : c.words) {
            std::size_t const found = r.err.find(w, at);
            EXPECT_NE(std::string::npos, found) << "'" << w << "' in " << r.err;
            if (found != std::string::npos)
                at = found + w.size();
        }
        for (char const * inside : { "vorn::", "Exception", "lurkit::" })
            EXPECT_EQ(std::string::npos, r.err.find(inside)) << r.err;
    }
}

// --check finds a port another program holds, says whether --reuse shares it, and finds
// nothing once --reuse meets a program that shares.
TEST_F(LurkitE2E, checkReportsAPortBoundWithoutSharing)
{
    std::string const g = LURKIT_GROUP_PREFIX ".9";
    std::string const label = g + ":5000";
    struct Case
    {
        bool sharing;
        char const * reuse;
        int status;
        std::string line;
    };
    Case const cases[] = {
        { false, "", 1, "problem: " + label + ": port 5000 is already bound by another program without "
                        "sharing it. Fix: stop that program (ss -ulnp 'sport = :5000' names it) or "
                        "choose another port\n" },
        { false, "--reuse", 1, "problem: " + label + ": port 5000 is already bound by another program "
                               "without sharing it" },
        { true, "", 1, "problem: " + label + ": port 5000 is already bound by another program, which "
                       "allows sharing. Fix: run lurkit with --reuse\n" },
        { true, "--reuse", 0, "no problem found\n" },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(std::string(c.sharing ? "sharing" : "not sharing") + " " + c.reuse);
        Holder const held(g, 5000, c.sharing);
        Ran const r = runToEnd(dir_, "", std::string("--check ") + c.reuse + " " + label);
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.line)) << r.out;
    }
    Ran const free = runToEnd(dir_, "", "--check " + label);
    EXPECT_EQ(0, free.status) << free.out;
    EXPECT_EQ(std::string::npos, free.out.find("port 5000")) << free.out;
}
