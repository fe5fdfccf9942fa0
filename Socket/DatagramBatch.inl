#include "Utils/Assert.hpp"
#include "Utils/Exception.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

inline unsigned vorn::DatagramBatch::capacity() const
{
    return capacity_;
}

inline unsigned vorn::DatagramBatch::slotSize() const
{
    return slotSize_;
}

inline unsigned vorn::DatagramBatch::size() const
{
    return size_;
}

inline bool vorn::DatagramBatch::empty() const
{
    return size_ == 0;
}

inline vorn::DatagramBatch::Datagram vorn::DatagramBatch::operator[](unsigned i) const
{
    VORN_ASSERT(i < size_, "datagram index beyond the last read");
    return Datagram(*this, i);
}

inline vorn::DatagramBatch::Datagram::Datagram(DatagramBatch const & batch, unsigned index)
    : batch_(batch), index_(index)
{}

inline char const * vorn::DatagramBatch::Datagram::data() const
{
    return batch_.data_.get() + std::size_t(index_) * batch_.slotSize_;
}

inline unsigned vorn::DatagramBatch::Datagram::size() const
{
    return std::min(length(), batch_.slotSize_);
}

inline unsigned vorn::DatagramBatch::Datagram::length() const
{
    return batch_.msgs_[index_].msg_len;
}

inline bool vorn::DatagramBatch::Datagram::truncated() const
{
    return (batch_.msgs_[index_].msg_hdr.msg_flags & MSG_TRUNC) != 0;
}

inline sockaddr const * vorn::DatagramBatch::Datagram::senderAddr() const
{
    return reinterpret_cast<sockaddr const *>(&batch_.senders_[index_]);
}

inline socklen_t vorn::DatagramBatch::Datagram::senderLen() const
{
    return batch_.msgs_[index_].msg_hdr.msg_namelen;
}

template <class Address>
Address vorn::DatagramBatch::Datagram::sender() const
{
    Address address;
    sender(address);
    return address;
}

template <class Address>
void vorn::DatagramBatch::Datagram::sender(Address & address) const
{
    // Both address types are the system's own layout of a fixed length.
    if (senderLen() != address.sockaddr_len()
        || senderAddr()->sa_family != address.sockaddr_p()->sa_family)
        throw SystemException(EAFNOSUPPORT);
    std::memcpy(address.sockaddr_p(), senderAddr(), senderLen());
}

inline bool vorn::DatagramBatch::Datagram::hasTimestamp() const
{
    return batch_.meta_[index_].stamped;
}

inline struct timespec vorn::DatagramBatch::Datagram::timestamp() const
{
    return batch_.meta_[index_].stamp;
}

inline std::uint32_t vorn::DatagramBatch::Datagram::drops() const
{
    return batch_.meta_[index_].drops;
}
