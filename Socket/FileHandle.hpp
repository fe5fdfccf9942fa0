#ifndef VORN_SOCKET_FILEHANDLE_HPP
#define VORN_SOCKET_FILEHANDLE_HPP

#include "Utils/intrusive_refcount.hpp"
#include "Utils/SafeBool.hpp"

#include <boost/intrusive_ptr.hpp>
#include <memory>

namespace vorn {

    // Owner of one descriptor, shared by counted handles. Derived bodies change how
    // closing, validity and end of file work through the private v_ hooks.
    //
    // A failed close(2) forgets the descriptor instead of keeping it for a later retry:
    // Linux releases the number even when close reports an error, so closing it again
    // could hit a descriptor opened meanwhile by someone else. A derived v_close() whose
    // own close(2) fails should do the same (fd(-1) before throwing); one that fails
    // before reaching close(2) keeps the descriptor.
    class FileBody : public intrusive_refcount
    {
    public:
        explicit FileBody(int fd = -1);  ///< owns fd; -1 when the descriptor comes later
        virtual ~FileBody();             ///< releases a still-valid descriptor, never throws

        int fd() const;                 ///< the descriptor, or -1
        void fd(int fd);                ///< replaces the descriptor without closing the old one

        void close();                   ///< releases the descriptor; EBADF when not valid()
        void terminate();               ///< releases the descriptor if valid(), ignoring errors

        // The readiness tests throw EBADF on an empty body instead of waiting for ever.
        bool readable() const;          ///< input ready (or error/hang-up), without waiting
        void waitReadable() const;      ///< waits until readable(), across signals
        bool writeable() const;         ///< output ready (or error/hang-up), without waiting
        void waitWriteable() const;     ///< waits until writeable(), across signals

        bool blocking() const;          ///< O_NONBLOCK is clear
        void blocking(bool on);         ///< clears (on) or sets O_NONBLOCK, keeping other flags

        bool eof() const;               ///< end of file reached, as the body defines it
        bool valid() const;             ///< holds a descriptor that the body considers usable

    private:
        bool pollCheck(int fd, bool incoming, bool block) const;  ///< poll(2) one descriptor

        virtual void v_close();         ///< release, throwing SystemException on failure
        virtual void v_terminate();     ///< release, ignoring failure
        virtual bool v_eof() const;     ///< false
        virtual bool v_valid() const;   ///< true

        int fd_;
    };

    // Cheap copyable reference to a FileBody; the last handle to go releases the body.
    // As a condition a handle is true when valid() && !eof(): usable for more transfer.
    class FileHandle : public SafeBool<FileHandle>
    {
    public:
        FileHandle(FileHandle const & other);               ///< shares the body
        FileHandle & operator=(FileHandle const & other);   ///< shares the other body
        ~FileHandle();                                      ///< drops one reference

        void close();                   ///< FileBody::close()
        void terminate();               ///< FileBody::terminate()
        bool readable() const;          ///< FileBody::readable()
        void waitReadable() const;      ///< FileBody::waitReadable()
        bool writeable() const;         ///< FileBody::writeable()
        void waitWriteable() const;     ///< FileBody::waitWriteable()
        bool blocking() const;          ///< FileBody::blocking()
        void blocking(bool on);         ///< FileBody::blocking(bool)
        bool eof() const;               ///< FileBody::eof()
        bool valid() const;             ///< FileBody::valid()
        int fd() const;                 ///< FileBody::fd()

        bool boolean_test() const;      ///< valid() && !eof()

        // Every handle is a FileHandle and every body a FileBody, so both conversions
        // return a copy sharing the body; they exist so that all handle types have them.
        static FileHandle cast_static(FileHandle handle);   ///< the same handle
        static FileHandle cast_dynamic(FileHandle handle);  ///< the same handle, never fails

    protected:
        explicit FileHandle(std::unique_ptr<FileBody> body); ///< sole owner of a new body

        FileBody & body();                                  ///< this handle's body
        FileBody const & body() const;                      ///< this handle's body
        static FileBody & body(FileHandle & handle);        ///< another handle's body
        static FileBody const & body(FileHandle const & handle); ///< another handle's body

        void fd(int fd);                ///< sets the body's descriptor

    private:
        boost::intrusive_ptr<FileBody> body_;
    };

    // The descriptor behind a handle: what the scheduler registers.
    int retrieve_filehandle(FileHandle handle);

}

#include "Socket/FileHandle.inl"

#endif
