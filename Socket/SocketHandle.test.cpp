#include "Socket/SocketHandle.hpp"

#include "Socket/LoopbackUDP.test.hpp"
#include "Utils/TypeInfo.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace vorn;
using loopback::UDP4Handle;
using loopback::UDP4Protocol;
using loopback::errOf;
using loopback::isOpen;

namespace {

    // A handle to a body built around a given protocol object, server or not.
    struct BareHandle : SocketHandle<loopback::Policy4>
    {
        BareHandle(std::unique_ptr<SocketProtocol> protocol, bool isServer)
            : SocketHandle(std::move(protocol), isServer) {}
        BareHandle(FileHandle other, bool isChecked) : SocketHandle(other, isChecked) {}
        using SocketHandle::assign;
        using SocketHandle::body;
        using SocketHandle::protocol;
    };

    // A file handle whose body is a plain FileBody, not a socket.
    struct PlainHandle : FileHandle
    {
        explicit PlainHandle(int fd) : FileHandle(std::unique_ptr<FileBody>(new FileBody(fd))) {}
    };

    std::unique_ptr<SocketProtocol> newProtocol()
    {
        return std::unique_ptr<SocketProtocol>(new UDP4Protocol());
    }

    std::vector<std::string> keys(SocketStateMap const & map)
    {
        std::vector<std::string> rv;
        for (auto const & entry : map)
            rv.push_back(entry.first);
        return rv;
    }

    // A protocol that says the data has ended and adds entries of its own.
    struct EndedProtocol : UDP4Protocol
    {
        bool eof() const override { return true; }
        void state(SocketStateMap & map, unsigned lod) const override
        {
            map["udp.lod"] = lod;
            map["file.handle"] = std::string("overridden");
        }
    };

    // A protocol that notes, when it is destroyed, whether its descriptor was still open.
    struct WatchedProtocol : UDP4Protocol
    {
        ~WatchedProtocol() override { openAtDestruction = isOpen(body().fd()); }
        static bool openAtDestruction;
    };
    bool WatchedProtocol::openAtDestruction = false;

    // A second descriptor for the socket of h, to look at it after h has let go.
    struct Dup
    {
        explicit Dup(FileHandle const & h) : fd(::dup(h.fd())) { EXPECT_GE(fd, 0); }
        ~Dup() { ::close(fd); }
        int fd;
    };

}

TEST(StateMapOrdering, SortsPlainNamesBeforeSubGroups)
{
    std::vector<std::vector<std::string>> const orders = {
        { "a", "a.b", "a.bb", "a.c", "a.b.c" },
        { "x", "xa", "x.y", "x.y.z" },
        { "b", "a.x", "c.y" },
        { "file.handle", "file.refcount", "socket.policy", "socket.protocol", "socket.server" },
        { "a", std::string("a\0", 2), "ab" },
    };
    detail::StateMapOrdering less;
    for (auto const & order : orders) {
        for (unsigned i = 0; i < order.size(); ++i) {
            EXPECT_FALSE(less(order[i], order[i])) << order[i];
            for (unsigned j = i + 1; j < order.size(); ++j) {
                EXPECT_TRUE(less(order[i], order[j])) << order[i] << " < " << order[j];
                EXPECT_FALSE(less(order[j], order[i])) << order[j] << " < " << order[i];
            }
        }
        std::vector<std::string> shuffled(order.rbegin(), order.rend());
        SocketStateMap map;
        for (auto const & key : shuffled)
            map[key] = key;
        EXPECT_EQ(keys(map), order);
    }
}

TEST(StateMapOrdering, IsAStrictTotalOrderOnShortKeys)
{
    // Every key of up to three characters over a small alphabet, signed high byte included.
    std::string const alphabet("ab.\xff\0", 5);
    std::vector<std::string> all = { "" };
    for (unsigned from = 0, len = 0; len < 3; ++len) {
        unsigned to = all.size();
        for (unsigned i = from; i < to; ++i)
            for (char c : alphabet)
                all.push_back(all[i] + c);
        from = to;
    }
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end(), detail::StateMapOrdering());
    detail::StateMapOrdering less;
    for (unsigned i = 0; i + 1 < sorted.size(); ++i)
        ASSERT_TRUE(less(sorted[i], sorted[i + 1])) << i;
    unsigned violations = 0;
    for (unsigned i = 0; i < sorted.size(); ++i)
        for (unsigned j = i + 1; j < sorted.size(); ++j)
            violations += less(sorted[j], sorted[i]);
    EXPECT_EQ(violations, 0u);
}

TEST(ConvertibleString, ConvertsValuesToText)
{
    struct Case { detail::ConvertibleString value; char const * text; };
    Case const cases[] = {
        { detail::ConvertibleString(), "" },
        { true, "true" },
        { false, "false" },
        { -17, "-17" },
        { 4000000000u, "4000000000" },
        { std::string(" two  words "), " two  words " },
    };
    for (Case const & c : cases)
        EXPECT_EQ(static_cast<std::string const &>(c.value), c.text);

    detail::ConvertibleString s(42);
    s = detail::ConvertibleString(true);
    EXPECT_EQ(s, "true");
}

TEST(DumpState, OneLinePerEntryInMapOrder)
{
    EXPECT_EQ(detail::dumpState(SocketStateMap()), "");
    SocketStateMap map;
    map["b"] = 2;
    map["a.x"] = std::string("deep value");
    map["a"] = false;
    EXPECT_EQ(detail::dumpState(map), "a: false\nb: 2\na.x: deep value\n");
}

TEST(SocketBody, AdoptsItsProtocolWithoutADescriptor)
{
    UDP4Protocol * protocol = new UDP4Protocol();
    BareHandle h(std::unique_ptr<SocketProtocol>(protocol), false);
    EXPECT_EQ(h.fd(), -1);
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(&h.protocol(), protocol);
    EXPECT_EQ(&protocol->body(), &h.body());
    EXPECT_FALSE(h.body().isServer());

    SocketStateMap map;
    h.state(map, 0);
    EXPECT_EQ(map["file.handle"], "-1");

    SocketBody withFd(newProtocol(), true, ::socket(AF_INET, SOCK_DGRAM, 0));
    EXPECT_TRUE(withFd.valid());
    EXPECT_TRUE(withFd.isServer());
    EXPECT_EQ(&withFd.protocol().body(), &withFd);
}

TEST(SocketBody, ReportsItsStateInKeyOrder)
{
    UDP4Handle h;
    SocketStateMap map;
    map["zz.other"] = std::string("kept");
    map["file.handle"] = std::string("replaced");
    h.state(map, 3);
    EXPECT_EQ(detail::dumpState(map),
              "file.handle: " + std::to_string(h.fd()) + "\n"
              "file.refcount: 1\n"
              "socket.policy: vorn::SocketPolicy<vorn::INet4AddressingPolicy, "
              "vorn::DatagramFramingPolicy, vorn::UnconnectedCommunicationPolicy, "
              "vorn::ReadablePolicy, vorn::WriteablePolicy, vorn::SocketBufferingPolicy>\n"
              "socket.protocol: " + prettyName(typeid(UDP4Protocol)) + "\n"
              "socket.server: false\n"
              "zz.other: kept\n");

    // The same for every level of detail, and through the handle's own text form.
    SocketStateMap plain;
    h.state(plain, 0);
    EXPECT_EQ(h.dumpState(7), detail::dumpState(plain));
    EXPECT_EQ(keys(plain), (std::vector<std::string>{ "file.handle", "file.refcount",
                                                     "socket.policy", "socket.protocol",
                                                     "socket.server" }));
}

TEST(SocketBody, ReportCountsTheHandles)
{
    UDP4Handle h;
    auto refcount = [&] { SocketStateMap m; h.state(m, 0); return std::string(m["file.refcount"]); };
    EXPECT_EQ(refcount(), "1");
    {
        UDP4Handle copy(h);
        FileHandle plain(h);
        EXPECT_EQ(refcount(), "3");
    }
    EXPECT_EQ(refcount(), "1");
}

TEST(SocketBody, ProtocolAddsAndReplacesEntries)
{
    BareHandle h(std::unique_ptr<SocketProtocol>(new EndedProtocol()), false);
    SocketStateMap map;
    h.state(map, 5);
    EXPECT_EQ(map["udp.lod"], "5");
    EXPECT_EQ(map["file.handle"], "overridden");
    EXPECT_TRUE(h.eof());
    EXPECT_FALSE(h);
}

TEST(SocketBody, CloseOfAnUnconnectedDatagramSocketReleasesIt)
{
    // Nothing to shut down on either: shutdown says ENOTCONN, and close goes on.
    for (bool bound : { false, true }) {
        SCOPED_TRACE(bound);
        UDP4Handle h = bound ? loopback::bound4() : UDP4Handle();
        int fd = h.fd();
        h.close();
        EXPECT_FALSE(h.valid());
        EXPECT_FALSE(isOpen(fd));
        EXPECT_EQ(errOf([&] { h.close(); }), EBADF);
        h.terminate();
    }
}

TEST(SocketBody, CloseKeepsTheDescriptorWhenShutdownIsRefusedOtherwise)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[1]);
    BareHandle h(std::unique_ptr<SocketProtocol>(new UDP4Protocol()), false);
    h.body().fd(pipeFds[0]);
    EXPECT_EQ(errOf([&] { h.close(); }), ENOTSOCK);
    EXPECT_TRUE(h.valid());
    EXPECT_EQ(h.fd(), pipeFds[0]);
    EXPECT_TRUE(isOpen(pipeFds[0]));

    h.terminate();
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(isOpen(pipeFds[0]));
}

TEST(SocketBody, CloseShutsDownBothWaysFirst)
{
    UDP4Handle peer = loopback::bound4();
    UDP4Handle h(peer.local());
    Dup dup(h);
    h.close();
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(isOpen(h.fd()));

    pollfd p = { dup.fd, POLLRDHUP, 0 };
    EXPECT_EQ(::poll(&p, 1, 0), 1);                             // read side shut
    EXPECT_TRUE(p.revents & POLLRDHUP);
    EXPECT_EQ(::send(dup.fd, "x", 1, MSG_NOSIGNAL), -1);        // write side shut
    EXPECT_EQ(errno, EPIPE);
}

TEST(SocketBody, TerminateSwitchesLingerOffAndShutsDown)
{
    UDP4Handle peer = loopback::bound4();
    UDP4Handle h(peer.local());
    linger on = { 1, 5 };
    ASSERT_EQ(::setsockopt(h.fd(), SOL_SOCKET, SO_LINGER, &on, sizeof(on)), 0);
    Dup dup(h);
    h.terminate();
    EXPECT_FALSE(h.valid());

    linger now = { 1, 1 };
    socklen_t len = sizeof(now);
    ASSERT_EQ(::getsockopt(dup.fd, SOL_SOCKET, SO_LINGER, &now, &len), 0);
    EXPECT_EQ(now.l_onoff, 0);
    EXPECT_EQ(::send(dup.fd, "x", 1, MSG_NOSIGNAL), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(SocketBody, LastHandleClosesWithoutShutdownAfterTheProtocol)
{
    UDP4Handle peer = loopback::bound4();
    int fd;
    std::unique_ptr<Dup> dup;
    WatchedProtocol::openAtDestruction = false;
    {
        BareHandle h(std::unique_ptr<SocketProtocol>(new WatchedProtocol()), false);
        h.body().fd(::socket(AF_INET, SOCK_DGRAM, 0));
        fd = h.fd();
        INet4Address to = peer.local();
        ASSERT_EQ(::connect(fd, to.sockaddr_p(), to.sockaddr_len()), 0);
        dup.reset(new Dup(h));
    }
    EXPECT_TRUE(WatchedProtocol::openAtDestruction);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(::send(dup->fd, "x", 1, MSG_NOSIGNAL), 1);       // not shut down
    EXPECT_EQ(peer.read(), "x");
}

TEST(SocketHandle, CastDynamicTestsBodyAndComposition)
{
    UDP4Handle h;
    FileHandle plainCopy(h);

    typedef SocketHandle<loopback::Policy4> Handle4;
    typedef SocketHandle<loopback::Policy6> Handle6;
    typedef SocketHandle<SocketPolicy<AddressingPolicyBase, DatagramFramingPolicy,
                                      CommunicationPolicyBase, ReadPolicyBase,
                                      WritePolicyBase, BufferingPolicyBase>> AnyDatagram;

    Handle4 same = Handle4::cast_dynamic(plainCopy);
    EXPECT_EQ(same.fd(), h.fd());
    AnyDatagram any = AnyDatagram::cast_dynamic(plainCopy);
    EXPECT_EQ(any.fd(), h.fd());
    EXPECT_EQ(any.dumpState(0), h.dumpState(0));
    EXPECT_THROW(Handle6::cast_dynamic(plainCopy), std::bad_cast);

    PlainHandle pipeEnd(-1);
    EXPECT_THROW(Handle4::cast_dynamic(pipeEnd), std::bad_cast);
    EXPECT_THROW(AnyDatagram::cast_dynamic(pipeEnd), std::bad_cast);

    Handle4 unchecked = Handle4::cast_static(plainCopy);
    EXPECT_EQ(unchecked.fd(), h.fd());
}

TEST(SocketHandle, AssignSharesAFittingBodyOnly)
{
    UDP4Handle a, b;
    BareHandle h(a, false);
    h.assign(b);
    EXPECT_EQ(h.fd(), b.fd());
    EXPECT_EQ(h.body().refcount(), 2u);

    PlainHandle other(-1);
    EXPECT_THROW(h.assign(other), std::bad_cast);
    EXPECT_EQ(h.fd(), b.fd());
}

TEST(SocketHandleDeathTest, CastStaticOfAMisfitIsABrokenPrecondition)
{
    PlainHandle pipeEnd(-1);
    EXPECT_DEATH(SocketHandle<loopback::Policy4>::cast_static(pipeEnd), "does not fit");
}
