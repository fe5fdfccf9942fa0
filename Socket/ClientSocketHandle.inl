#define VORN_CSH vorn::ClientSocketHandle<SocketPolicy>

template <class SocketPolicy>
std::string VORN_CSH::read(unsigned limit)
{
    std::string buffer;
    read(buffer, limit);
    return buffer;
}

template <class SocketPolicy>
void VORN_CSH::read(std::string & buffer, unsigned limit)
{
    unsigned nread = i_readSize(limit);
    buffer.assign(nread, '\0');
    unsigned rv = read(&buffer[0], nread);
    if (rv < nread)
        buffer.erase(rv);
}

template <class SocketPolicy>
unsigned VORN_CSH::read(char * buffer, unsigned size)
{
    return SocketPolicy::ReadPolicy::read(*this, buffer, size);
}

template <class SocketPolicy>
std::pair<std::string, typename VORN_CSH::Address> VORN_CSH::readfrom()
{
    std::pair<std::string, Address> rv;
    readfrom(rv.first, rv.second);
    return rv;
}

template <class SocketPolicy>
void VORN_CSH::readfrom(std::string & buffer, Address & from)
{
    unsigned nread = i_readSize(0);
    buffer.assign(nread, '\0');
    unsigned rv = readfrom(&buffer[0], nread, from);
    if (rv < nread)
        buffer.erase(rv);
}

template <class SocketPolicy>
unsigned VORN_CSH::readfrom(char * buffer, unsigned size, Address & from)
{
    return SocketPolicy::ReadPolicy::readfrom(*this, buffer, size, from);
}

template <class SocketPolicy>
unsigned VORN_CSH::write(std::string const & data)
{
    return write(data.data(), data.size());
}

template <class SocketPolicy>
unsigned VORN_CSH::write(char const * buffer, unsigned size)
{
    return SocketPolicy::WritePolicy::write(*this, buffer, size);
}

template <class SocketPolicy>
unsigned VORN_CSH::writeto(Address const & addr, std::string const & data)
{
    return writeto(addr, data.data(), data.size());
}

template <class SocketPolicy>
unsigned VORN_CSH::writeto(Address const & addr, char const * buffer, unsigned size)
{
    return SocketPolicy::WritePolicy::writeto(*this, addr, buffer, size);
}

template <class SocketPolicy>
void VORN_CSH::connect(Address const & addr)
{
    SocketPolicy::AddressingPolicy::connect(*this, addr);
}

template <class SocketPolicy>
void VORN_CSH::bind(Address const & addr)
{
    SocketPolicy::AddressingPolicy::bind(*this, addr);
}

template <class SocketPolicy>
typename VORN_CSH::Address VORN_CSH::peer()
{
    Address addr;
    peer(addr);
    return addr;
}

template <class SocketPolicy>
void VORN_CSH::peer(Address & addr)
{
    SocketPolicy::AddressingPolicy::peer(*this, addr);
}

template <class SocketPolicy>
typename VORN_CSH::Address VORN_CSH::local()
{
    Address addr;
    local(addr);
    return addr;
}

template <class SocketPolicy>
void VORN_CSH::local(Address & addr)
{
    SocketPolicy::AddressingPolicy::local(*this, addr);
}

template <class SocketPolicy>
unsigned VORN_CSH::rcvbuf()
{
    return SocketPolicy::BufferingPolicy::rcvbuf(*this);
}

template <class SocketPolicy>
void VORN_CSH::rcvbuf(unsigned size)
{
    SocketPolicy::BufferingPolicy::rcvbuf(*this, size);
}

template <class SocketPolicy>
unsigned VORN_CSH::sndbuf()
{
    return SocketPolicy::BufferingPolicy::sndbuf(*this);
}

template <class SocketPolicy>
void VORN_CSH::sndbuf(unsigned size)
{
    SocketPolicy::BufferingPolicy::sndbuf(*this, size);
}

template <class SocketPolicy>
VORN_CSH VORN_CSH::cast_static(FileHandle handle)
{
    return ClientSocketHandle(handle, true);
}

template <class SocketPolicy>
VORN_CSH VORN_CSH::cast_dynamic(FileHandle handle)
{
    return ClientSocketHandle(handle, false);
}

template <class SocketPolicy>
VORN_CSH::ClientSocketHandle(std::unique_ptr<SocketProtocol> protocol, int fd)
    : SocketHandle<SocketPolicy>(std::move(protocol), false)
{
    this->body().fd(fd);
}

template <class SocketPolicy>
VORN_CSH::ClientSocketHandle(FileHandle other, bool isChecked)
    : SocketHandle<SocketPolicy>(other, isChecked)
{
    detail::checkConversion(! this->body().isServer(), isChecked);
}

template <class SocketPolicy>
void VORN_CSH::assign(FileHandle other)
{
    FileHandle::operator=(cast_dynamic(other));
}

template <class SocketPolicy>
unsigned VORN_CSH::available()
{
    unsigned nread = this->protocol().available();
    if (nread == 0 && this->blocking()) {
        this->waitReadable();
        nread = this->protocol().available();
    }
    return nread;
}

template <class SocketPolicy>
unsigned VORN_CSH::i_readSize(unsigned limit)
{
    unsigned nread = available();
    // Datagrams queue behind the head, so a second 0 once readable is an empty head.
    if (nread == 0 && this->readable()) {
        nread = this->protocol().available();
        if (nread == 0)
            nread = 1;
    }
    if (limit != 0 && nread > limit)
        nread = limit;
    return nread;
}

#undef VORN_CSH
