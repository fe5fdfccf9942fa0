#include "Packets/DataPacket.hpp"

#include <ostream>

vorn::DataPacket::~DataPacket()
{}

void vorn::DataPacket::v_nextInterpreter() const
{}

void vorn::DataPacket::v_finalize()
{}

// Every chain ends here, so title and label go in one write, unless a width the caller
// left on the stream must pad the title alone.
void vorn::DataPacket::v_dump(std::ostream & os) const
{
    if (os.width() == 0)
        os << "Payload:\n  size          : ";
    else
        os << "Payload:\n" << "  size          : ";
    os << static_cast<unsigned int>(size()) << '\n';
}
