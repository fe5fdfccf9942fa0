#include "Socket/ClientSocketHandle.hpp"

#include "Socket/LoopbackUDP.test.hpp"

#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vorn;
using loopback::UDP4Handle;
using loopback::bound4;
using loopback::errOf;

namespace {

    typedef ClientSocketHandle<loopback::Policy4> Client4;

    // A receiver and a sender on 127.0.0.1, the sender addressing the receiver.
    struct ClientSocketHandleTest : ::testing::Test
    {
        UDP4Handle rx = bound4();
        UDP4Handle tx = bound4();
        INet4Address to = rx.local();

        void send(std::string const & data)
        {
            ASSERT_EQ(tx.writeto(to, data), data.size());
        }

        // Waits (boundedly) until what was sent has arrived, so that a non-blocking
        // read sees it.
        void arrived()
        {
            ASSERT_TRUE(loopback::readableWithin(rx.fd(), 5000));
        }
    };

    // A handle to a server socket body, which client handles refuse.
    struct ServerHandle : SocketHandle<loopback::Policy4>
    {
        ServerHandle()
            : SocketHandle(std::unique_ptr<SocketProtocol>(new loopback::UDP4Protocol()), true) {}
    };

    struct Assignable : Client4
    {
        explicit Assignable(FileHandle h) : Client4(h, false) {}
        using Client4::assign;
    };

}

TEST_F(ClientSocketHandleTest, EachReadIsOneWholeDatagramInOrder)
{
    std::vector<std::string> const sent = { "one", std::string(1000, 'x'), "three" };
    for (auto const & d : sent)
        send(d);
    for (auto const & d : sent)
        EXPECT_EQ(rx.read(), d);
}

TEST_F(ClientSocketHandleTest, LimitCutsTheDatagramAndLosesItsRest)
{
    std::string hundred(100, 'h');
    for (int i = 0; i < 3; ++i)
        send(hundred);
    send("last");
    EXPECT_EQ(rx.read(10), hundred.substr(0, 10));
    EXPECT_EQ(rx.read(1000), hundred);
    std::string buffer("older contents, longer than the next datagram");
    rx.read(buffer, 0);
    EXPECT_EQ(buffer, hundred);
    rx.read(buffer);
    EXPECT_EQ(buffer, "last");
}

TEST_F(ClientSocketHandleTest, ABlockingReadWaitsForTheNextDatagram)
{
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::sendto(tx.fd(), "late", 4, 0, to.sockaddr_p(), to.sockaddr_len());
    });
    std::string got = rx.read();
    later.join();
    EXPECT_EQ(got, "late");
}

TEST_F(ClientSocketHandleTest, NonBlockingReadsGiveTheEmptyStringAtOnce)
{
    rx.blocking(false);
    EXPECT_EQ(rx.read(), "");
    std::string buffer("old");
    rx.read(buffer);
    EXPECT_EQ(buffer, "");
    send("now");
    arrived();
    EXPECT_EQ(rx.read(), "now");
    EXPECT_EQ(rx.read(), "");
}

TEST_F(ClientSocketHandleTest, AnEmptyDatagramIsReadOnceAndConsumed)
{
    for (bool blocking : { true, false }) {
        rx.blocking(blocking);
        send("");
        send("after");
        arrived();
        EXPECT_EQ(rx.read(), "") << "blocking " << blocking;
        EXPECT_EQ(rx.read(), "after") << "blocking " << blocking;

        send("");
        arrived();
        INet4Address from;
        std::string buffer("old");
        rx.readfrom(buffer, from);
        EXPECT_EQ(buffer, "");
        EXPECT_EQ(from, tx.local());
        EXPECT_FALSE(rx.readable()) << "blocking " << blocking;
    }
}

TEST_F(ClientSocketHandleTest, CopiesReadFromOneQueue)
{
    UDP4Handle copy(rx);
    send("a");
    send("b");
    EXPECT_EQ(copy.read(), "a");
    EXPECT_EQ(rx.read(), "b");
    rx.blocking(false);
    EXPECT_EQ(copy.read(), "");
}

TEST_F(ClientSocketHandleTest, ReadfromNamesTheSender)
{
    send("first");
    send("second");
    send("third");
    std::pair<std::string, INet4Address> got = rx.readfrom();
    EXPECT_EQ(got.first, "first");
    EXPECT_EQ(got.second, tx.local());

    std::string buffer;
    INet4Address from;
    rx.readfrom(buffer, from);
    EXPECT_EQ(buffer, "second");
    EXPECT_EQ(from, tx.local());

    char raw[3];
    INet4Address rawFrom;
    EXPECT_EQ(rx.readfrom(raw, sizeof(raw), rawFrom), 3u);
    EXPECT_EQ(std::string(raw, 3), "thi");
    EXPECT_EQ(rawFrom, tx.local());
}

TEST_F(ClientSocketHandleTest, WritesReachThePeer)
{
    EXPECT_EQ(tx.writeto(to, "raw", 3), 3u);
    tx.connect(to);
    EXPECT_EQ(tx.write(std::string("string")), 6u);
    EXPECT_EQ(tx.write("chars", 5), 5u);
    EXPECT_EQ(tx.peer(), to);
    EXPECT_EQ(rx.read(), "raw");
    EXPECT_EQ(rx.read(), "string");
    char buf[16];
    EXPECT_EQ(rx.read(buf, sizeof(buf)), 5u);
    EXPECT_EQ(std::string(buf, 5), "chars");
}

TEST_F(ClientSocketHandleTest, APendingErrorIsThrownNotReadAsEmpty)
{
    UDP4Handle gone = bound4();
    INet4Address nobody = gone.local();
    gone.terminate();
    for (bool blocking : { true, false }) {
        tx.blocking(blocking);
        tx.connect(nobody);
        EXPECT_EQ(tx.write("x", 1), 1u);
        ASSERT_TRUE(loopback::readableWithin(tx.fd(), 5000));
        EXPECT_EQ(errOf([&] { tx.read(); }), ECONNREFUSED) << "blocking " << blocking;
    }
}

TEST_F(ClientSocketHandleTest, ReadsThroughAClosedHandleFail)
{
    rx.terminate();
    EXPECT_EQ(errOf([&] { rx.read(); }), EBADF);
    EXPECT_EQ(errOf([&] { rx.readfrom(); }), EBADF);
    EXPECT_EQ(errOf([&] { tx.writeto(to, "x"); tx.terminate(); tx.writeto(to, "x"); }), EBADF);
}

TEST_F(ClientSocketHandleTest, StateReportThroughTheHandle)
{
    UDP4Handle copy(rx);
    std::string text = rx.dumpState(0);
    EXPECT_EQ(text.substr(0, text.find("socket.")),
              "file.handle: " + std::to_string(rx.fd()) + "\nfile.refcount: 2\n");
    EXPECT_NE(text.find("\nsocket.server: false\n"), std::string::npos);
}

TEST(ClientSocketHandle, ConversionsRefuseServerSockets)
{
    UDP4Handle h;
    Client4 client = Client4::cast_dynamic(h);
    EXPECT_EQ(client.fd(), h.fd());
    EXPECT_EQ(Client4::cast_static(h).fd(), h.fd());

    ServerHandle server;
    SocketHandle<loopback::Policy4> asSocket =
        SocketHandle<loopback::Policy4>::cast_dynamic(server);
    EXPECT_NE(asSocket.dumpState(0).find("\nsocket.server: true\n"), std::string::npos);
    EXPECT_THROW(Client4::cast_dynamic(server), std::bad_cast);

    Assignable a(h);
    EXPECT_THROW(a.assign(server), std::bad_cast);
    EXPECT_EQ(a.fd(), h.fd());
    UDP4Handle other;
    a.assign(other);
    EXPECT_EQ(a.fd(), other.fd());
}
