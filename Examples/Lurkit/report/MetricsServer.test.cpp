/*
 * Runs a real MetricsServer on the loopback, on a port the system picks, and scrapes it over plain
 * sockets, so the library's thread, the HTTP answers and the published counts are tested together.
 * The helpers at the top send one request and take the answer apart; run() and counts() build
 * fixed input, so a test can write the expected page itself with metricsText() and compare it
 * whole. Further tests look at the server threads' signal masks through /proc, at the errors of a
 * failed bind, and at the forms the listen address may take.
 */
#include "Examples/Lurkit/report/MetricsServer.hpp"

#include "Examples/Lurkit/config/GroupSpec.hpp"
#include "Examples/Lurkit/report/Metrics.hpp"
#include "Examples/Lurkit/testing/MetricsReader.hpp"
#include "Examples/Lurkit/testing/StatsFixture.hpp"
#include "Utils/Exception.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

    // One HTTP/1.0 request to 127.0.0.1:port, and the whole answer.
    std::string ask(unsigned port, std::string const & request)
    {
        // A failure here or in connect() comes back as text, not as an assertion, since the
        // scraper thread calls this too; a refused connection gives an empty answer.
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return "no socket";
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        // The request must go out in one send(), or the answer stays empty. MSG_NOSIGNAL turns a
        // connection the server has already closed into an error instead of a SIGPIPE that would
        // end the test program.
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0
            && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buf[4096];
            // The end of the answer is the server closing the connection, which it does after one
            // HTTP/1.0 request without keep-alive. A receive error ends the loop too, keeping what
            // came before it.
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                answer.append(buf, std::size_t(n));
        }
        close(fd);
        return answer;
    }

    std::string get(unsigned port, std::string const & path = "/metrics")
    {
        return ask(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    }

    // What follows the first blank line. An answer without one gives an empty string, just as an
    // empty page does, so tests that care check the status line as well.
    std::string body(std::string const & answer)
    {
        std::size_t const end = answer.find("\r\n\r\n");
        return end == std::string::npos ? "" : answer.substr(end + 4);
    }

    // Without a line end find() gives npos, and substr() then returns the whole answer.
    std::string statusLine(std::string const & answer)
    {
        return answer.substr(0, answer.find("\r\n"));
    }

    // The message of what f throws, for comparing with the expected text. A call that throws
    // nothing gives a text no expected message equals, so it fails the comparison.
    template <class F>
    std::string thrown(F f)
    {
        try {
            f();
        } catch (std::exception const & e) {
            return e.what();
        }
        return "nothing thrown";
    }

    // The threads of this process, by id.
    std::set<std::string> threads()
    {
        // Each entry of /proc/self/task is a thread id; the names starting with a dot are the
        // directory itself and its parent.
        std::set<std::string> ids;
        if (DIR * d = opendir("/proc/self/task")) {
            while (dirent * e = readdir(d))
                if (e->d_name[0] != '.')
                    ids.insert(e->d_name);
            closedir(d);
        }
        return ids;
    }

    // The signals a thread blocks, as /proc shows them (hexadecimal).
    unsigned long long blocked(std::string const & tid)
    {
        // The mask stands after the seven characters of "SigBlk:", and stoull skips the tab before
        // it. A thread that has ended, or a missing line, gives 0, which reads as blocking nothing
        // and so fails the check rather than passing it.
        std::ifstream in("/proc/self/task/" + tid + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 7, "SigBlk:") == 0)
                return std::stoull(line.substr(7), nullptr, 16);
        return 0;
    }

    // The same start time on every call, so a page written by the server and one written by the
    // test from a second run() can be equal to the byte.
    lurkit::MetricsRun run()
    {
        lurkit::Config c;
        c.metrics = "/d/lurkit.prom";
        c.seq.on = true;
        return lurkit::metricsRun(c, { 1700000000, 0 });
    }

    // Counts that n tells apart, with a sender for each of n % 64 + 1.
    lurkit::MetricsSnapshot counts(unsigned n)
    {
        lurkit::MetricsSnapshot s;
        s.groups.push_back(lurkit::test::group("233.251.240.1"));
        s.counts.emplace_back();
        s.counts.back().datagrams = n;
        s.counts.back().lastArrival = { 1700000000 + time_t(n), 0 };
        s.senders.emplace_back();
        for (unsigned k = 0; k <= n % 64; ++k)
            s.senders.back().push_back({ "10.0.0." + std::to_string(k) + ":4000", n, n * 100, {} });
        s.now = { 1700000000 + time_t(n), 500000000 };
        return s;
    }

    // The key under which parse() files the datagram count of the group in counts(); its value is
    // the n the counts were made from.
    std::string const datagrams = "lurkit_datagrams_total{group=\"233.251.240.1\",port=\"22344\",monitor=\"lurkit\"}";

}

// Follows one server from the empty page before the first publish(), through two publications and
// two unknown paths, to a stopped server.
TEST(MetricsServer, servesWhatWasPublishedOnLoopback)
{
    lurkit::MetricsServer server("127.0.0.1:0", run());
    server.start();
    ASSERT_NE(0u, server.port());

    std::string const before = get(server.port());
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(before)) << before;
    EXPECT_EQ("", body(before));

    server.publish(counts(7));
    std::string const answer = get(server.port());
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(answer)) << answer;
    EXPECT_NE(std::string::npos, answer.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"))
        << answer;
    EXPECT_EQ(lurkit::metricsText(run(), counts(7)), body(answer));
    auto const e = lurkit::test::parse(body(answer));
    EXPECT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors);
    EXPECT_EQ(7, e.samples.at(datagrams));

    server.publish(counts(8));
    EXPECT_EQ(lurkit::metricsText(run(), counts(8)), body(get(server.port())));
    // "HTTP/1.1 " is nine characters long, so the status code is the three from index 9.
    EXPECT_EQ("404", statusLine(get(server.port(), "/")).substr(9, 3));
    EXPECT_EQ("404", statusLine(get(server.port(), "/metrics/x")).substr(9, 3));
    // The empty page and the pages for 7 and 8 count as scrapes; the two 404 answers do not.
    EXPECT_EQ(3u, server.scrapes());

    // The port is kept from before stop(), to show that nothing answers there afterwards: the
    // connection fails and get() returns an empty string.
    unsigned const port = server.port();
    server.stop();
    EXPECT_EQ("", get(port));
}

// Scrapes while the loop publishes: each answer is the whole text of one publication.
TEST(MetricsServer, aScrapeTellsOnePublicationWhole)
{
    // The counts for 0 are published before the scraper starts, so no scrape can meet the empty
    // page, in which the sample looked up below would be missing.
    lurkit::MetricsServer server("127.0.0.1:0", run());
    server.start();
    server.publish(counts(0));
    std::vector<std::string> got;
    std::thread scraper([&] {
        for (int i = 0; i < 100; ++i)
            got.push_back(body(get(server.port())));
    });
    for (unsigned n = 1; n < 1000; ++n)
        server.publish(counts(n));
    // Only the scraper touches the answers until it is joined, so they need no lock; the checks
    // come after that.
    scraper.join();
    ASSERT_EQ(100u, got.size());
    for (std::string const & g : got) {
        auto const e = lurkit::test::parse(g);
        ASSERT_TRUE(e.errors.empty()) << testing::PrintToString(e.errors);
        // The datagram count read from the page tells which n it came from, and the page for that
        // n is written anew to compare. A mix of two publications, say the count of 5 with the six
        // senders' values of 6, would match neither.
        EXPECT_EQ(lurkit::metricsText(run(), counts(unsigned(e.samples.at(datagrams)))), g);
    }
}

// What a client does wrong is its own affair: the next scrape is answered all the same.
TEST(MetricsServer, badClientsLeaveItServing)
{
    lurkit::MetricsServer server("127.0.0.1:0", run());
    server.start();
    server.publish(counts(1));
    // No status line comes back for this; the connection is just closed.
    EXPECT_EQ("", ask(server.port(), "GARBAGE\r\n\r\n"));
    {
        // One that connects, sends half a request and goes.
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(server.port()));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
        EXPECT_EQ(9, send(fd, "GET /metr", 9, MSG_NOSIGNAL));
        close(fd);
    }
    // The header of 70000 characters is more than the server takes for one request, and it says so
    // instead of dropping the client.
    EXPECT_EQ("431", statusLine(ask(server.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nX: "
                                                   + std::string(70000, 'a') + "\r\n\r\n")).substr(9, 3));
    std::string const post = ask(server.port(), "POST /metrics HTTP/1.0\r\nContent-Length: 1\r\n\r\nx");
    EXPECT_EQ("405", statusLine(post).substr(9, 3)) << post;
    // A 405 answer has to name the methods that are allowed.
    EXPECT_NE(std::string::npos, post.find("\r\nAllow: GET, HEAD\r\n")) << post;
    std::string const head = ask(server.port(), "HEAD /metrics HTTP/1.0\r\n\r\n");
    EXPECT_EQ("200", statusLine(head).substr(9, 3)) << head;
    // HEAD gets the status and headers of the page but no content.
    EXPECT_EQ("", body(head));
    EXPECT_EQ(lurkit::metricsText(run(), counts(1)), body(get(server.port())));
}

// Bound and asked over IPv6. The request is written out here because ask() connects over IPv4
// only.
TEST(MetricsServer, overIPv6Loopback)
{
    lurkit::MetricsServer server("[::1]:0", run());
    try {
        server.start();
    } catch (vorn::SystemException const & e) {
        // A machine may have IPv6 switched off, and then the bind fails for reasons outside the
        // server; the system's error is passed on as the reason.
        LURKIT_CANNOT_HERE(std::string("no IPv6 loopback here: ") + e.what());
    }
    server.publish(counts(1));
    int const fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_LE(0, fd);
    sockaddr_in6 sa = {};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(std::uint16_t(server.port()));
    sa.sin6_addr = in6addr_loopback;
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    std::string const request = "GET /metrics HTTP/1.0\r\n\r\n";
    ASSERT_EQ(ssize_t(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, std::size_t(n));
    close(fd);
    EXPECT_EQ(lurkit::metricsText(run(), counts(1)), body(answer));
}

// The server's threads leave every signal to the loop's signalfd.
TEST(MetricsServer, itsThreadsBlockEverySignal)
{
    // The threads that exist before start() are left out below, so that only those the server
    // brings are judged.
    std::set<std::string> const before = threads();
    lurkit::MetricsServer server("127.0.0.1:0", run());
    server.start();
    std::set<std::string> const after = threads();
    std::size_t fresh = 0;
    for (std::string const & t : after) {
        if (before.count(t))
            continue;
        ++fresh;
        unsigned long long const mask = blocked(t);
        // Bit s - 1 of the mask stands for signal s: SIGTERM, 15, is bit 14, or 0x4000.
        for (int s : { SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGCHLD, SIGALRM })
            EXPECT_TRUE(mask & (1ull << (s - 1))) << "thread " << t << " signal " << s;
    }
    // With no new thread found the loop would have checked nothing, so at least one is required.
    EXPECT_LT(0u, fresh);
    // And this thread's own mask is as it was.
    EXPECT_EQ(blocked(std::to_string(gettid())) & (1ull << (SIGTERM - 1)), 0u);
}

// Two binds that must fail: a port another socket listens on and an address the machine does not
// have.
TEST(MetricsServer, anAddressItCannotBindIsFatalAndNamed)
{
    int const taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_LE(0, taken);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    ASSERT_EQ(0, listen(taken, 1));
    socklen_t len = sizeof sa;
    // The socket was bound with port 0, so the port the system chose has to be asked for. The
    // socket stays open until both cases are through, or the port would no longer be busy.
    ASSERT_EQ(0, getsockname(taken, reinterpret_cast<sockaddr *>(&sa), &len));
    std::string const busy = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

    struct Case
    {
        std::string address;
        int err;
    };
    // 192.0.2.1 is for documentation: no interface has it, nothing is sent.
    Case const cases[] = { { busy, EADDRINUSE }, { "192.0.2.1:9100", EADDRNOTAVAIL } };
    for (Case const & c : cases) {
        lurkit::MetricsServer server(c.address, run());
        // The expected message is that of a SystemException built from the same address and error.
        // start() is then called again on the same object, to look at the error number itself.
        EXPECT_EQ(vorn::SystemException(c.address.c_str(), c.err).what(), thrown([&] { server.start(); }));
        try {
            server.start();
        } catch (vorn::SystemException const & e) {
            EXPECT_EQ(c.err, e.err);
        }
    }
    close(taken);
}

// What parseMetricsListen() makes of each accepted form, and the exact reason it gives for each
// refused one.
TEST(MetricsServer, listenAddressParsed)
{
    // PORT, :PORT, ADDRESS:PORT, [ADDRESS]:PORT and localhost:PORT.
    std::pair<char const *, char const *> const taken[] = {
        { "9100", "127.0.0.1:9100" },
        { ":9100", "0.0.0.0:9100" },
        { "0.0.0.0:9100", "0.0.0.0:9100" },
        { "10.1.2.3:1", "10.1.2.3:1" },
        { "localhost:9100", "127.0.0.1:9100" },
        { "[::1]:9100", "[::1]:9100" },
        { "[::]:9100", "[::]:9100" },
        { "[2001:db8:0::1]:80", "[2001:db8::1]:80" },
    };
    // The address comes back in its normal form: 2001:db8:0::1 is returned as 2001:db8::1.
    for (auto const & [text, address] : taken)
        EXPECT_EQ(address, lurkit::parseMetricsListen(text)) << text;
    struct Case
    {
        char const * text;
        char const * why;
    };
    // The port is what follows the last colon outside brackets, so "::1:9100" is refused for the
    // address "::1", and "[::1]" or "localhost" alone is taken for a port. Port 0 is refused here,
    // though MetricsServer itself accepts it.
    Case const refused[] = {
        { "", "port '' is not a number from 1 to 65535" },
        { "0", "port '0' is not a number from 1 to 65535" },
        { "65536", "port '65536' is not a number from 1 to 65535" },
        { "127.0.0.1:", "port '' is not a number from 1 to 65535" },
        { "[::1]", "port '[::1]' is not a number from 1 to 65535" },
        { "localhost", "port 'localhost' is not a number from 1 to 65535" },
        { ":", "port '' is not a number from 1 to 65535" },
        { "localhost:0", "port '0' is not a number from 1 to 65535" },
        { "example.org:9100", "'example.org' is not an IPv4 address nor a bracketed IPv6 one" },
        { "[localhost]:9100", "'[localhost]' is not an IPv4 address nor a bracketed IPv6 one" },
        { "::9100", "':' is not an IPv4 address nor a bracketed IPv6 one" },
        { "1.2.3:9100", "'1.2.3' is not an IPv4 address nor a bracketed IPv6 one" },
        { "::1:9100", "'::1' is not an IPv4 address nor a bracketed IPv6 one" },
    };
    // The message repeats the option with the text as given, then the reason.
    for (Case const & c : refused)
        EXPECT_EQ(std::string("--metrics-listen '") + c.text + "': " + c.why,
                  thrown([&] { lurkit::parseMetricsListen(c.text); }));
}
