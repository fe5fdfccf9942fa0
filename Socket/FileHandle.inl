#include "Utils/Assert.hpp"

inline vorn::FileBody::FileBody(int fd)
    : fd_(fd)
{}

inline int vorn::FileBody::fd() const
{
    return fd_;
}

inline void vorn::FileBody::fd(int fd)
{
    fd_ = fd;
}

inline bool vorn::FileBody::readable() const
{
    return pollCheck(fd(), true, false);
}

inline void vorn::FileBody::waitReadable() const
{
    pollCheck(fd(), true, true);
}

inline bool vorn::FileBody::writeable() const
{
    return pollCheck(fd(), false, false);
}

inline void vorn::FileBody::waitWriteable() const
{
    pollCheck(fd(), false, true);
}

inline bool vorn::FileBody::eof() const
{
    return v_eof();
}

inline bool vorn::FileBody::valid() const
{
    return fd_ != -1 && v_valid();
}

inline vorn::FileHandle::FileHandle(std::unique_ptr<FileBody> body)
    : body_(body.release())
{
    VORN_ASSERT(body_, "file handle without a body");
}

inline vorn::FileHandle::FileHandle(FileHandle const & other)
    : SafeBool<FileHandle>(other), body_(other.body_)
{}

inline vorn::FileHandle & vorn::FileHandle::operator=(FileHandle const & other)
{
    body_ = other.body_;
    return *this;
}

inline vorn::FileHandle::~FileHandle()
{}

inline void vorn::FileHandle::close()
{
    body().close();
}

inline void vorn::FileHandle::terminate()
{
    body().terminate();
}

inline bool vorn::FileHandle::readable() const
{
    return body().readable();
}

inline void vorn::FileHandle::waitReadable() const
{
    body().waitReadable();
}

inline bool vorn::FileHandle::writeable() const
{
    return body().writeable();
}

inline void vorn::FileHandle::waitWriteable() const
{
    body().waitWriteable();
}

inline bool vorn::FileHandle::blocking() const
{
    return body().blocking();
}

inline void vorn::FileHandle::blocking(bool on)
{
    body().blocking(on);
}

inline bool vorn::FileHandle::eof() const
{
    return body().eof();
}

inline bool vorn::FileHandle::valid() const
{
    return body().valid();
}

inline int vorn::FileHandle::fd() const
{
    return body().fd();
}

inline bool vorn::FileHandle::boolean_test() const
{
    return valid() && ! eof();
}

inline vorn::FileHandle vorn::FileHandle::cast_static(FileHandle handle)
{
    return handle;
}

inline vorn::FileHandle vorn::FileHandle::cast_dynamic(FileHandle handle)
{
    return handle;
}

inline vorn::FileBody & vorn::FileHandle::body()
{
    return *body_;
}

inline vorn::FileBody const & vorn::FileHandle::body() const
{
    return *body_;
}

inline vorn::FileBody & vorn::FileHandle::body(FileHandle & handle)
{
    return handle.body();
}

inline vorn::FileBody const & vorn::FileHandle::body(FileHandle const & handle)
{
    return handle.body();
}

inline void vorn::FileHandle::fd(int fd)
{
    body().fd(fd);
}

inline int vorn::retrieve_filehandle(FileHandle handle)
{
    return handle.fd();
}
