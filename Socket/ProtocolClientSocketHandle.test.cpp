#include "Socket/ProtocolClientSocketHandle.hpp"

#include "Socket/LoopbackUDP.test.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace vorn;
using loopback::UDP4Handle;
using loopback::UDP4Protocol;
using loopback::isOpen;

namespace {

    int sockopt(int fd, int option)
    {
        int value = -1;
        socklen_t len = sizeof(value);
        EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, option, &value, &len), 0);
        return value;
    }

    // Protocols whose init_client fails, before or after storing a descriptor.
    struct FailingProtocol : UDP4Protocol
    {
        ~FailingProtocol() override { ++destroyed; }
        void init_client() const
        {
            if (storeFirst) {
                UDP4Protocol::init_client();
                lastFd = body().fd();
            }
            throw SystemException(EMFILE);
        }
        static bool storeFirst;
        static int lastFd;
        static int destroyed;
    };
    bool FailingProtocol::storeFirst = false;
    int FailingProtocol::lastFd = -1;
    int FailingProtocol::destroyed = 0;

    // Another protocol class over the same composition.
    struct OtherProtocol : UDP4Protocol {};

    struct Assignable : ProtocolClientSocketHandle<OtherProtocol>
    {
        explicit Assignable(FileHandle h) : ProtocolClientSocketHandle(h, false) {}
        using ProtocolClientSocketHandle::assign;
    };

}

TEST(ProtocolClientSocketHandle, OpensADatagramSocketOfItsProtocol)
{
    UDP4Handle h;
    EXPECT_TRUE(h.valid());
    EXPECT_TRUE(h);
    EXPECT_EQ(sockopt(h.fd(), SO_DOMAIN), AF_INET);
    EXPECT_EQ(sockopt(h.fd(), SO_TYPE), SOCK_DGRAM);
    UDP4Protocol const & p = h.protocol();
    EXPECT_EQ(p.body().fd(), h.fd());
    EXPECT_FALSE(p.eof());
    EXPECT_EQ(p.available(), 0u);
    EXPECT_EQ(&UDP4Handle(h).protocol(), &p);
}

TEST(ProtocolClientSocketHandle, ConstructedWithAnAddressIsConnected)
{
    UDP4Handle server = loopback::bound4();
    UDP4Handle client(server.local());
    EXPECT_EQ(client.peer(), server.local());
    EXPECT_EQ(client.write("hi", 2), 2u);
    EXPECT_EQ(server.read(), "hi");
}

TEST(ProtocolClientSocketHandle, AFailedInitLeavesNothingBehind)
{
    for (bool storeFirst : { false, true }) {
        FailingProtocol::storeFirst = storeFirst;
        FailingProtocol::lastFd = -1;
        FailingProtocol::destroyed = 0;
        EXPECT_THROW(ProtocolClientSocketHandle<FailingProtocol>(), SystemException);
        EXPECT_EQ(FailingProtocol::destroyed, 1);
        if (storeFirst) {
            ASSERT_GE(FailingProtocol::lastFd, 0);
            EXPECT_FALSE(isOpen(FailingProtocol::lastFd));
        }
    }
}

TEST(ProtocolClientSocketHandle, ConversionsTestTheProtocolClass)
{
    UDP4Handle h;
    FileHandle plain(h);
    UDP4Handle back = UDP4Handle::cast_dynamic(plain);
    EXPECT_EQ(&back.protocol(), &h.protocol());
    EXPECT_EQ(&UDP4Handle::cast_static(plain).protocol(), &h.protocol());
    EXPECT_THROW(ProtocolClientSocketHandle<OtherProtocol>::cast_dynamic(plain), std::bad_cast);

    ProtocolClientSocketHandle<OtherProtocol> other;
    EXPECT_EQ(UDP4Handle::cast_dynamic(other).fd(), other.fd());      // derived protocol fits
    EXPECT_EQ(ClientSocketHandle<loopback::Policy4>::cast_dynamic(other).fd(), other.fd());
}

TEST(ProtocolClientSocketHandle, AssignTakesOnlyItsOwnProtocolClass)
{
    ProtocolClientSocketHandle<OtherProtocol> first, second;
    UDP4Handle base;
    Assignable a(first);
    EXPECT_THROW(a.assign(base), std::bad_cast);
    EXPECT_EQ(&a.protocol(), &first.protocol());
    a.assign(second);
    EXPECT_EQ(&a.protocol(), &second.protocol());
    EXPECT_THROW(Assignable{base}, std::bad_cast);
}
