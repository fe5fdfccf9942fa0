#include "Socket/BufferingPolicy.hpp"

#include "Socket/LoopbackUDP.test.hpp"

#include <gtest/gtest.h>

using namespace vorn;
using loopback::UDP4Handle;
using loopback::errOf;

TEST(SocketBufferingPolicy, SetsAndReadsBothBufferSizes)
{
    struct Axis { char const * name; unsigned (*get)(FileHandle); void (*set)(FileHandle, unsigned); };
    Axis const axes[] = {
        { "rcvbuf", &SocketBufferingPolicy::rcvbuf, &SocketBufferingPolicy::rcvbuf },
        { "sndbuf", &SocketBufferingPolicy::sndbuf, &SocketBufferingPolicy::sndbuf },
    };
    for (Axis const & axis : axes) {
        UDP4Handle h;
        axis.set(h, 8192);
        unsigned small = axis.get(h);
        EXPECT_GE(small, 8192u) << axis.name;
        axis.set(h, 32768);
        EXPECT_GT(axis.get(h), small) << axis.name;
        axis.set(h, 4000000000u);      // beyond int: the system's limit, not an error
        EXPECT_GT(axis.get(h), 0u) << axis.name;
        h.terminate();
        EXPECT_EQ(errOf([&] { axis.get(h); }), EBADF) << axis.name;
        EXPECT_EQ(errOf([&] { axis.set(h, 8192); }), EBADF) << axis.name;
    }
}

TEST(SocketBufferingPolicy, ReachedThroughClientHandles)
{
    UDP4Handle h;
    h.rcvbuf(16384);
    EXPECT_EQ(h.rcvbuf(), SocketBufferingPolicy::rcvbuf(h));
    h.sndbuf(16384);
    EXPECT_EQ(h.sndbuf(), SocketBufferingPolicy::sndbuf(h));
    EXPECT_GE(h.rcvbuf(), 16384u);
    EXPECT_GE(h.sndbuf(), 16384u);
}
