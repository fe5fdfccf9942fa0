#include "Packets/DataPacket.hpp"

#include "Packets/StreamPut.hpp"

#include <cstring>
#include <ostream>

vorn::DataPacket::~DataPacket()
{}

void vorn::DataPacket::v_nextInterpreter() const
{}

void vorn::DataPacket::v_finalize()
{}

std::size_t vorn::DataPacket::v_headerSize() const
{
    return 0;
}

// Every chain ends here. In the usual case the whole text goes in one write; otherwise
// title and label go first, apart when a width the caller left must pad the title alone,
// and the number through the stream's own output.
void vorn::DataPacket::v_dump(std::ostream & os) const
{
    static char const label[] = "Payload:\n  size          : ";
    if (impl::plainDecimal(os)) {
        char buffer[sizeof label + 16];
        std::memcpy(buffer, label, sizeof label - 1);
        char * o (impl::putDecimal(buffer + sizeof label - 1, static_cast<unsigned int>(size())));
        *o++ = '\n';
        StreamPut::write(os, buffer, std::size_t(o - buffer));
        return;
    }
    if (os.width() == 0)
        os << label;
    else
        os << "Payload:\n" << "  size          : ";
    os << static_cast<unsigned int>(size()) << '\n';
}
