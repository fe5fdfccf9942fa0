#ifndef VORN_SOCKET_READWRITEPOLICY_HPP
#define VORN_SOCKET_READWRITEPOLICY_HPP

// The read and write axes. Every transfer is one system call on the handle's descriptor:
// repeated when a signal interrupts it, the count 0 when a non-blocking descriptor can
// move nothing now (EAGAIN), SystemException(errno) for every other failure. Nothing
// loops to move more than one call moves: on a datagram socket one call is one datagram,
// and a buffer shorter than the datagram loses its rest.
//
// Address is any type with sockaddr_p() and sockaddr_len() (INet4Address,
// INet6SocketAddress). readfrom overwrites the address with the sender's; the length the
// system reports goes no further, as both address types have a fixed length.

#include "Socket/FileHandle.hpp"
#include "Socket/SocketPolicy.hpp"

#include <sys/socket.h>

namespace vorn {

    // Read axis: the descriptor can be read.
    class ReadablePolicy : public ReadPolicyBase
    {
    public:
        // read(2) into buffer; the number of bytes read.
        static unsigned read(FileHandle handle, char * buffer, unsigned size);

        // recvfrom(2) into buffer, the sender's address into address; the bytes read.
        template <class Address>
        static unsigned readfrom(FileHandle handle, char * buffer, unsigned size,
                                 Address & address);

    private:
        static unsigned do_readfrom(FileHandle handle, char * buffer, unsigned size,
                                    sockaddr * addr, socklen_t len);
    };

    // Write axis: the descriptor can be written.
    class WriteablePolicy : public WritePolicyBase
    {
    public:
        // write(2) of buffer to the connected peer; the number of bytes written.
        static unsigned write(FileHandle handle, char const * buffer, unsigned size);

        // sendto(2) of buffer to address; the number of bytes sent.
        template <class Address>
        static unsigned writeto(FileHandle handle, Address const & address,
                                char const * buffer, unsigned size);

    private:
        static unsigned do_write(FileHandle handle, char const * buffer, unsigned size);
        static unsigned do_writeto(FileHandle handle, char const * buffer, unsigned size,
                                   sockaddr * addr, socklen_t len);
    };

}

#include "Socket/ReadWritePolicy.inl"

#endif
