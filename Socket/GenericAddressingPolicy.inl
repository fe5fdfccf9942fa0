template <class Address_>
void vorn::GenericAddressingPolicy<Address_>::local(FileHandle handle, Address & addr)
{
    do_local(handle, addr.sockaddr_p(), addr.sockaddr_len());
}

template <class Address_>
void vorn::GenericAddressingPolicy<Address_>::peer(FileHandle handle, Address & addr)
{
    do_peer(handle, addr.sockaddr_p(), addr.sockaddr_len());
}

template <class Address_>
void vorn::GenericAddressingPolicy<Address_>::bind(FileHandle handle, Address const & addr)
{
    do_bind(handle, addr.sockaddr_p(), addr.sockaddr_len());
}

template <class Address_>
void vorn::GenericAddressingPolicy<Address_>::connect(FileHandle handle, Address const & addr)
{
    do_connect(handle, addr.sockaddr_p(), addr.sockaddr_len());
}
