#include "Packets/DataPacket.hpp"

#include <cstring>
#include <locale>
#include <ostream>

vorn::DataPacket::~DataPacket()
{}

void vorn::DataPacket::v_nextInterpreter() const
{}

void vorn::DataPacket::v_finalize()
{}

// Every chain ends here. In the usual case (no width left, decimal, the classic locale's
// digits without grouping) the whole text goes in one write; otherwise title and label
// go first, apart when a width the caller left must pad the title alone, and the number
// through the stream's own output.
void vorn::DataPacket::v_dump(std::ostream & os) const
{
    static char const label[] = "Payload:\n  size          : ";
    std::ios_base::fmtflags base (os.flags() & std::ios_base::basefield);
    if (os.width() == 0 && base != std::ios_base::hex && base != std::ios_base::oct
        && os.getloc() == std::locale::classic()) {
        char buffer[sizeof label + 16];
        std::memcpy(buffer, label, sizeof label - 1);
        char digits[12];
        char * d (digits + sizeof digits);
        for (unsigned int v (static_cast<unsigned int>(size())); ; v /= 10) {
            *--d = char('0' + v % 10);
            if (v < 10)
                break;
        }
        std::size_t n (std::size_t(digits + sizeof digits - d));
        std::memcpy(buffer + sizeof label - 1, d, n);
        buffer[sizeof label - 1 + n] = '\n';
        os.write(buffer, std::streamsize(sizeof label + n));
        return;
    }
    if (os.width() == 0)
        os << label;
    else
        os << "Payload:\n" << "  size          : ";
    os << static_cast<unsigned int>(size()) << '\n';
}
