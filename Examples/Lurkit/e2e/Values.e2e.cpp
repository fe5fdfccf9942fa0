// Option values end to end: the exit status of a run that got nothing in time, the forms
// --metrics-listen takes, and --reuse beside another program on the same port. The real
// programs in the private namespace.

#include "Examples/Lurkit/e2e/LurkitE2E.hpp"

#include <poll.h>

using namespace lurkit::e2e;

namespace {

    std::string const one = frame(bytes("\x08\x00", 2) + "one");

    // A socket of another program on group1's address and port, with only the sharing
    // option given (SO_REUSEPORT or SO_REUSEADDR). It joins nothing, so that the group is
    // joined once the monitor is; it gets the datagrams the monitor's membership brings.
    class Consumer
    {
    public:
        explicit Consumer(int option) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
        {
            int const on = 1;
            setsockopt(fd_, SOL_SOCKET, option, &on, sizeof on);
        }
        ~Consumer() { close(fd_); }

        // 0 or the errno of bind.
        int bind()
        {
            sockaddr_in at = {};
            at.sin_family = AF_INET;
            at.sin_port = htons(std::uint16_t(lurkit::defaultPort));
            inet_pton(AF_INET, group1.c_str(), &at.sin_addr);
            return ::bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 ? 0 : errno;
        }

        // The next datagram, or "" when none comes in time.
        std::string read()
        {
            pollfd p = { fd_, POLLIN, 0 };
            if (poll(&p, 1, int(std::chrono::milliseconds(patience).count())) != 1)
                return "";
            char buf[2048];
            ssize_t const n = recv(fd_, buf, sizeof buf, 0);
            return n > 0 ? std::string(buf, std::size_t(n)) : "";
        }

    private:
        int fd_;
    };

}

TEST_F(LurkitE2E, aRunThatGotNothingInTimeExitsWithThree)
{
    struct Case
    {
        char const * what;
        std::vector<std::string> args;
        unsigned sent;                  // datagrams sent to group 1 once joined
        bool stop;                      // stopped by SIGTERM once they are recorded
        int status;
    };
    // The runs that must see datagrams first last long enough for a slow start.
    Case const cases[] = {
        { "nothing by the duration", { "--duration", "0.2" }, 0, false, 3 },
        { "nothing, no records", { "--duration", "0.2", "--format=none", "-s" }, 0, false, 3 },
        { "too few by the duration", { "-c", "3", "--duration", "3" }, 2, false, 3 },
        { "something by the duration", { "--duration", "3" }, 1, false, 0 },
        { "the count by the duration", { "-c", "2", "--duration", "60" }, 2, false, 0 },
        { "stopped before the duration", { "--duration", "60" }, 0, true, 0 },
        { "stopped, too few", { "-c", "3", "--duration", "60" }, 1, true, 0 },
        { "stopped, no duration", { "-c", "3" }, 0, true, 0 },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        Process & lurkit = start("", c.args);
        if (c.sent > 0 || c.stop) {
            ASSERT_TRUE(waitFor([] { return joined(group1) && joined(group2); }))
                << lurkit.errors();
        }
        Sender sender;
        for (unsigned n = 0; n < c.sent; ++n)
            sender.send(group1, one);
        if (c.sent > 0) {
            EXPECT_TRUE(fileReaches(file1, c.sent * record(one).size()));
        }
        // Still running: what came, came before the deadline.
        if (c.sent > 0 && c.status == 3) {
            EXPECT_TRUE(lurkit.running() && kill(lurkit.pid(), 0) == 0);
        }
        EXPECT_EQ(c.status, c.stop ? lurkit.stop(SIGTERM) : lurkit.wait());
        std::string const errors = lurkit.errors();
        EXPECT_EQ(std::string::npos, errors.find("lurkit:")) << errors;
        processes_.clear();
        EXPECT_EQ(0, std::system(("rm -f '" + dir_ + "'/*").c_str()));
    }
}

TEST_F(LurkitE2E, theMetricsPageListensOnEachFormOfAddress)
{
    unsigned const port = 20000 + unsigned(getpid()) % 20000;
    for (std::string const & form : { std::to_string(port), ":" + std::to_string(port),
                                    "localhost:" + std::to_string(port),
                                    "127.0.0.1:" + std::to_string(port) }) {
        SCOPED_TRACE(form);
        Process & lurkit = start("", { "--metrics-listen", form, "--format=none", group1 });
        std::string page;
        EXPECT_TRUE(waitFor([&] {
            page = scrape(port);
            return page.find("\nlurkit_up 1\n") != std::string::npos;
        })) << page << lurkit.errors();
        EXPECT_EQ(0, lurkit.stop());
        EXPECT_EQ("", lurkit.errors());
        processes_.clear();
    }
}

TEST_F(LurkitE2E, reuseSharesThePortWithAProgramThatSetsEitherOption)
{
    struct Case
    {
        char const * what;
        int option;                     // of the other program
        bool reuse;                     // lurkit --reuse
        bool otherFirst;                // the other program binds first
        int lurkitStatus;               // -1: runs and shares
        int otherErr;                   // the other program's bind
    };
    Case const cases[] = {
        { "SO_REUSEPORT, it first", SO_REUSEPORT, true, true, -1, 0 },
        { "SO_REUSEPORT, lurkit first", SO_REUSEPORT, true, false, -1, 0 },
        { "SO_REUSEADDR, it first", SO_REUSEADDR, true, true, -1, 0 },
        { "SO_REUSEADDR, lurkit first", SO_REUSEADDR, true, false, -1, 0 },
        { "without --reuse, it first", SO_REUSEPORT, false, true, 1, 0 },
        { "without --reuse, lurkit first", SO_REUSEPORT, false, false, -1, EADDRINUSE },
    };
    for (Case const & c : cases) {
        SCOPED_TRACE(c.what);
        Consumer other(c.option);
        if (c.otherFirst) {
            ASSERT_EQ(0, other.bind());
        }
        std::vector<std::string> args = { group1 };
        if (c.reuse)
            args.insert(args.begin(), "--reuse");
        Process & lurkit = start("", args);
        if (c.lurkitStatus >= 0) {
            EXPECT_EQ(c.lurkitStatus, lurkit.wait());
            processes_.clear();
            continue;
        }
        ASSERT_TRUE(waitFor([] { return joined(group1); })) << lurkit.errors();
        if (!c.otherFirst) {
            EXPECT_EQ(c.otherErr, other.bind());
        }
        Sender().send(group1, one);
        EXPECT_TRUE(fileReaches(file1, record(one).size()));
        if (c.otherErr == 0) {
            EXPECT_EQ(one, other.read());
        }
        EXPECT_EQ(0, lurkit.stop());
        EXPECT_EQ("", lurkit.errors());
        EXPECT_EQ(record(one), readFile(path(file1)));
        processes_.clear();
        EXPECT_EQ(0, std::system(("rm -f '" + dir_ + "'/*").c_str()));
    }
}
