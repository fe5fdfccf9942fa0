#ifndef LURKIT_RECORDS_RECORDFORMAT_INL
#define LURKIT_RECORDS_RECORDFORMAT_INL

#include <cstring>

template <class Head>
void lurkit::giveRecord(Writers::Buffer & out, Head const & head,
                        std::initializer_list<std::string_view> parts)
{
    std::size_t n = sizeof head;
    for (std::string_view part : parts)
        n += part.size();
    // All the receiving thread does for a record: straight into the buffer.
    char * at = out.reserve(n);
    std::memcpy(at, &head, sizeof head);
    at += sizeof head;
    for (std::string_view part : parts) {
        if (!part.empty())      // an empty view may hold no pointer at all
            std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    out.commit(at);
}

template <class Head>
Head lurkit::takeHead(std::string_view & record)
{
    Head head;
    std::memcpy(&head, record.data(), sizeof head);
    record.remove_prefix(sizeof head);
    return head;
}

#endif
