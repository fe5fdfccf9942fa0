#ifndef VORN_SOCKET_BUFFERINGPOLICY_HPP
#define VORN_SOCKET_BUFFERINGPOLICY_HPP

// The buffering axis. The sizes are the system's SO_RCVBUF and SO_SNDBUF: what is read
// back is what the system keeps, which on Linux is twice the size asked for (room for its
// own bookkeeping), kept within the system's limits. A size beyond INT_MAX asks for
// INT_MAX. Failures throw SystemException(errno).

#include "Socket/FileHandle.hpp"
#include "Socket/SocketPolicy.hpp"

namespace vorn {

    // Buffering axis: the socket has receive and send buffers of settable size.
    class SocketBufferingPolicy : public BufferingPolicyBase
    {
    public:
        static unsigned rcvbuf(FileHandle handle);               ///< receive buffer size
        static void rcvbuf(FileHandle handle, unsigned size);    ///< asks for a receive buffer size
        static unsigned sndbuf(FileHandle handle);               ///< send buffer size
        static void sndbuf(FileHandle handle, unsigned size);    ///< asks for a send buffer size
    };

}

#endif
