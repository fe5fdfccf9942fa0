template <class Address>
unsigned vorn::ReadablePolicy::readfrom(FileHandle handle, char * buffer, unsigned size,
                                        Address & address)
{
    return do_readfrom(handle, buffer, size, address.sockaddr_p(), address.sockaddr_len());
}

inline unsigned vorn::WriteablePolicy::write(FileHandle handle, char const * buffer,
                                             unsigned size)
{
    return do_write(handle, buffer, size);
}

template <class Address>
unsigned vorn::WriteablePolicy::writeto(FileHandle handle, Address const & address,
                                        char const * buffer, unsigned size)
{
    // sendto(2) only reads the address; the primitive's parameter is not const.
    return do_writeto(handle, buffer, size, const_cast<sockaddr *>(address.sockaddr_p()),
                      address.sockaddr_len());
}
