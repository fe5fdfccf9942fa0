#include "Socket/DatagramBatch.hpp"

#include "Socket/BSDSocketProtocol.impl.hpp"
#include "Socket/ReadWritePolicy.impl.hpp"
#include "Socket/SocketHandle.hpp"

vorn::DatagramBatch::DatagramBatch(unsigned capacity, unsigned slotSize)
    : capacity_(capacity), slotSize_(slotSize), size_(0),
      // Not value-initialised: untouched slots stay uncommitted pages.
      data_(new char[std::size_t(capacity) * slotSize]),
      msgs_(capacity), iov_(capacity), senders_(capacity), control_(capacity),
      meta_(capacity)
{
    VORN_ASSERT(capacity > 0, "a batch needs at least one slot");
    for (unsigned i = 0; i < capacity_; ++i) {
        iov_[i].iov_base = data_.get() + std::size_t(i) * slotSize_;
        iov_[i].iov_len = slotSize_;
        msghdr & h = msgs_[i].msg_hdr;
        h.msg_name = &senders_[i];
        h.msg_iov = &iov_[i];
        h.msg_iovlen = 1;
        h.msg_control = control_[i].bytes;
    }
    size_ = capacity_;
    i_reset();
}

vorn::DatagramBatch::~DatagramBatch()
{}

void vorn::DatagramBatch::i_reset()
{
    // The system rewrites these three of every entry it fills; the rest stays as built.
    unsigned const used = std::max(size_, 1u);
    for (unsigned i = 0; i < used; ++i) {
        msghdr & h = msgs_[i].msg_hdr;
        h.msg_namelen = sizeof(sockaddr_storage);
        h.msg_controllen = sizeof(Control);
        h.msg_flags = 0;
    }
    size_ = 0;
}

unsigned vorn::DatagramBatch::i_receive(int fd, unsigned most)
{
    unsigned const vlen = std::max(1u, std::min(most, capacity_));
    i_reset();
    // MSG_TRUNC makes msg_len the datagram's real length, not what fitted.
    unsigned n = detail::transfer([&] {
        return ::recvmmsg(fd, msgs_.data(), vlen, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    });
    for (unsigned i = 0; i < n; ++i) {
        Meta & m = meta_[i];
        m = Meta();
        msghdr & h = msgs_[i].msg_hdr;
        if (h.msg_controllen == 0)
            continue;
        for (cmsghdr * c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level != SOL_SOCKET)
                continue;
            if (c->cmsg_type == SCM_TIMESTAMPNS
                && c->cmsg_len >= CMSG_LEN(sizeof(m.stamp))) {
                std::memcpy(&m.stamp, CMSG_DATA(c), sizeof(m.stamp));
                m.stamped = true;
            }
            else if (c->cmsg_type == SO_RXQ_OVFL
                     && c->cmsg_len >= CMSG_LEN(sizeof(m.drops)))
                std::memcpy(&m.drops, CMSG_DATA(c), sizeof(m.drops));
        }
    }
    size_ = n;
    return n;
}

vorn::DatagramBatchProtocol::~DatagramBatchProtocol()
{}

unsigned vorn::DatagramBatchProtocol::readBatch(DatagramBatch & batch) const
{
    return batch.i_receive(body().fd(), batch.capacity());
}

unsigned vorn::DatagramBatchProtocol::readBatch(DatagramBatch & batch, unsigned most) const
{
    return batch.i_receive(body().fd(), most);
}

bool vorn::DatagramBatchProtocol::rcvTimestamps() const
{
    return detail::getIntOption(body().fd(), SOL_SOCKET, SO_TIMESTAMPNS) != 0;
}

void vorn::DatagramBatchProtocol::rcvTimestamps(bool value) const
{
    detail::setIntOption(body().fd(), SOL_SOCKET, SO_TIMESTAMPNS, value ? 1 : 0);
}

bool vorn::DatagramBatchProtocol::rcvDropCount() const
{
    return detail::getIntOption(body().fd(), SOL_SOCKET, SO_RXQ_OVFL) != 0;
}

void vorn::DatagramBatchProtocol::rcvDropCount(bool value) const
{
    detail::setIntOption(body().fd(), SOL_SOCKET, SO_RXQ_OVFL, value ? 1 : 0);
}
