#ifndef LURKIT_TESTING_REFERENCE_HPP
#define LURKIT_TESTING_REFERENCE_HPP

// For the tests: the texts a record must have, built straight from the frame bytes
// with snprintf, sharing no code with the packet library or the monitor.

#include <cstdio>
#include <string>

namespace lurkit {
namespace reference {

    // Hex dump lines: "  %04x ", sixteen " %02x" cells (a blank after the eighth), then
    // the characters 32..125 as themselves, others as ".", from column 59.
    inline std::string hexdump(std::string const & bytes, std::size_t from = 0)
    {
        std::string out;
        for (std::size_t line = from; line < bytes.size(); line += 16) {
            char cell[24];
            std::snprintf(cell, sizeof cell, "  %04zx ", line - from);
            out += cell;
            std::string chars;
            for (std::size_t k = 0; k < 16; ++k) {
                if (k == 8)
                    out += ' ';
                if (line + k >= bytes.size()) {
                    out += "   ";
                    continue;
                }
                unsigned char const b = bytes[line + k];
                std::snprintf(cell, sizeof cell, " %02x", b);
                out += cell;
                if (k == 8)
                    chars += ' ';
                chars += (b >= 32 && b <= 125) ? char(b) : '.';
            }
            out += "  " + chars + "\n";
        }
        return out;
    }

    inline unsigned be16(std::string const & f, std::size_t at)
    {
        return (unsigned char)f[at] << 8 | (unsigned char)f[at + 1];
    }

    inline std::string mac(std::string const & f, std::size_t at)
    {
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
                      (unsigned char)f[at], (unsigned char)f[at + 1], (unsigned char)f[at + 2],
                      (unsigned char)f[at + 3], (unsigned char)f[at + 4], (unsigned char)f[at + 5]);
        return text;
    }

    inline std::string sizeLine(std::size_t n)
    {
        return "  size          : " + std::to_string(n) + "\n";
    }

    // The whole record of one datagram, truncated frames included.
    inline std::string record(std::string const & f)
    {
        auto truncated = [&](std::size_t from) {
            return "Truncated packet:\n" + sizeLine(f.size() - from) + hexdump(f, from) + "\n\n";
        };
        if (f.size() < 14)
            return truncated(0);
        unsigned type = be16(f, 12);
        char line[160];
        std::string out = type <= 1500 ? "Ethernet 802.3"
                        : type < 1536 ? "Ethernet 802.3 (bad ethertype >1500 and <1536)"
                        : "Ethernet II (DIX)";
        std::snprintf(line, sizeof line, "  ethertype     : %04x\n", type);
        out += ": \n  destination   : " + mac(f, 0) + "\n  source        : " + mac(f, 6)
             + "\n" + line;
        std::size_t at = 14;
        while (type == 0x8100) {
            if (f.size() - at < 4)
                return out + truncated(at);
            unsigned const tci = be16(f, at);
            type = be16(f, at + 2);
            std::snprintf(line, sizeof line,
                          "  priority      : %u\n  cfi           : %u\n"
                          "  vlan-ID       : %u\n  ethertype     : %04x\n",
                          tci >> 13, (tci >> 12) & 1, tci & 0xfff, type);
            out += std::string("Ethernet 802.1q (VLAN):\n") + line;
            at += 4;
        }
        return out + "Payload:\n" + sizeLine(f.size() - at) + hexdump(f, at) + "\n\n";
    }

    // A frame: destination, source, then the rest (type, tags, payload) as given.
    inline std::string frame(std::string const & rest)
    {
        return std::string("\x01\x00\x5e\x7b\xf0\x01\x02\x00\x00\x00\x00\x2a", 12) + rest;
    }

}}

#endif
