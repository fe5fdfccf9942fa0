/*
 * Gives each source address and port a Sender with a printable label and an index, in order of
 * first appearance. lookup() reduces the address to a Key, tries the previous answer, then scans
 * the known keys, and adds an entry if none matches. The table is bounded: senders beyond
 * maxSenders share one entry, "other".
 */
#include "Examples/Lurkit/receive/Senders.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

bool lurkit::SenderTable::Key::operator==(Key const & other) const
{
    return high == other.high && low == other.low && familyPort == other.familyPort;
}

lurkit::SenderTable::Key lurkit::SenderTable::key(sockaddr const * addr, socklen_t len)
{
    // Address and port stay in network byte order, as keys are only compared for equality. A
    // missing, short or foreign address leaves k as constructed, so all of these count as one
    // sender.
    Key k;
    if (addr && addr->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in const * a = reinterpret_cast<sockaddr_in const *>(addr);
        std::uint32_t ip;
        std::memcpy(&ip, &a->sin_addr, sizeof ip);
        k.high = ip;
        k.familyPort = std::uint32_t(AF_INET) << 16 | a->sin_port;
    } else if (addr && addr->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 const * a = reinterpret_cast<sockaddr_in6 const *>(addr);
        std::memcpy(&k.high, a->sin6_addr.s6_addr, 8);
        std::memcpy(&k.low, a->sin6_addr.s6_addr + 8, 8);
        k.familyPort = std::uint32_t(AF_INET6) << 16 | a->sin6_port;
    }
    return k;
}

lurkit::Sender const & lurkit::SenderTable::lookup(sockaddr const * addr, socklen_t len)
{
    Key const k = key(addr, len);
    fresh_ = false;
    // A run of datagrams from one sender skips the scan, also when that sender is beyond the
    // limit.
    if (last_ && k == lastKey_)
        return *last_;
    lastKey_ = k;
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == k)
            return *(last_ = &senders_[i]);
    // Both lists grow together up to maxSenders, so a key's position is its sender's. Then only
    // senders_ gains one more: with a limit of 3, the fourth sender creates "other" at position 3,
    // and the fifth gets it through back() with fresh_ false.
    if (keys_.size() < maxSenders) {
        keys_.push_back(k);
        senders_.push_back(Sender{ senderLabel(addr, len), senders_.size() });
        fresh_ = true;
    } else if (senders_.size() == maxSenders) {
        senders_.push_back(Sender{ "other", otherSender });
        fresh_ = true;
    }
    return *(last_ = &senders_.back());
}

bool lurkit::SenderTable::fresh() const
{
    return fresh_;
}

bool lurkit::SenderTable::several() const
{
    // "other" counts as an entry here too.
    return senders_.size() > 1;
}

std::size_t lurkit::SenderTable::size() const
{
    return senders_.size();
}

lurkit::Sender const & lurkit::SenderTable::operator[](std::size_t index) const
{
    // The index is not checked; it must be below size().
    return senders_[index];
}

std::string lurkit::senderLabel(sockaddr const * addr, socklen_t len)
{
    char text[INET6_ADDRSTRLEN];
    if (addr && addr->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in const * a = reinterpret_cast<sockaddr_in const *>(addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (addr && addr->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 const * a = reinterpret_cast<sockaddr_in6 const *>(addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        // Brackets keep the port apart from the address's own colons.
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    return "unknown";
}
